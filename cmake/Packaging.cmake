# Packages: `cpack -G DEB` makes kavra-mcp_VERSION_ARCH.deb (the gateway) and, when the
# demo daemon is built, kavra-demo-daemon_VERSION_ARCH.deb; `cpack -G TGZ` makes one
# archive with both. `cmake --install BUILD --component gateway` installs the gateway
# alone.
set(CPACK_PACKAGE_NAME kavra-mcp)
set(CPACK_PACKAGE_VENDOR "Kavra")
set(CPACK_PACKAGE_CONTACT "kavra-mcp developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
    "A local Model Context Protocol server on standard input and output that gives coding agents and "
    "desktop assistants bounded, mostly read-only access to the video library of the Kavra desktop application.")
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB TGZ)

set(CPACK_COMPONENTS_ALL gateway)
if(KAVRA_DEMO_DAEMON)
  list(APPEND CPACK_COMPONENTS_ALL demo)
endif()
set(CPACK_COMPONENT_GATEWAY_DISPLAY_NAME "kavra-mcp")
set(CPACK_COMPONENT_DEMO_DISPLAY_NAME "kavra-demo-daemon")
set(CPACK_COMPONENT_DEMO_DESCRIPTION "A stand-in Kavra daemon with a sample library, for demos and tests")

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

include(CPack)
