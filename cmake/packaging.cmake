# The Debian package, made by `cpack -G DEB` in a build directory (scripts/package makes it
# from a Release build with Debian's hardening flags). It holds what `cmake --install` puts in
# place, under /usr, and the package's own changelog.Debian.gz beside the copyright.

set(PELLORIN_PACKAGE_MAINTAINER "Pellorin maintainers <maintainers@pellorin.invalid>" CACHE STRING
    "The Debian package's Maintainer field: a name and an address")
set(PELLORIN_PACKAGE_RELEASE 1 CACHE STRING
    "The Debian revision: the package's version is <PROJECT_VERSION>-<this>")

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
set(CPACK_DEBIAN_PACKAGE_RELEASE ${PELLORIN_PACKAGE_RELEASE})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)  # Depends from the binary's libraries, by dpkg-shlibdeps
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

# changelog.Debian.gz and lintian's overrides belong to the package, not to an install from
# source: they go into CPack's staging folder after the install there, before the package is
# made.
execute_process(COMMAND date -u -R -d "${PELLORIN_RELEASE_DATE} 12:00:00"
                OUTPUT_VARIABLE PELLORIN_CHANGELOG_DATE OUTPUT_STRIP_TRAILING_WHITESPACE
                COMMAND_ERROR_IS_FATAL ANY)
set(PELLORIN_PACKAGE_VERSION ${PROJECT_VERSION}-${PELLORIN_PACKAGE_RELEASE})
set(changelog ${CMAKE_BINARY_DIR}/packaging/changelog.Debian)
configure_file(${PROJECT_SOURCE_DIR}/data/changelog.Debian.in ${changelog} @ONLY)
find_program(PELLORIN_GZIP gzip REQUIRED)
set(stage_changelog ${CMAKE_BINARY_DIR}/packaging/stage_changelog.cmake)
file(CONFIGURE OUTPUT ${stage_changelog} @ONLY CONTENT [=[
# Written by cmake/packaging.cmake: puts the package's own files into CPack's staging folder.
set(usr "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr")
set(doc "${usr}/share/doc/@CPACK_PACKAGE_NAME@")
if(NOT IS_DIRECTORY "${doc}")
  message(FATAL_ERROR "No ${doc} in CPack's staging folder")
endif()
execute_process(COMMAND "@PELLORIN_GZIP@" -9nc "@changelog@" OUTPUT_FILE "${doc}/changelog.Debian.gz"
                COMMAND_ERROR_IS_FATAL ANY)
file(MAKE_DIRECTORY "${usr}/share/lintian/overrides")
file(COPY_FILE "@PROJECT_SOURCE_DIR@/data/lintian-overrides" "${usr}/share/lintian/overrides/@CPACK_PACKAGE_NAME@")
file(CHMOD "${doc}/changelog.Debian.gz" "${usr}/share/lintian/overrides/@CPACK_PACKAGE_NAME@"
     PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
]=])
set(CPACK_PRE_BUILD_SCRIPTS ${stage_changelog})

include(CPack)
