// kavra-demo-daemon: a stand-in for the Kavra daemon that serves a sample library on
// 127.0.0.1, so that the gateway can be tried and tested without the desktop app.

#include <httplib.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "demo_daemon/daemon.hpp"
#include "demo_daemon/library.hpp"
#include "demo_daemon/options.hpp"
#include "demo_daemon/sample_library.hpp"
#include "demo_daemon/server.hpp"
#include "demo_daemon/synthetic.hpp"

namespace {

constexpr int EXIT_USAGE = 2;
constexpr double BYTES_PER_MB = 1e6;
constexpr const char* LISTEN_HOST = "127.0.0.1";

void error_line(const std::string& text) {
    std::string out = "[";
    out += kavra::demo::DAEMON_NAME;
    out += "] ";
    out += text;
    out += '\n';
    std::fwrite(out.data(), 1, out.size(), stderr);
}

// Writes "PORT\n" to a scratch file beside `path` and renames it into place, so that a
// reader never sees a partly written port.
bool write_port_file(const std::string& path, int port) {
    const std::string scratch = path + ".partial";
    {
        std::ofstream out(scratch, std::ios::trunc);
        out << port << '\n';
        if (!out.flush()) return false;
    }
    return std::rename(scratch.c_str(), path.c_str()) == 0;
}

// Binds the server to the options' port (0: any free one) with the system's full
// backlog; the port, or -1.
int bind_server(httplib::Server& server, int wanted) {
    // cpp-httplib listens with a backlog of 5: a sixth connection arriving at once is
    // refused until the client retries a second later. Its listening socket is noted
    // here (with the option cpp-httplib would set) and given the system's full backlog.
    int listening = -1;
    server.set_socket_options([&listening](int sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        listening = sock;
    });
    int port = wanted;
    if (port == 0) {
        port = server.bind_to_any_port(LISTEN_HOST);
    } else if (!server.bind_to_port(LISTEN_HOST, port)) {
        port = -1;
    }
    if (port >= 0 && listening >= 0) ::listen(listening, SOMAXCONN);
    return port;
}

// Serves until SIGINT or SIGTERM, or until the server stops by itself (SIGUSR1); the
// exit status.
int serve_until_signalled(httplib::Server& server, const sigset_t& signals, const kavra::demo::Log& log) {
    std::atomic<bool> stopping{false};
    std::atomic<bool> listen_failed{false};
    std::thread listener([&] {
        if (!server.listen_after_bind()) listen_failed = true;
        if (!stopping) kill(getpid(), SIGUSR1);
    });

    int received = 0;
    sigwait(&signals, &received);
    stopping = true;
    server.stop();
    listener.join();
    if (listen_failed && received == SIGUSR1) {
        error_line("the server stopped unexpectedly");
        return 1;
    }
    if (log.verbose()) {
        log.line(received == SIGINT ? "stopping on SIGINT" : "stopping on SIGTERM");
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace kavra::demo;

    // A client that hangs up mid-reply must not end the process.
    signal(SIGPIPE, SIG_IGN);

    std::vector<std::string_view> args(argv + 1, argv + argc);
    auto options = parse_options(args);
    if (!options) {
        error_line(options.error());
        error_line("try --help");
        return EXIT_USAGE;
    }
    if (options->help) {
        std::string text = usage_text();
        std::fwrite(text.data(), 1, text.size(), stdout);
        return 0;
    }

    auto library = options->library_path.empty() ? load_library(SAMPLE_LIBRARY)
                                                 : load_library_file(options->library_path);
    if (!library) {
        error_line("cannot load the library: " + library.error());
        return 1;
    }
    std::optional<SyntheticTranscript> synthetic;
    if (options->synthetic_mb > 0.0) {
        synthetic = make_synthetic_transcript(
            static_cast<std::size_t>(std::llround(options->synthetic_mb * BYTES_PER_MB)));
        if (auto added = add_synthetic_video(*library, *synthetic); !added) {
            error_line(added.error());
            return 1;
        }
    }
    Daemon daemon(std::move(*library), std::move(synthetic));
    Log log(options->verbose);

    // SIGINT and SIGTERM are taken by sigwait below; they are blocked before any thread
    // starts so that every thread inherits the mask. SIGUSR1 wakes the main thread when
    // the server stops by itself.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGUSR1);
    if (pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0) {
        error_line("cannot block signals");
        return 1;
    }

    httplib::Server server;
    install_routes(server, daemon, log, options->delay_ms);
    const int port = bind_server(server, options->port);
    if (port < 0) {
        error_line("cannot listen on " + std::string(LISTEN_HOST) + ":" +
                   std::to_string(options->port));
        return 1;
    }
    if (!options->port_file.empty() && !write_port_file(options->port_file, port)) {
        error_line("cannot write the port file " + options->port_file);
        return 1;
    }
    if (log.verbose()) {
        const std::string library_name =
            options->library_path.empty() ? std::string("built-in sample") : options->library_path;
        log.line("listening on http://" + std::string(LISTEN_HOST) + ":" + std::to_string(port) +
                 std::string(RPC_PATH) + " (library " + library_name + ")");
    }

    return serve_until_signalled(server, signals, log);
}
