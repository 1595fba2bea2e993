// Where a session's messages go: the output side of a transport, which writes each
// whole message in its framing (a line, for stdio).
#pragma once

#include "json/value.hpp"

namespace kavra::gateway {

class MessageSink {
public:
    // Takes one message (a response, a batch of them, a notification) to be written.
    virtual void send(json::Value message) = 0;
    // Whether a write has failed: nothing more is to be done then.
    virtual bool failed() const = 0;

protected:
    ~MessageSink() = default;
};

}  // namespace kavra::gateway
