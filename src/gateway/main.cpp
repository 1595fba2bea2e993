// Process entry of kavra-mcp.
#if KAVRA_MIMALLOC
#include <mimalloc-new-delete.h>  // new and delete go to mimalloc, the process allocator
#endif

#include <string_view>
#include <vector>

#include "gateway/entry.hpp"
#include "platform/signals.hpp"
#include "platform/stdio.hpp"

int main(int argc, char** argv) {
    // Before anything opens a descriptor that could take the number of a closed one.
    kavra::platform::make_standard_descriptors_safe();
    kavra::platform::ignore_broken_pipe();
    std::vector<std::string_view> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return kavra::gateway::run_gateway(args);
}
