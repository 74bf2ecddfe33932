# Where `cmake --install` puts things: the places a Debian system looks, /usr unless a prefix is given, with the
# configuration under /etc. Included before the subsystems so that the paths compiled into them (the guard's
# allowed programs, the setup helper, the unit's ExecStart) are those of the package.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX /usr CACHE PATH "Install prefix" FORCE)
endif()
set(CMAKE_INSTALL_DOCDIR share/doc/yorvi-sync CACHE PATH "Documentation folder")
include(GNUInstallDirs)

# The shared libraries (the login framework, the log library and the platform layer beneath them) are the
# package's own: a private folder, found by the programs through a RUNPATH relative to themselves, so an
# installed tree also runs where it was unpacked (a temporary root, say). Linked into the programs
# (YV_SHARED_PRIVATE_LIBS off), they leave the folder empty and the programs need no RUNPATH.
set(YV_INSTALL_PRIVATE_LIBDIR ${CMAKE_INSTALL_LIBDIR}/yorvi-sync)
if(YV_SHARED_PRIVATE_LIBS)
  set(CMAKE_INSTALL_RPATH "$ORIGIN/../${YV_INSTALL_PRIVATE_LIBDIR}")
endif()
