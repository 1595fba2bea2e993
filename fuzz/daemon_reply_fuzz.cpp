// The daemon reply decoder and judge on arbitrary bodies. A body decodes only when it is
// one JSON text whose recognised members agree with what the plain reader sees (`data`
// compared by its compact text: the decoder keeps deep containers as text); judging
// a decoded reply against another id is always "daemon rpc id mismatch", against its own
// id gives `data` when ok, else "code:message" or "daemon rpc command error".
#include "daemon/client.hpp"
#include "daemon/protocol.hpp"
#include "fuzz_check.hpp"
#include "json/read.hpp"
#include "json/write.hpp"

namespace json = kavra::json;
namespace dm = kavra::daemon;

namespace {

// The record as the plain reader sees the body, for comparison.
void check_against_reader(const dm::DaemonResponse& r, const json::Value& value) {
    if (const json::Array* a = value.if_array()) {
        FUZZ_CHECK(a->size() == 3);
        FUZZ_CHECK((*a)[0].is_u64() && (*a)[0].as_u64() == r.id);
        FUZZ_CHECK((*a)[1].is_bool() && (*a)[1].as_bool() == r.ok);
        // Deep containers of data are kept as canonical text: compare written forms.
        FUZZ_CHECK(json::to_compact((*a)[2]) == json::to_compact(r.data));
        return;
    }
    FUZZ_CHECK(value.is_object());
    const json::Value* id = value.find("id");
    const json::Value* ok = value.find("ok");
    const json::Value* data = value.find("data");
    FUZZ_CHECK(id && id->is_u64() && id->as_u64() == r.id);
    FUZZ_CHECK(ok && ok->is_bool() && ok->as_bool() == r.ok);
    FUZZ_CHECK(data && json::to_compact(*data) == json::to_compact(r.data));
}

void check_judgement(const dm::DaemonResponse& r) {
    dm::DaemonResponse other = r;
    auto mismatch = dm::judge_daemon_response(std::move(other), r.id + 1);
    FUZZ_CHECK(!mismatch && mismatch.error() == dm::ERR_ID_MISMATCH);

    dm::DaemonResponse same = r;
    auto outcome = dm::judge_daemon_response(std::move(same), r.id);
    if (r.ok) {
        FUZZ_CHECK(outcome && *outcome == r.data);
        return;
    }
    FUZZ_CHECK(!outcome);
    if (auto error = dm::read_daemon_error(r.data)) {
        FUZZ_CHECK(outcome.error() == error->code + ":" + error->message);
    } else {
        FUZZ_CHECK(outcome.error() == dm::ERR_COMMAND);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body = kavra::fuzz::as_text(data, size);
    auto decoded = dm::decode_daemon_response(std::string(body));
    auto plain = json::parse(body);
    if (!plain) {
        FUZZ_CHECK(!decoded);
        return 0;
    }
    if (!decoded) {
        FUZZ_CHECK(!decoded.error().empty());
        return 0;
    }
    check_against_reader(*decoded, *plain);
    check_judgement(*decoded);
    return 0;
}
