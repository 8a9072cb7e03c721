# Run after a test program is built (cmake -P): lists its cases and writes one ctest test per
# GoogleTest suite, which runs the suite's cases in one process (--gtest_filter=<suite>.*).
# A process per case spent most of the test time starting programs and web engines, and every
# program passes with all of its cases in one process. A parameterised suite (its name holds a "/":
# <prefix>/<suite>, <suite>/<type>) is one test per case, so that the slices of a long test run
# side by side. A suite whose every case is disabled gets no test.
#
# Input: TEST_EXECUTABLE, TEST_FILE (the ctest file written), DISCOVERY_TIMEOUT (seconds),
# TEST_PROPERTIES_VARIABLE (the variable that holds the tests' properties when ctest reads
# TEST_FILE).

cmake_minimum_required(VERSION 3.25)

execute_process(
  COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
  TIMEOUT ${DISCOVERY_TIMEOUT}
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE errors
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(REMOVE "${TEST_FILE}")
  message(FATAL_ERROR "Listing the tests of ${TEST_EXECUTABLE} failed (${result}):\n${errors}${listing}")
endif()

set(suites "")
set(per_case_tests "")
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  # Comments after a name say which type or value the case runs with.
  string(REGEX REPLACE " *#.*" "" line "${line}")
  if(line MATCHES "^([^ ]+)\\.$")
    set(suite "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^  ([^ ]+)$")
    set(case "${CMAKE_MATCH_1}")
    if(suite MATCHES "^DISABLED_" OR case MATCHES "^DISABLED_")
      continue()
    endif()
    if(suite MATCHES "/")
      list(APPEND per_case_tests "${suite}.${case}")
    elseif(NOT suite IN_LIST suites)
      list(APPEND suites "${suite}")
    endif()
  endif()
endforeach()

set(script "")
foreach(test IN LISTS suites per_case_tests)
  if(test IN_LIST suites)
    set(filter "${test}.*")
  else()
    set(filter "${test}")
  endif()
  string(APPEND script
         "add_test([==[${test}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${filter}]==])\n"
         "set_tests_properties([==[${test}]==] PROPERTIES \${${TEST_PROPERTIES_VARIABLE}})\n")
endforeach()
file(WRITE "${TEST_FILE}" "${script}")
