# The Debian package, made by `cpack -G DEB` in a build directory (scripts/package makes it
# from a Release build). It holds what `cmake --install` puts in place, under /usr.

set(PELLORIN_PACKAGE_MAINTAINER "Pellorin maintainers <maintainers@pellorin.invalid>" CACHE STRING
    "The Debian package's Maintainer field: a name and an address")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pellorin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Pellorin authors")
set(CPACK_PACKAGE_CONTACT "${PELLORIN_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "countdown to a chosen moment, shown on the taskbar")
set(CPACK_PACKAGE_DESCRIPTION
"Pellorin counts down to a moment you choose and keeps the time left in its
window title, so the figure sits on its taskbar button all day, renewed on
every second of the clock.

Restore the window to set the target (day, month, year, hour and minute) and
the unit: days, hours, seconds, or a mix. Past the target the figure goes on
counting, negative.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # pellorin_<version>_<arch>.deb
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${PELLORIN_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)  # Depends from the binary's libraries, by dpkg-shlibdeps
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

include(CPack)
