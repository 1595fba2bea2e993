// Checking a text while it arrives: the producer's count of bytes in place (Arrival), and
// the thread that skims the built levels of a reply and checks each container below
// them as its bytes come in (EarlyCheck).
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <iterator>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "json/fast_path.hpp"
#include "json/json.hpp"

namespace kavra::json {

namespace detail {

void Arrival::advance(std::size_t n) {
    arrived_.store(n);
    // A waiter counts itself before it looks at the count, so either it sees n or it is
    // counted here; taking the lock lets it get into its wait first.
    if (waiting_.load() > 0) wake();
}

void Arrival::end() {
    ended_.store(true);
    wake();
}

void Arrival::wake() const {
    { const std::lock_guard lock(mutex_); }
    arrival_.notify_all();
}

std::size_t Arrival::wait_for(std::size_t n, const std::atomic<bool>* stop) const {
    n = std::min(n, length_);
    std::size_t count = arrived_.load(std::memory_order_acquire);
    if (count >= n) return count;
    std::unique_lock lock(mutex_);
    waiting_.fetch_add(1);
    for (;;) {
        count = arrived_.load();
        if (count >= n) break;
        if (ended_.load() || (stop != nullptr && stop->load())) {
            count = 0;
            break;
        }
        arrival_.wait(lock);
    }
    waiting_.fetch_sub(1);
    return count;
}

}  // namespace detail

namespace {

// What the check found for one container.
struct Verdict {
    std::size_t start;
    std::size_t end;  // 0: not canonical
};

// Verdicts waiting for the reader, at most; the check waits for room beyond that, so a
// reply of a million small containers costs no more memory than one of a few.
constexpr std::size_t MAX_WAITING_VERDICTS = 4096;
// Verdicts handed over at once: one lock per batch rather than per container.
constexpr std::size_t VERDICT_BATCH = 64;

}  // namespace

struct EarlyCheck::State {
    State(const char* data, std::size_t length, int built_levels)
        : p(reinterpret_cast<const unsigned char*>(data)),
          arrival(length),
          built_levels(built_levels),
          max_depth(MAX_DEPTH - built_levels) {}

    // On the check's thread: the built levels are skimmed (strings skipped, brackets
    // counted) and every container below them is checked as it arrives, until the top
    // value closes, a container is not canonical or the text stops arriving.
    void run();
    // Hands the batch over, waiting for room; false once the check is to stop.
    bool hand_over(bool last);

    const unsigned char* p;
    detail::Arrival arrival;
    const int built_levels;
    const int max_depth;  // of a container below the built levels, as the reader counts
    std::atomic<bool> stop{false};
    std::vector<Verdict> batch;  // the check's, not yet handed over

    std::mutex mutex;
    std::condition_variable progress;  // verdicts were handed over or taken, or the check stops
    std::deque<Verdict> verdicts;      // handed over, in order of start
    bool done = false;

    std::deque<Verdict> taken;  // the reader's, taken from `verdicts` a batch at a time

    std::thread thread;
};

bool EarlyCheck::State::hand_over(bool last) {
    {
        std::unique_lock lock(mutex);
        progress.wait(lock, [&] { return verdicts.size() < MAX_WAITING_VERDICTS || stop.load(); });
        if (stop.load()) return false;
        verdicts.insert(verdicts.end(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
        done = last;
    }
    batch.clear();
    progress.notify_all();
    return true;
}

void EarlyCheck::State::run() {
    const std::size_t len = arrival.length();
    detail::Horizon horizon(&arrival, &stop);
    std::size_t i = 0;
    int depth = 0;
    while (i < len && horizon.reach(i + 1)) {
        const unsigned char c = p[i];
        if (c == '"') {
            // A string of a built level: to its closing quote, an escape's byte skipped.
            for (++i;;) {
                if (i >= len || !horizon.reach(i + 1)) {
                    i = len;
                    break;
                }
                const std::size_t end = std::min(horizon.in_place(), len);
                while (i < end && p[i] != '"' && p[i] != '\\') ++i;
                if (i >= end) continue;
                if (p[i] == '"') {
                    ++i;
                    break;
                }
                i += 2;  // a backslash and the byte it escapes
            }
        } else if ((c == '[' || c == '{') && depth == built_levels) {
            const std::size_t end = detail::canonical_container_end(p, len, i, max_depth, arrival, stop);
            if (stop.load()) break;
            batch.push_back({i, end});
            if (end == 0) break;
            if (batch.size() == VERDICT_BATCH && !hand_over(false)) return;
            i = end;
        } else if (c == '[' || c == '{') {
            ++depth;
            ++i;
        } else if (c == ']' || c == '}') {
            if (depth <= 1) break;
            --depth;
            ++i;
        } else {
            ++i;  // white space, ':', ',' and the bytes of other scalars
        }
    }
    hand_over(true);
}

EarlyCheck::EarlyCheck(const char* data, std::size_t length, int built_levels)
    : state_(std::make_unique<State>(data, length, built_levels)) {
    try {
        state_->thread = std::thread([state = state_.get()] { state->run(); });
    } catch (const std::system_error&) {
        state_->done = true;  // no thread to be had: the reader checks alone
    }
}

EarlyCheck::~EarlyCheck() {
    state_->stop.store(true);
    state_->arrival.end();
    { const std::lock_guard lock(state_->mutex); }
    state_->progress.notify_all();
    if (state_->thread.joinable()) state_->thread.join();
}

void EarlyCheck::arrived(std::size_t n) {
    state_->arrival.advance(n);
}

bool EarlyCheck::covers(std::string_view text) const {
    return reinterpret_cast<const unsigned char*>(text.data()) == state_->p &&
           text.size() == state_->arrival.length() && state_->arrival.arrived() == text.size();
}

std::optional<std::size_t> EarlyCheck::verdict(std::size_t start, int max_depth) {
    State& s = *state_;
    for (;;) {
        // Verdicts on containers before `start` are past use: the reader did not ask.
        while (!s.taken.empty() && s.taken.front().start < start) s.taken.pop_front();
        if (!s.taken.empty()) break;
        // All taken ones used: the next ones handed over, all at once.
        {
            std::unique_lock lock(s.mutex);
            s.progress.wait(lock, [&] { return !s.verdicts.empty() || s.done; });
            if (s.verdicts.empty()) return std::nullopt;
            s.taken.swap(s.verdicts);
        }
        s.progress.notify_all();
    }
    const Verdict& v = s.taken.front();
    if (v.start != start || max_depth != s.max_depth) return std::nullopt;
    const std::size_t end = v.end;
    s.taken.pop_front();
    return end;
}

}  // namespace kavra::json
