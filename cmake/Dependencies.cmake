# Finds what the build needs. The product (kavra-mcp) needs a C++23 compiler, the libcurl
# headers and fast_float; the optional parts are switched off here, with a message that
# names the package, when what they need is missing.

# libcurl: only its headers. The library is opened with dlopen at the first daemon call.
find_path(KAVRA_CURL_INCLUDE_DIR curl/curl.h)
if(NOT KAVRA_CURL_INCLUDE_DIR)
  message(FATAL_ERROR "libcurl headers not found: install libcurl4-openssl-dev (Debian) or use the "
                      "macOS SDK's libcurl; set KAVRA_CURL_INCLUDE_DIR to the folder that holds curl/curl.h")
endif()

# fast_float: correctly rounded decimal parsing with any standard library.
find_package(FastFloat CONFIG QUIET)
if(NOT TARGET FastFloat::fast_float)
  find_path(KAVRA_FAST_FLOAT_INCLUDE_DIR fast_float/fast_float.h)
  if(NOT KAVRA_FAST_FLOAT_INCLUDE_DIR)
    message(FATAL_ERROR "fast_float not found: install libfast-float-dev (Debian) or fast_float (Homebrew)")
  endif()
  add_library(FastFloat::fast_float INTERFACE IMPORTED)
  target_include_directories(FastFloat::fast_float INTERFACE ${KAVRA_FAST_FLOAT_INCLUDE_DIR})
endif()

# Threads: the JSON check splits a large container between two threads.
find_package(Threads REQUIRED)

# mimalloc, the allocator of kavra-mcp when it is there.
set(KAVRA_ALLOCATOR "the system allocator")
if(KAVRA_MIMALLOC)
  find_package(mimalloc CONFIG QUIET)
  if(mimalloc_FOUND)
    set(KAVRA_ALLOCATOR "mimalloc ${mimalloc_VERSION}")
  else()
    set(KAVRA_MIMALLOC OFF)
    set(KAVRA_ALLOCATOR "the system allocator (mimalloc not found: install libmimalloc-dev)")
  endif()
endif()
message(STATUS "kavra-mcp allocator: ${KAVRA_ALLOCATOR}")

# Leaves an optional part out, saying why.
macro(kavra_leave_out option what why)
  message(STATUS "${what}: left out (${why})")
  set(${option} OFF)
endmacro()

# cpp-httplib, for the demo daemon and the test daemons. KAVRA_HTTPLIB_DIR names a folder
# with the header-only httplib.h as upstream ships it (the libc++ build uses that: Debian's
# package is compiled for libstdc++); otherwise pkg-config's cpp-httplib, otherwise a
# header-only httplib.h on the include path (Homebrew).
set(KAVRA_HTTPLIB_DIR "" CACHE PATH "Folder with a header-only httplib.h")
if(KAVRA_DEMO_DAEMON OR KAVRA_TESTS OR KAVRA_BENCH)
  if(KAVRA_HTTPLIB_DIR)
    add_library(kavra_httplib INTERFACE)
    target_include_directories(kavra_httplib SYSTEM INTERFACE ${KAVRA_HTTPLIB_DIR})
    # httplib.h 0.11 uses std::exception_ptr without including <exception>, which libc++
    # does not bring in through the other headers.
    target_compile_options(kavra_httplib INTERFACE -include exception)
    # HTTPS, as Debian builds it: the transport tests serve TLS.
    find_package(OpenSSL REQUIRED)
    target_compile_definitions(kavra_httplib INTERFACE CPPHTTPLIB_OPENSSL_SUPPORT)
    target_link_libraries(kavra_httplib INTERFACE OpenSSL::SSL OpenSSL::Crypto Threads::Threads)
  else()
    find_package(PkgConfig QUIET)
    if(PkgConfig_FOUND)
      pkg_check_modules(HTTPLIB QUIET IMPORTED_TARGET cpp-httplib)
    endif()
    if(TARGET PkgConfig::HTTPLIB)
      # Debian's libcpp-httplib.so is compiled for libstdc++: a build with another
      # standard library (clang with -stdlib=libc++) cannot link it. Found out here by
      # linking a small server, rather than by the demo daemon failing at link time.
      include(CheckCXXSourceCompiles)
      set(CMAKE_REQUIRED_LIBRARIES PkgConfig::HTTPLIB Threads::Threads)
      set(CMAKE_REQUIRED_QUIET ON)
      check_cxx_source_compiles([[
        #include <httplib.h>
        int main() {
          httplib::Server server;  // members that take std::string, whose symbols name the library
          server.Get("/", [](const httplib::Request&, httplib::Response&) {});
          return server.listen("127.0.0.1", 0) ? 0 : 1;
        }
      ]] KAVRA_HTTPLIB_LINKS)
      unset(CMAKE_REQUIRED_LIBRARIES)
      unset(CMAKE_REQUIRED_QUIET)
      if(KAVRA_HTTPLIB_LINKS)
        add_library(kavra_httplib INTERFACE)
        target_link_libraries(kavra_httplib INTERFACE PkgConfig::HTTPLIB Threads::Threads)
      else()
        message(WARNING
          "cpp-httplib: the installed library (${HTTPLIB_LINK_LIBRARIES}) does not link with this "
          "compiler and standard library: Debian builds libcpp-httplib.so for libstdc++. For a build "
          "with libc++, set KAVRA_HTTPLIB_DIR to a folder with the header-only httplib.h of "
          "cpp-httplib ${HTTPLIB_VERSION}, as its authors ship it (scripts/libcxx-build.sh fetches "
          "one from Debian's source package).")
        set(KAVRA_HTTPLIB_MISSING "the installed cpp-httplib does not link: set KAVRA_HTTPLIB_DIR")
      endif()
    else()
      find_path(KAVRA_HTTPLIB_HEADER_DIR httplib.h)
      if(KAVRA_HTTPLIB_HEADER_DIR)
        add_library(kavra_httplib INTERFACE)
        target_include_directories(kavra_httplib SYSTEM INTERFACE ${KAVRA_HTTPLIB_HEADER_DIR})
        target_link_libraries(kavra_httplib INTERFACE Threads::Threads)
      endif()
    endif()
  endif()
endif()
if(NOT DEFINED KAVRA_HTTPLIB_MISSING)
  set(KAVRA_HTTPLIB_MISSING "cpp-httplib not found: install libcpp-httplib-dev")
endif()
if(KAVRA_DEMO_DAEMON AND NOT TARGET kavra_httplib)
  kavra_leave_out(KAVRA_DEMO_DAEMON "Demo daemon" "${KAVRA_HTTPLIB_MISSING}")
endif()

if(KAVRA_TESTS)
  if(NOT TARGET kavra_httplib)
    kavra_leave_out(KAVRA_TESTS "Tests" "${KAVRA_HTTPLIB_MISSING}")
  elseif(NOT KAVRA_DEMO_DAEMON)
    kavra_leave_out(KAVRA_TESTS "Tests" "they need the demo daemon")
  else()
    # KAVRA_GTEST_SOURCE_DIR builds GoogleTest from source (the libc++ build points it at
    # /usr/src/googletest: Debian's binaries are compiled for libstdc++).
    set(KAVRA_GTEST_SOURCE_DIR "" CACHE PATH "GoogleTest sources to build instead of the installed library")
    if(KAVRA_GTEST_SOURCE_DIR)
      set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
      set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
      add_subdirectory(${KAVRA_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/_deps/googletest EXCLUDE_FROM_ALL SYSTEM)
      if(NOT TARGET GTest::gtest_main)
        add_library(GTest::gtest_main ALIAS gtest_main)
      endif()
    else()
      find_package(GTest QUIET)
      if(NOT GTest_FOUND)
        kavra_leave_out(KAVRA_TESTS "Tests" "GoogleTest not found: install libgtest-dev")
      endif()
    endif()
  endif()
endif()

if(KAVRA_BENCH)
  find_package(benchmark QUIET)
  if(NOT benchmark_FOUND)
    kavra_leave_out(KAVRA_BENCH "Benchmarks" "Google Benchmark not found: install libbenchmark-dev")
  elseif(NOT KAVRA_DEMO_DAEMON)
    kavra_leave_out(KAVRA_BENCH "Benchmarks" "they need the demo daemon")
  else()
    find_package(CURL QUIET)  # the plain libcurl client that daemon calls are measured against
    if(NOT CURL_FOUND)
      kavra_leave_out(KAVRA_BENCH "Benchmarks" "libcurl not found: install libcurl4-openssl-dev")
    endif()
  endif()
endif()
