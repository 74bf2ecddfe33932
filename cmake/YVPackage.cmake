# The Debian package of every deliverable: `cmake --build build --target package` writes
# yorvi-sync_<version>-<build>_amd64.deb into the build folder. What it carries besides the installed tree is in
# packaging/debian/ (maintainer scripts, conffiles, copyright, changelog, lintian overrides).

set(YV_PACKAGE_MAINTAINER "Yorvi Sync developers <sync-dev@yorvi.com>")
set(YV_PACKAGE_RELEASE ${YV_BUILD_NUMBER})
set(YV_PACKAGE_VERSION ${PROJECT_VERSION}-${YV_PACKAGE_RELEASE})
set(yv_debian ${PROJECT_SOURCE_DIR}/packaging/debian)
set(yv_package_doc ${CMAKE_CURRENT_BINARY_DIR}/packaging/doc)

# The package is dated by the last commit (SOURCE_DATE_EPOCH when set, as for a build of an export): the same
# sources give the same changelog, manual pages and release entry.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND git -C ${PROJECT_SOURCE_DIR} log -1 --format=%ct OUTPUT_VARIABLE yv_commit_time
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE yv_git_result)
  if(yv_git_result EQUAL 0 AND yv_commit_time MATCHES "^[0-9]+$")
    set(ENV{SOURCE_DATE_EPOCH} ${yv_commit_time})
  endif()
endif()
string(TIMESTAMP YV_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
string(TIMESTAMP YV_RELEASE_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP yv_man_date "%B %Y" UTC)

# The documentation Debian asks of every package: the copyright and the changelog, compressed as dpkg's
# tools compress it (no name, no time stamp).
configure_file(${yv_debian}/changelog.in ${yv_package_doc}/changelog.Debian @ONLY)
execute_process(COMMAND gzip -9 -n -f -k ${yv_package_doc}/changelog.Debian RESULT_VARIABLE yv_gzip_result)
if(NOT yv_gzip_result EQUAL 0)
  message(FATAL_ERROR "gzip of the package's changelog failed: ${yv_gzip_result}")
endif()
install(FILES ${yv_debian}/copyright ${yv_package_doc}/changelog.Debian.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${yv_debian}/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME yorvi-sync)

# A manual page per program, from the short text sources of packaging/man (section 1 for the users' programs,
# 8 for root's), made and compressed at build.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(yv_man_tool ${PROJECT_SOURCE_DIR}/packaging/man/make-man-page)
file(GLOB yv_man_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/packaging/man/*.txt)
set(yv_man_pages "")
foreach(source ${yv_man_sources})
  get_filename_component(page ${source} NAME_WLE)
  string(REGEX MATCH "[0-9]$" section ${page})
  set(output ${CMAKE_CURRENT_BINARY_DIR}/packaging/man/${page}.gz)
  add_custom_command(OUTPUT ${output}
    COMMAND Python3::Interpreter ${yv_man_tool} ${source} ${output} "${yv_man_date}" ${PROJECT_VERSION}
    DEPENDS ${source} ${yv_man_tool} VERBATIM)
  install(FILES ${output} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
  list(APPEND yv_man_pages ${output})
endforeach()

# The application's icon for the hicolor theme: the scalable one and PNGs at the usual sizes, rendered from it.
set(yv_icon_source ${PROJECT_SOURCE_DIR}/app/shell/ui/icons/status_login.svg)
install(FILES ${yv_icon_source} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME yorvi-sync.svg)
find_program(YV_RSVG_CONVERT rsvg-convert REQUIRED)
set(yv_icons "")
foreach(size 16 22 24 32 48 64 128 256)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/packaging/icons/${size}x${size}/yorvi-sync.png)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/packaging/icons/${size}x${size}
    COMMAND ${YV_RSVG_CONVERT} --width ${size} --height ${size} --output ${output} ${yv_icon_source}
    DEPENDS ${yv_icon_source} VERBATIM)
  install(FILES ${output} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
  list(APPEND yv_icons ${output})
endforeach()
add_custom_target(yv_package_documents ALL DEPENDS ${yv_man_pages} ${yv_icons})

# The software centres' description of the application (AppStream).
configure_file(${PROJECT_SOURCE_DIR}/packaging/com.yorvi.sync.metainfo.xml.in
               ${CMAKE_CURRENT_BINARY_DIR}/packaging/com.yorvi.sync.metainfo.xml @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/packaging/com.yorvi.sync.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME yorvi-sync)
set(CPACK_PACKAGE_VENDOR "Yorvi")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${YV_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop client of the Yorvi cloud drive")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
# The programs and libraries are shipped stripped; their debug information goes into the package
# yorvi-sync-dbgsym (yorvi-sync-dbgsym_<version>_amd64.ddeb beside the package), found by build id. CPack
# strips them itself once it has taken the debug information out.
set(CPACK_STRIP_FILES OFF)
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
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
# The update installer installs with apt-get.
string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", apt")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${yv_debian}/postinst ${yv_debian}/prerm ${yv_debian}/postrm ${yv_debian}/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
