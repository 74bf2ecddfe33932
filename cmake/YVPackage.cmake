# The Debian package of every deliverable: `cmake --build build --target package` writes
# yorvi-sync_<version>-<build>_amd64.deb into the build folder. What it carries besides the installed tree is in
# packaging/debian/ (maintainer scripts, conffiles, copyright, changelog, lintian overrides).

set(YV_PACKAGE_MAINTAINER "Yorvi Sync developers <sync-dev@yorvi.com>")
set(YV_PACKAGE_RELEASE ${YV_BUILD_NUMBER})
set(YV_PACKAGE_VERSION ${PROJECT_VERSION}-${YV_PACKAGE_RELEASE})
set(yv_debian ${PROJECT_SOURCE_DIR}/packaging/debian)
set(yv_package_doc ${CMAKE_CURRENT_BINARY_DIR}/packaging/doc)

# The documentation Debian asks of every package: the copyright and the changelog, compressed as dpkg's
# tools compress it (no name, no time stamp).
configure_file(${yv_debian}/changelog.in ${yv_package_doc}/changelog.Debian @ONLY)
execute_process(COMMAND gzip -9 -n -f -k ${yv_package_doc}/changelog.Debian RESULT_VARIABLE yv_gzip_result)
if(NOT yv_gzip_result EQUAL 0)
  message(FATAL_ERROR "gzip of the package's changelog failed: ${yv_gzip_result}")
endif()
install(FILES ${yv_debian}/copyright ${yv_package_doc}/changelog.Debian.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${yv_debian}/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME yorvi-sync)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME yorvi-sync)
set(CPACK_PACKAGE_VENDOR "Yorvi")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${YV_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop client of the Yorvi cloud drive")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${YV_PACKAGE_RELEASE})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${YV_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The long description under the summary line (one string: a list would be joined with ";").
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Yorvi Sync keeps a local folder in step with the user's Yorvi Drive storage:\n\
placeholders fetched on demand, file-manager emblems and menu, a guard that\n\
keeps other programs from copying files whose content is still on the\n\
server, and a tray application.")
# Depends: the shared libraries' packages, as dpkg-shlibdeps finds them. It is told where the package's own
# private libraries are (a path in the package's tree): a library it has to look for on the system costs it
# about a minute.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
string(REGEX REPLACE "^/" "" yv_private_libdir_in_package "${CMAKE_INSTALL_FULL_LIBDIR}/yorvi-sync")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${yv_private_libdir_in_package})
# What the programs load or start that no library link shows: Qt's windowing plugins (the SVG icon engine
# comes with libqt6svg6, a link); the X libraries of the input idle time, loaded on its first ask, as are the
# XML, archive and secret-store libraries on their first use; pkexec for turning the guard on; xdg-open for
# files and links.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, libx11-6, libxss1, libxml2, libzip4, libsecret-1-0")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pkexec, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${yv_debian}/postinst ${yv_debian}/prerm ${yv_debian}/postrm ${yv_debian}/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
