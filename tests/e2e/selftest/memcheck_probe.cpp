// Stands in for kavra-mcp in the self-tests of the runner under valgrind: with the
// argument "leak" it loses a block it allocated, otherwise it frees it.
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    const bool leak = argc > 1 && std::strcmp(argv[1], "leak") == 0;
    char* block = static_cast<char*>(std::malloc(64));
    if (block == nullptr) return 1;
    std::snprintf(block, 64, "%s", leak ? "a block lost" : "a block freed");
    std::puts(block);
    if (!leak) std::free(block);
    return 0;
}
