# Project-wide build helpers.

# -DYV_UNITY=ON compiles each library's and program's files in batches (one translation unit per batch): the
# shared headers and their templates are then compiled once per batch rather than once per file, which cuts a
# clean build to a fraction. File-local names must therefore be unique within their library or program.
# Incremental builds recompile a whole batch, so it is off by default and on in ./test.sh's clean builds.
option(YV_UNITY "Compile each target's files in batches" OFF)
set(YV_UNITY_BATCH 16 CACHE STRING "Files per batch in a unity build (0: one batch per target)")
set(CMAKE_UNITY_BUILD ${YV_UNITY})
set(CMAKE_UNITY_BUILD_BATCH_SIZE ${YV_UNITY_BATCH})
if(YV_UNITY AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # In a batch gcc sees each source file as an included one and would take a type in an anonymous namespace
  # used by a class of the file for a header's type.
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
endif()

# The build number of the application (its bundle version); the short version is the project's.
set(YV_BUILD_NUMBER "1" CACHE STRING "Build number of the application (its bundle version)")

# Includes are written from the repository root: "app/foundation/YVCommonTool.h".
add_library(yv_project_options INTERFACE)
target_include_directories(yv_project_options INTERFACE ${PROJECT_SOURCE_DIR})
target_compile_options(yv_project_options INTERFACE -Wall -Wextra $<$<BOOL:${YV_WERROR}>:-Werror>)

# Adds every direct sub-folder of DIR (relative to the current folder, "." by default) that has a
# CMakeLists.txt, in name order.
function(yv_add_subsystems)
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})
  if(ARGC GREATER 0)
    set(dir ${CMAKE_CURRENT_SOURCE_DIR}/${ARGV0})
  endif()
  file(GLOB children LIST_DIRECTORIES true CONFIGURE_DEPENDS ${dir}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# The type of the package's own libraries: SHARED (its private folder) or STATIC (linked into each program) by
# YV_SHARED_PRIVATE_LIBS. Their folders set YV_LIBRARY_TYPE to it.
if(YV_SHARED_PRIVATE_LIBS)
  set(YV_PRIVATE_LIBRARY_TYPE SHARED)
else()
  set(YV_PRIVATE_LIBRARY_TYPE STATIC)
endif()

# yv_add_library(name SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...]): a static library, or a shared one of the
# package's private folder where the folder sets YV_LIBRARY_TYPE to SHARED.
function(yv_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  if(YV_LIBRARY_TYPE STREQUAL "SHARED")
    add_library(${name} SHARED ${ARG_SOURCES})
    yv_private_shared_library(${name})
  else()
    add_library(${name} STATIC ${ARG_SOURCES})
  endif()
  target_link_libraries(${name} PUBLIC yv_project_options ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
endfunction()

# yv_bind_early(program soname ...): the system libraries most of a program's start-up symbol lookups end in,
# named right after the C and C++ runtimes (VantorSDK/Crash). The loader walks a program's libraries in the order
# it names them for each of its some 20,000 bindings, and these came after dozens of others: named here, a start
# takes a quarter fewer instructions. Each is one the program loads anyway (through libcurl, GIO, Qt); one the
# build machine lacks is left out. Reordered so, a symbol that two libraries define binds to the one named first:
# for these only copies of inline template code and type names are defined twice, and each still binds once.
function(yv_bind_early program)
  set(named "")
  foreach(soname ${ARGN})
    find_library(yv_early_library NAMES ${soname} NO_CACHE)
    if(yv_early_library)
      list(APPEND named -l:${soname})
    endif()
    unset(yv_early_library)
  endforeach()
  set_property(TARGET ${program} PROPERTY YV_BOUND_EARLY ${named})
endfunction()

# The login framework and the log library are shared libraries (unless YV_SHARED_PRIVATE_LIBS is off, which makes
# every library static), and so is everything they stand on: a static
# library linked both into one of them and into a program would exist twice in the process, each copy with its
# own shared instances (the worker pool, the HTTP settings, the main queue). So a floor is shared or static as a
# whole, and a shared library may link only shared ones (scripts/check-floors keeps the floors). Each resolves
# all its symbols at link time, so a missing link shows in the build, not at a user's start.
#
# In the build tree they share one folder, as installed: a program's RUNPATH then names one folder, where one
# per library had the loader try each of them (and their hardware subfolders) for every system library.
function(yv_private_shared_library name)
  set_target_properties(${name} PROPERTIES
    VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR} INSTALL_RPATH "$ORIGIN"
    LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/${YV_INSTALL_PRIVATE_LIBDIR})
  # Calls between a library's own functions bind inside it when it is linked, not by a lookup at each start;
  # its data (the shared instances above included) still binds once for the whole process.
  target_link_options(${name} PRIVATE LINKER:-Bsymbolic-functions)
  if(NOT YV_SANITIZE AND NOT YV_FUZZ)
    # Sanitizer runtimes are linked into the program only: a library leaves their symbols open.
    target_link_options(${name} PRIVATE LINKER:--no-undefined)
  endif()
  install(TARGETS ${name} LIBRARY DESTINATION ${YV_INSTALL_PRIVATE_LIBDIR} NAMELINK_SKIP)
endfunction()

# yv_add_gtest(name SOURCES ... LIBS ... [LABELS ...] [ROOT_TESTS regex] [CASES_ALONE regex] [REAL_REMOTE_LOGGER]
#              [RUN_ALONE]):
# one test program, each test suite its own CTest entry (cmake/YVGTestSuites.cmake) but the cases matching CASES_ALONE.
# Its remote log lines go to a memory logger unless REAL_REMOTE_LOGGER says it builds the log library's real logger
# itself. The cases whose names match ROOT_TESTS get the label "root":
# ./test.sh runs them as root and the rest as an ordinary user (a whole program takes LABELS root). RUN_ALONE: no
# other test runs beside the program's entries.
function(yv_add_gtest name)
  cmake_parse_arguments(ARG "REAL_REMOTE_LOGGER;RUN_ALONE" "TIMEOUT;ROOT_TESTS;CASES_ALONE" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  # A program of label "tsan" is for the thread checker: a build without it runs none of its entries (test.sh
  # builds it in its thread-checked build), so it is built there only when asked for by name.
  if("tsan" IN_LIST ARG_LABELS AND NOT YV_SANITIZE)
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
  endif()
  target_link_libraries(${name} PRIVATE yv_project_options yv_test_support ${ARG_LIBS} GTest::gtest_main GTest::gmock)
  # Every test program ends the shared threads after its last test, before its statics go.
  target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/SharedWorkEndListener.cpp)
  target_link_libraries(${name} PRIVATE yv_platform_dispatch)
  if(NOT ARG_REAL_REMOTE_LOGGER)
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/MemoryRemoteLoggerInstall.cpp)
    target_link_libraries(${name} PRIVATE yv_vantorsdk)
  endif()
  # GoogleTest, JSON and the common standard headers come precompiled from the test support library, which is
  # built with the same optimisation.
  target_precompile_headers(${name} REUSE_FROM yv_test_support)
  yv_test_optimization(${name})
  yv_single_unity_batch(${name})
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  # The suites are listed when CTest starts, and again whenever the program or these rules are newer than the list.
  set(tests_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake)
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_include.cmake)
  string(CONCAT include_content
       "if(EXISTS [==[$<TARGET_FILE:${name}>]==])\n"
       "  if(NOT EXISTS [==[${tests_file}]==] OR NOT [==[${tests_file}]==] IS_NEWER_THAN [==[$<TARGET_FILE:${name}>]==]\n"
       "     OR NOT [==[${tests_file}]==] IS_NEWER_THAN [==[${include_file}]==]\n"
       "     OR NOT [==[${tests_file}]==] IS_NEWER_THAN [==[${PROJECT_SOURCE_DIR}/cmake/YVGTestSuites.cmake]==])\n"
       "    include([==[${PROJECT_SOURCE_DIR}/cmake/YVGTestSuites.cmake]==])\n"
       "    yv_write_gtest_suites(PROGRAM [==[$<TARGET_FILE:${name}>]==] WORKING_DIR [==[${CMAKE_CURRENT_BINARY_DIR}]==]\n"
       "      CTEST_FILE [==[${tests_file}]==] TIMEOUT ${ARG_TIMEOUT}\n"
       "      LABELS [==[${ARG_LABELS}]==] ROOT_TESTS [==[${ARG_ROOT_TESTS}]==]\n"
       "      CASES_ALONE [==[${ARG_CASES_ALONE}]==]\n"
       "      EXECUTOR [==[$<TARGET_PROPERTY:${name},CROSSCOMPILING_EMULATOR>]==]\n"
       "      ENVIRONMENT [==[${YV_TEST_ENVIRONMENT}]==] $<$<BOOL:${ARG_RUN_ALONE}>:ALONE>)\n"
       "  endif()\n"
       "  include([==[${tests_file}]==])\n"
       "else()\n"
       "  add_test(${name}_NOT_BUILT ${name}_NOT_BUILT)\n"
       "  set_tests_properties(${name}_NOT_BUILT PROPERTIES LABELS [==[${ARG_LABELS}]==])\n"
       "endif()\n")
  file(GENERATE OUTPUT ${include_file} CONTENT "${include_content}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()

# yv_test_optimization(target): compiles a test program or the test support at YV_TEST_OPTIMIZE and with
# YV_TEST_DEBUG_INFO when set (the later -O and -g win over the build type's).
function(yv_test_optimization name)
  if(NOT YV_TEST_OPTIMIZE STREQUAL "")
    target_compile_options(${name} PRIVATE -O${YV_TEST_OPTIMIZE})
  endif()
  if(YV_TEST_DEBUG_INFO STREQUAL "none")
    target_compile_options(${name} PRIVATE -g0)
  endif()
  if(YV_TEST_OPTIMIZE STREQUAL "0")
    # glibc's fortified calls warn without optimisation.
    target_compile_options(${name} PRIVATE -U_FORTIFY_SOURCE)
  endif()
endfunction()

# yv_single_unity_batch(target): a test program or test-only library compiles as one batch in a unity build. Its
# files instantiate much the same GoogleTest, JSON and fixture templates, which one batch compiles once; no
# single file of it is worth rebuilding alone.
function(yv_single_unity_batch name)
  set_target_properties(${name} PROPERTIES UNITY_BUILD_BATCH_SIZE 0)
endfunction()

# yv_add_folder_library(name [EXCLUDE file.cpp ...] [PUBLIC_LIBS ...] [PRIVATE_LIBS ...]): a library of every
# .cpp of this folder but the excluded ones (which form a library of their own).
function(yv_add_folder_library name)
  cmake_parse_arguments(ARG "" "" "EXCLUDE;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(excluded ${ARG_EXCLUDE})
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
  endforeach()
  if(NOT sources)
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE yv_project_options ${ARG_PUBLIC_LIBS})
    return()
  endif()
  yv_add_library(${name} SOURCES ${sources} PUBLIC_LIBS ${ARG_PUBLIC_LIBS} PRIVATE_LIBS ${ARG_PRIVATE_LIBS})
endfunction()

# yv_add_folder_gtest(name LIBS ... [LABELS ...] [ROOT_TESTS regex]): one test program of every .cpp of this folder.
function(yv_add_folder_gtest name)
  cmake_parse_arguments(ARG "" "TIMEOUT;ROOT_TESTS" "LIBS;LABELS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  yv_add_gtest(${name} SOURCES ${sources} LIBS ${ARG_LIBS} TIMEOUT ${ARG_TIMEOUT} LABELS ${ARG_LABELS}
               ROOT_TESTS ${ARG_ROOT_TESTS})
endfunction()
