// Process entry of kavra-mcp.
#if KAVRA_MIMALLOC
#include <mimalloc-new-delete.h>  // new and delete go to mimalloc, the process allocator
#endif

#include <csignal>
#include <string_view>
#include <vector>

#include "gateway/entry.hpp"
#include "gateway/stdio_streams.hpp"

int main(int argc, char** argv) {
    // Before anything opens a descriptor that could take the number of a closed one.
    kavra::gateway::make_standard_descriptors_safe();
    // A client that closed our standard output must give a write error, not kill us.
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string_view> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return kavra::gateway::run_gateway(args);
}
