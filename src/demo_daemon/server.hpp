// The demo daemon's HTTP side: the routes of a cpp-httplib server and the request log.
#pragma once

#include <mutex>
#include <string_view>

#include "demo_daemon/daemon.hpp"

namespace httplib {
class Server;
}

namespace kavra::demo {

// Lines to standard error, "[kavra-demo-daemon] ...". Request lines are written only
// when verbose.
class Log {
public:
    explicit Log(bool verbose) : verbose_(verbose) {}
    bool verbose() const { return verbose_; }
    void line(std::string_view text) const;

private:
    bool verbose_;
    mutable std::mutex mutex_;
};

// Installs the routes: POST at RPC_PATH answers request records, other methods there
// get 405, other paths 404. Also sets the server up for the gateway's pattern: one
// request per connection, no Nagle delay, request bodies up to 64 MiB (413 beyond).
// Each POST is answered `delay_ms` milliseconds late.
void install_routes(httplib::Server& server, Daemon& daemon, const Log& log, unsigned delay_ms = 0);

}  // namespace kavra::demo
