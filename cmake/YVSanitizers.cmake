# Sanitizer builds (./test.sh with SANITIZE=...) and libFuzzer builds of the fuzz harnesses.
#
# YV_SANITIZE instruments every target of the build; keep such a build in a folder of its own (test.sh
# uses build-asan and build-tsan). YV_TEST_ENVIRONMENT holds what every test then runs with: the
# sanitizer options and the suppression files of tests/sanitizers/.

set(YV_SANITIZE "" CACHE STRING "Sanitizers for every target: address,undefined or thread (empty: none)")
option(YV_FUZZ "Build the fuzz harnesses as libFuzzer programs (clang only)" OFF)

set(YV_TEST_ENVIRONMENT "")
set(yv_suppressions ${PROJECT_SOURCE_DIR}/tests/sanitizers)

if(YV_SANITIZE)
  if(NOT YV_SANITIZE MATCHES "^(address|undefined|address,undefined|undefined,address|thread)$")
    message(FATAL_ERROR "YV_SANITIZE must be address,undefined or thread, not '${YV_SANITIZE}'")
  endif()
  # -O1 and line tables only: the usual sanitizer settings, with symbolised stack traces at half the build time.
  # A build that optimises at g (CI's) instruments g code, which compiles in about two thirds of the time.
  set(yv_sanitize_optimize 1)
  if(YV_OPTIMIZE STREQUAL "g")
    set(yv_sanitize_optimize g)
  endif()
  # YV_SANITIZE_OPTIMIZE sets the level itself: test.sh's thread-checked scenario build takes clang at 0, which
  # compiles in two thirds of gcc's time at g and runs that scenario no slower.
  set(YV_SANITIZE_OPTIMIZE "" CACHE STRING "Optimisation level of a sanitizer build: empty (1, or g as YV_OPTIMIZE), 0, 1 or g")
  if(NOT YV_SANITIZE_OPTIMIZE MATCHES "^[01g]?$")
    message(FATAL_ERROR "YV_SANITIZE_OPTIMIZE must be empty, 0, 1 or g, not '${YV_SANITIZE_OPTIMIZE}'")
  endif()
  if(NOT YV_SANITIZE_OPTIMIZE STREQUAL "")
    set(yv_sanitize_optimize ${YV_SANITIZE_OPTIMIZE})
  endif()
  if(yv_sanitize_optimize STREQUAL "0")
    # glibc's fortified calls warn without optimisation.
    add_compile_options(-U_FORTIFY_SOURCE)
  endif()
  add_compile_options(-fsanitize=${YV_SANITIZE} -fno-omit-frame-pointer -O${yv_sanitize_optimize} -g1)
  add_link_options(-fsanitize=${YV_SANITIZE})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # The instrumentation hides from gcc's flow analysis that a value was set: it then warns that
    # std::function and std::regex members "may be used uninitialized", which warnings as errors would stop.
    add_compile_options(-Wno-maybe-uninitialized)
  endif()
  if(YV_SANITIZE MATCHES "undefined")
    # Undefined behaviour ends the program, so the test that met it fails. gcc leaves out-of-range
    # conversions of reals (1e300 read as an integer) out of "undefined" unless asked.
    add_compile_options(-fno-sanitize-recover=undefined,float-cast-overflow)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      add_compile_options(-fsanitize=float-cast-overflow)
      add_link_options(-fsanitize=float-cast-overflow)
    endif()
  endif()
  if(YV_SANITIZE MATCHES "address")
    list(APPEND YV_TEST_ENVIRONMENT
         "ASAN_OPTIONS=detect_stack_use_after_return=1:strict_init_order=1:check_initialization_order=1"
         "LSAN_OPTIONS=suppressions=${yv_suppressions}/lsan.supp:print_suppressions=0")
  endif()
  if(YV_SANITIZE MATCHES "undefined")
    list(APPEND YV_TEST_ENVIRONMENT "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
  endif()
  if(YV_SANITIZE STREQUAL "thread")
    # The longest history: an older access's stack is then restored (the report filter keeps a report whose
    # stack is lost, as it cannot tell whose code made it).
    list(APPEND YV_TEST_ENVIRONMENT
         "TSAN_OPTIONS=suppressions=${yv_suppressions}/tsan.supp:second_deadlock_stack=1:print_suppressions=0:halt_on_error=1:history_size=7")
  endif()
endif()

# yv_filter_library_races(): once every target exists, links the report filter of tests/sanitizers into every
# program of a thread-checked build, so that a report lying wholly inside Qt's uninstrumented libraries (its
# hand-overs between its own threads, which the sanitizer cannot see) is left out and every other is printed.
function(yv_filter_library_races)
  if(NOT YV_SANITIZE STREQUAL "thread")
    return()
  endif()
  add_library(yv_tsan_report_filter OBJECT ${PROJECT_SOURCE_DIR}/tests/sanitizers/TsanReportFilter.cpp
                                           ${PROJECT_SOURCE_DIR}/tests/sanitizers/LibraryOnlyRace.cpp)
  target_link_libraries(yv_tsan_report_filter PRIVATE yv_project_options)
  # It runs inside the runtime's report, so it is not itself instrumented.
  target_compile_options(yv_tsan_report_filter PRIVATE -fno-sanitize=thread)
  set_target_properties(yv_tsan_report_filter PROPERTIES POSITION_INDEPENDENT_CODE ON)
  yv_link_report_filter_below(${PROJECT_SOURCE_DIR})
endfunction()

function(yv_link_report_filter_below dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      set_property(TARGET ${target} APPEND PROPERTY LINK_LIBRARIES yv_tsan_report_filter)
    endif()
  endforeach()
  get_property(subdirectories DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    yv_link_report_filter_below(${subdirectory})
  endforeach()
endfunction()

# yv_web_engine_test_environment(): for the test programs of a folder that run pages in the web engine. The
# engine's own code (libQt6WebEngineCore, built without the sanitizer) deletes some of its objects through a
# base of another size, which ends the program with new-delete-type-mismatch and no frame of ours: these
# programs run without that one check. A macro, so the folder's YV_TEST_ENVIRONMENT changes, no other's.
#
# Under the leak checker they also draw without OpenGL. The display's OpenGL driver (Mesa's swrast_dri.so,
# uninstrumented) leaves two blocks of its own behind and is unloaded when the display closes, before the
# check at exit: the report then names no module at all, so no suppression can match it. Software drawing
# loads no driver.
macro(yv_web_engine_test_environment)
  list(TRANSFORM YV_TEST_ENVIRONMENT APPEND ":new_delete_type_mismatch=0" REGEX "^ASAN_OPTIONS=")
  if(YV_SANITIZE MATCHES "address")
    list(APPEND YV_TEST_ENVIRONMENT "QT_XCB_GL_INTEGRATION=none" "QT_QUICK_BACKEND=software")
  endif()
endmacro()

if(YV_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "YV_FUZZ needs clang (CC=clang CXX=clang++)")
  endif()
  # Coverage for the fuzzer's guidance in every library; the harnesses link libFuzzer's main.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
