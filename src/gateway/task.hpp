// Task<T>: the coroutine type of the message handlers.
//
// A handler that needs the daemon suspends at its daemon call (`co_await`) and is
// resumed by the event loop when the call completes, so several messages can wait for
// the daemon at once on one thread. A Task starts when it is awaited (or when the loop
// calls start()), runs until it finishes or suspends, and hands its value to whoever
// awaits it. Destroying a Task destroys its coroutine and every Task it is awaiting:
// that is how a cancelled request's work is dropped.
//
// Written by hand because the standard library has no task type yet (std::execution
// comes after C++23); this is the usual lazy task with symmetric transfer.
//
// A Task is awaited as a named object, never as a temporary:
//     Task<X> t = f(); X x = co_await t;     not     X x = co_await f();
// g++ 12 destroys a temporary awaited this way at the wrong time. The rule is kept by the
// compiler: co_await of a Task rvalue is deleted.
#pragma once

#include <coroutine>
#include <exception>
#include <optional>
#include <utility>

namespace kavra::gateway {

template <class T>
class [[nodiscard]] Task {
public:
    struct promise_type {
        std::optional<T> value;
        std::coroutine_handle<> continuation;  // the coroutine awaiting this one, if any

        Task get_return_object() { return Task(std::coroutine_handle<promise_type>::from_promise(*this)); }
        std::suspend_always initial_suspend() noexcept { return {}; }
        auto final_suspend() noexcept {
            struct ResumeAwaiting {
                bool await_ready() noexcept { return false; }
                std::coroutine_handle<> await_suspend(std::coroutine_handle<promise_type> done) noexcept {
                    std::coroutine_handle<> next = done.promise().continuation;
                    return next ? next : std::noop_coroutine();
                }
                void await_resume() noexcept {}
            };
            return ResumeAwaiting{};
        }
        template <class U>
        void return_value(U&& result) {
            value.emplace(std::forward<U>(result));
        }
        // Handlers report failures as values; an exception here is a defect.
        void unhandled_exception() noexcept { std::terminate(); }
    };

    Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            if (handle_) handle_.destroy();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() {
        if (handle_) handle_.destroy();
    }

    // Awaited by another coroutine: runs this one, and resumes the awaiting one with its
    // value when it finishes. The Task keeps owning the coroutine.
    struct Awaiter {
        std::coroutine_handle<promise_type> handle;
        bool await_ready() const noexcept { return false; }
        std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiting) noexcept {
            handle.promise().continuation = awaiting;
            return handle;
        }
        T await_resume() { return std::move(*handle.promise().value); }
    };
    Awaiter operator co_await() const& noexcept { return Awaiter{handle_}; }
    void operator co_await() const&& = delete;  // name the Task first (above)

    // For the one who owns the outermost Task: run it until it finishes or suspends.
    void start() { handle_.resume(); }
    bool done() const { return handle_.done(); }
    // Once done().
    T take() { return std::move(*handle_.promise().value); }

private:
    explicit Task(std::coroutine_handle<promise_type> handle) : handle_(handle) {}
    std::coroutine_handle<promise_type> handle_;
};

// Runs a task that cannot suspend (its daemon calls, if any, are made on the spot) and
// gives its value.
template <class T>
T run_to_end(Task<T> task) {
    task.start();
    if (!task.done()) std::terminate();  // a suspension with nobody to resume it
    return task.take();
}

}  // namespace kavra::gateway
