# Packages: `cpack -G DEB` makes kavra-mcp_VERSION_ARCH.deb (the gateway) and, when the
# demo daemon is built, kavra-demo-daemon_VERSION_ARCH.deb; `cpack -G TGZ` makes one
# archive with both, LICENSE and README.md. `cmake --install BUILD --component gateway`
# installs the gateway alone. scripts/package-check.sh runs lintian on the .deb files.
#
# Each Debian package carries, in /usr/share/doc/PACKAGE, the copyright file made from
# LICENSE and the changelog packaging/changelog (gzipped), and its manual page. The
# packages are native (the version has no Debian revision): the changelog is changelog.gz.
set(KAVRA_PACKAGE_MAINTAINER "The kavra-mcp developers <maintainers@kavra-mcp.invalid>"
    CACHE STRING "Maintainer of the Debian packages, as Name <address>")

set(CPACK_PACKAGE_NAME kavra-mcp)
set(CPACK_PACKAGE_VENDOR "The kavra-mcp developers")
set(CPACK_PACKAGE_CONTACT "${KAVRA_PACKAGE_MAINTAINER}")
# Each package's description starts with its own summary line (below); an empty common
# summary keeps CPack from putting the gateway's in front of the demo daemon's.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
# The lines as they appear in the control file: "\n\n" separates paragraphs.
string(CONCAT CPACK_DEBIAN_GATEWAY_DESCRIPTION
  "${PROJECT_DESCRIPTION}\n"
  "kavra-mcp is a local Model Context Protocol (MCP) server on standard input\n"
  "and output that gives coding agents and desktop assistants bounded, mostly\n"
  "read-only access to the video library of the Kavra desktop application:\n"
  "agent tools to search videos and moments, read transcripts and library\n"
  "health and propose changes for the user to approve, resources under\n"
  "kavra://, prompts and built-in help topics.\n"
  "\n"
  "Library data stays in the Kavra daemon, the application's local process,\n"
  "which the gateway reaches with one HTTP POST per call through libcurl.\n"
  "Settings in the environment turn on read-only mode, hide tools, limit\n"
  "result sizes, bound daemon calls in time, let daemon calls run\n"
  "concurrently and write a request log.")
string(CONCAT CPACK_DEBIAN_DEMO_DESCRIPTION
  "stand-in Kavra daemon with a sample video library\n"
  "kavra-demo-daemon answers the daemon requests of kavra-mcp, one JSON\n"
  "request per HTTP POST on 127.0.0.1, from a small sample library built into\n"
  "the program (workspaces, sources, videos with transcripts and moments,\n"
  "background tasks, library health) or from a library file of the same\n"
  "shape. It can add a video with a transcript of any size.\n"
  "\n"
  "It is meant for trying kavra-mcp, for its tests and for its benchmarks\n"
  "without the Kavra desktop application.")
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB TGZ)

set(CPACK_COMPONENTS_ALL gateway)
if(KAVRA_DEMO_DAEMON)
  list(APPEND CPACK_COMPONENTS_ALL demo)
endif()
set(CPACK_COMPONENT_GATEWAY_DISPLAY_NAME "kavra-mcp")
set(CPACK_COMPONENT_DEMO_DISPLAY_NAME "kavra-demo-daemon")

# One archive with everything, one Debian package per component.
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# The shared libraries the executables link are found by dpkg-shlibdeps. libcurl and
# libidn2 are opened with dlopen at run time, which that scan cannot see: they are
# declared here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_GATEWAY_PACKAGE_NAME kavra-mcp)
set(CPACK_DEBIAN_GATEWAY_PACKAGE_DEPENDS "libcurl4 (>= 7.68), libidn2-0")
set(CPACK_DEBIAN_DEMO_PACKAGE_NAME kavra-demo-daemon)
set(CPACK_DEBIAN_DEMO_PACKAGE_SECTION devel)

# The documents of each package, made in the build tree: the copyright file from LICENSE
# (machine-readable, the MIT licence under its Debian name Expat), the changelog and the
# manual pages gzipped without name or time stamp, as Debian expects. LICENSE holds its
# copyright line, then the licence text.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE KAVRA_LICENSE_TEXT)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)\n" KAVRA_COPYRIGHT "${KAVRA_LICENSE_TEXT}")
set(KAVRA_COPYRIGHT "${CMAKE_MATCH_1}")
string(FIND "${KAVRA_LICENSE_TEXT}" "${CMAKE_MATCH_0}" start)
string(LENGTH "${CMAKE_MATCH_0}" length)
math(EXPR start "${start} + ${length}")
string(SUBSTRING "${KAVRA_LICENSE_TEXT}" ${start} -1 KAVRA_LICENSE_TEXT)
string(STRIP "${KAVRA_LICENSE_TEXT}" KAVRA_LICENSE_TEXT)
# In the copyright file: every line indented by one blank, empty lines as " .".
string(REPLACE "\n\n" "\n.\n" KAVRA_LICENSE_TEXT "${KAVRA_LICENSE_TEXT}")
string(REPLACE "\n" "\n " KAVRA_LICENSE_TEXT " ${KAVRA_LICENSE_TEXT}")
set(kavra_packaging ${PROJECT_BINARY_DIR}/packaging)
configure_file(packaging/copyright.in ${kavra_packaging}/copyright @ONLY)

find_program(KAVRA_GZIP gzip)
if(KAVRA_GZIP)
  set(kavra_documents)
  # kavra_gzip(FILE): FILE.gz beside FILE (in the build tree), at the highest level.
  function(kavra_gzip file)
    add_custom_command(OUTPUT ${file}.gz COMMAND ${KAVRA_GZIP} -9nkf ${file} DEPENDS ${file} VERBATIM)
    set(kavra_documents ${kavra_documents} ${file}.gz PARENT_SCOPE)
  endfunction()
  configure_file(packaging/changelog ${kavra_packaging}/changelog COPYONLY)
  kavra_gzip(${kavra_packaging}/changelog)
  foreach(page kavra-mcp kavra-demo-daemon)
    configure_file(packaging/${page}.1.in ${kavra_packaging}/${page}.1 @ONLY)
    kavra_gzip(${kavra_packaging}/${page}.1)
  endforeach()
  add_custom_target(kavra_package_documents ALL DEPENDS ${kavra_documents})
  # Made with each executable, so that installing a component after building only its
  # executable finds the manual page and the changelog it installs.
  add_dependencies(kavra-mcp kavra_package_documents)
  if(KAVRA_DEMO_DAEMON)
    add_dependencies(kavra-demo-daemon kavra_package_documents)
  endif()

  set(kavra_doc ${CMAKE_INSTALL_DATADIR}/doc)
  install(FILES ${kavra_packaging}/copyright ${kavra_packaging}/changelog.gz
          DESTINATION ${kavra_doc}/kavra-mcp COMPONENT gateway)
  install(FILES ${kavra_packaging}/kavra-mcp.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT gateway)
  if(KAVRA_DEMO_DAEMON)
    install(FILES ${kavra_packaging}/copyright ${kavra_packaging}/changelog.gz
            DESTINATION ${kavra_doc}/kavra-demo-daemon COMPONENT demo)
    install(FILES ${kavra_packaging}/kavra-demo-daemon.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
            COMPONENT demo)
  endif()
else()
  message(STATUS "Package documents: left out (gzip not found)")
endif()
# The MCP Bundle (scripts/bundle.sh, or the target kavra_bundle): the manifest template
# with the version and the platform filled in, and what the script needs to know of this
# build. A universal macOS build (CMAKE_OSX_ARCHITECTURES "arm64;x86_64") is "universal".
string(TOLOWER "${CMAKE_SYSTEM_NAME}" KAVRA_BUNDLE_PLATFORM)
set(kavra_bundle_arch ${CMAKE_SYSTEM_PROCESSOR})
if(APPLE AND CMAKE_OSX_ARCHITECTURES)
  list(LENGTH CMAKE_OSX_ARCHITECTURES count)
  if(count GREATER 1)
    set(kavra_bundle_arch universal)
  else()
    set(kavra_bundle_arch ${CMAKE_OSX_ARCHITECTURES})
  endif()
endif()
configure_file(packaging/mcpb/manifest.json.in ${kavra_packaging}/mcpb/manifest.json @ONLY)
file(GENERATE OUTPUT ${kavra_packaging}/mcpb/bundle.env CONTENT
"bundle=${PROJECT_BINARY_DIR}/kavra-mcp-${PROJECT_VERSION}-${KAVRA_BUNDLE_PLATFORM}-${kavra_bundle_arch}.mcpb
build_type=${CMAKE_BUILD_TYPE}
binary=$<TARGET_FILE:kavra-mcp>
strip=${CMAKE_STRIP}
")
add_custom_target(kavra_bundle
  COMMAND ${CMAKE_COMMAND} -E env KAVRA_BUNDLE_BUILT=1 ${PROJECT_SOURCE_DIR}/scripts/bundle.sh ${PROJECT_BINARY_DIR}
  USES_TERMINAL VERBATIM)
add_dependencies(kavra_bundle kavra-mcp)

# The archive's own documents: the archive holds every install rule, the Debian packages
# only the components listed in CPACK_COMPONENTS_ALL, so these stay out of the .deb files.
install(FILES LICENSE README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kavra-mcp COMPONENT archive)

include(CPack)
