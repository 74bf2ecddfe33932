# Run by CTest before the tests (the include file yv_add_gtest writes): lists a test program's cases and adds one
# CTest entry per test suite, which runs the suite's cases in one process. A process per case spent more CPU on
# loading the program (its ~80 libraries) and on CTest's bookkeeping than most cases spend on their check.
#   yv_write_gtest_suites(PROGRAM exe WORKING_DIR dir CTEST_FILE file TIMEOUT seconds
#                         [LABELS ...] [ROOT_TESTS regex] [CASES_ALONE regex] [EXECUTOR command ...]
#                         [ENVIRONMENT VAR=value ...] [ALONE])
# A suite of one case keeps the case's own name ("Suite.Case"); a larger suite is named after the suite and its
# timeout grows with it (up to three cases' worth). The cases matching ROOT_TESTS ("Suite.Case") stay entries of
# their own with the label "root", and their suite's entry leaves them out. Only single cases report a skip as
# skipped: a suite's entry passes when its cases pass or skip (its output lists the skipped ones). The cases matching
# CASES_ALONE get an entry and a process of their own too: cases that leave behind what a process keeps once (a
# library's connection to the first case's accessibility bus, say). An EXECUTOR (the program's emulator property, such
# as xvfb-run for a display) runs the listing and every entry; every entry runs with the ENVIRONMENT given. ALONE
# runs each entry with no other test beside it: a person's pace through whole windows that a busy machine's other
# tests would starve.
function(yv_write_gtest_suites)
  cmake_parse_arguments(ARG "ALONE" "PROGRAM;WORKING_DIR;CTEST_FILE;TIMEOUT;ROOT_TESTS;CASES_ALONE"
                        "LABELS;EXECUTOR;ENVIRONMENT" ${ARGN})
  execute_process(COMMAND ${ARG_EXECUTOR} "${ARG_PROGRAM}" --gtest_list_tests WORKING_DIRECTORY "${ARG_WORKING_DIR}"
                  TIMEOUT 60 OUTPUT_VARIABLE listing RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${ARG_PROGRAM} --gtest_list_tests failed (${status}):\n${listing}")
  endif()

  set(suites "")
  string(REPLACE ";" "\\;" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  foreach(line IN LISTS lines)
    # "Suite." or "Suite.  # TypeParam = ...", then "  Case" or "  Case  # GetParam() = ...".
    string(REGEX REPLACE " +#.*" "" line "${line}")
    if(line MATCHES "^([^ ].*)\\.$")
      set(suite "${CMAKE_MATCH_1}")
      list(APPEND suites "${suite}")
      set(cases_${suite} "")
    elseif(line MATCHES "^  +([^ ]+)$" AND DEFINED suite)
      list(APPEND cases_${suite} "${CMAKE_MATCH_1}")
    endif()
  endforeach()

  set(root_labels root ${ARG_LABELS})
  set(command "")
  foreach(word IN LISTS ARG_EXECUTOR ARG_PROGRAM)
    string(APPEND command "[==[${word}]==] ")
  endforeach()
  set(content "")
  foreach(suite IN LISTS suites)
    set(plain "")
    foreach(case IN LISTS cases_${suite})
      if(ARG_ROOT_TESTS AND "${suite}.${case}" MATCHES "${ARG_ROOT_TESTS}")
        _yv_gtest_entry("${suite}.${case}" "${suite}.${case}" 1 "${root_labels}")
      elseif(ARG_CASES_ALONE AND "${suite}.${case}" MATCHES "${ARG_CASES_ALONE}")
        _yv_gtest_entry("${suite}.${case}" "${suite}.${case}" 1 "${ARG_LABELS}")
      else()
        list(APPEND plain "${suite}.${case}")
      endif()
    endforeach()
    list(LENGTH plain count)
    list(LENGTH cases_${suite} all)
    if(count EQUAL 1)
      _yv_gtest_entry("${plain}" "${plain}" 1 "${ARG_LABELS}")
    elseif(count GREATER 1)
      set(filter "${suite}.*")
      if(NOT count EQUAL all)
        list(TRANSFORM cases_${suite} PREPEND "${suite}." OUTPUT_VARIABLE apart)
        list(REMOVE_ITEM apart ${plain})
        string(REPLACE ";" ":" excluded "${apart}")
        string(APPEND filter "-${excluded}")
      endif()
      _yv_gtest_entry("${suite}" "${filter}" ${count} "${ARG_LABELS}")
    endif()
  endforeach()
  file(WRITE "${ARG_CTEST_FILE}" "${content}")
endfunction()

# Appends one entry (its add_test and properties) to the caller's content.
macro(_yv_gtest_entry name filter cases labels)
  set(factor ${cases})
  if(factor GREATER 3)
    set(factor 3)
  endif()
  math(EXPR timeout "${ARG_TIMEOUT} * ${factor}")
  string(APPEND content "add_test([==[${name}]==] ${command}[==[--gtest_filter=${filter}]==])\n"
                        "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${ARG_WORKING_DIR}]==]"
                        " TIMEOUT ${timeout}")
  if(NOT "${labels}" STREQUAL "")
    string(APPEND content " LABELS [==[${labels}]==]")
  endif()
  if(ARG_ENVIRONMENT)
    string(APPEND content " ENVIRONMENT [==[${ARG_ENVIRONMENT}]==]")
  endif()
  if(ARG_ALONE)
    string(APPEND content " RUN_SERIAL TRUE")
  endif()
  if(${cases} EQUAL 1)
    string(APPEND content " SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==]")
  endif()
  string(APPEND content ")\n")
endmacro()
