# Hardening of every program and library, as Debian builds its packages (dpkg-buildflags): stack protector,
# fortified libc calls, format checks, read-only relocations bound at start. Source paths in the objects
# (__FILE__, debug information) are relative to the checkout, so two checkouts build the same files.
# Sanitizer and fuzz builds leave the hardening out: their runtimes intercept the same calls.
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=)
if(YV_SANITIZE OR YV_FUZZ)
  return()
endif()
add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security)
add_link_options(LINKER:-z,relro LINKER:-z,now)
# Fortified calls need an optimised build: only the optimised build types ask for them, and a test program
# compiled without optimisation drops them (yv_test_optimization).
foreach(config RELWITHDEBINFO RELEASE MINSIZEREL)
  foreach(language C CXX)
    string(APPEND CMAKE_${language}_FLAGS_${config} " -D_FORTIFY_SOURCE=2")
  endforeach()
endforeach()
