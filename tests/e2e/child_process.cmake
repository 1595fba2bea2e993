# Starting and driving the programs under test (kavra-mcp, the demo daemon, the floors of
# the benchmarks): one small library for the end-to-end runner and the whole-process
# benchmarks, which both link it.
find_package(Threads REQUIRED)
add_library(kavra_child_process STATIC ${CMAKE_CURRENT_LIST_DIR}/child_process.cpp)
target_include_directories(kavra_child_process PUBLIC ${PROJECT_SOURCE_DIR}/tests)
kavra_warnings(kavra_child_process)
