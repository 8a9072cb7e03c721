# Run after a test program is built (cmake -P): lists its cases and writes one ctest test per
# GoogleTest suite, which runs the suite's cases in one process (--gtest_filter=<suite>.*).
# A process per case spent most of the test time starting programs and web engines, and every
# program passes with all of its cases in one process. A parameterised suite (its name holds a "/":
# <prefix>/<suite>, <suite>/<type>) is one test per case, so that the slices of a long test run
# side by side. A suite whose every case is disabled gets no test.
#
# With CASES_PER_PROCESS above 0, whole suites that follow each other in the listing share one
# test (named <suite>+<suite>..., --gtest_filter=<suite>.*:<suite>.*...) while their cases add up
# to at most that many; a larger suite stays alone. The web-view programs start the web engine's
# processes once for each of their processes, which took about as long as a few of their cases.
#
# With FIRST_COST above 0, each test's COST is FIRST_COST plus its time in KEPT_TIMES (ctest's
# record of a whole run: "<test> <runs> <seconds>" lines), so that ctest starts these tests before
# every other and the longest of them first. ctest's own record of earlier runs orders only tests
# without a COST, and a fresh build has none.
#
# Input: TEST_EXECUTABLE, TEST_FILE (the ctest file written), DISCOVERY_TIMEOUT (seconds),
# TEST_PROPERTIES_VARIABLE (the variable that holds the tests' properties when ctest reads
# TEST_FILE), CASES_PER_PROCESS (optional, 0 by default), FIRST_COST (optional, 0 by default),
# KEPT_TIMES (optional).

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
    else()
      if(NOT suite IN_LIST suites)
        list(APPEND suites "${suite}")
        set(cases_of_${suite} 0)
      endif()
      math(EXPR cases_of_${suite} "${cases_of_${suite}} + 1")
    endif()
  endif()
endforeach()

if(NOT CASES_PER_PROCESS)
  set(CASES_PER_PROCESS 0)
endif()
# Each group is a list of suites joined by "+"; it stays open while the next suite fits.
set(groups "")
set(group "")
set(group_cases 0)
foreach(suite IN LISTS suites)
  math(EXPR with_suite "${group_cases} + ${cases_of_${suite}}")
  if(group STREQUAL "" OR with_suite GREATER CASES_PER_PROCESS)
    if(NOT group STREQUAL "")
      list(APPEND groups "${group}")
    endif()
    set(group "${suite}")
    set(group_cases ${cases_of_${suite}})
  else()
    string(APPEND group "+${suite}")
    set(group_cases ${with_suite})
  endif()
endforeach()
if(NOT group STREQUAL "")
  list(APPEND groups "${group}")
endif()

# The kept seconds of each test, whole seconds, as kept_<test>.
if(FIRST_COST AND KEPT_TIMES AND EXISTS "${KEPT_TIMES}")
  file(STRINGS "${KEPT_TIMES}" kept_lines)
  foreach(line IN LISTS kept_lines)
    if(line MATCHES "^([^ ]+) [0-9]+ ([0-9]+)")
      set("kept_${CMAKE_MATCH_1}" "${CMAKE_MATCH_2}")
    endif()
  endforeach()
endif()

set(script "")
foreach(test IN LISTS groups per_case_tests)
  if(test IN_LIST groups)
    string(REPLACE "+" ".*:" filter "${test}.*")
  else()
    set(filter "${test}")
  endif()
  set(cost "")
  if(FIRST_COST)
    set(seconds 0)
    if(DEFINED "kept_${test}")
      set(seconds "${kept_${test}}")
    endif()
    math(EXPR cost "${FIRST_COST} + ${seconds}")
    set(cost " COST ${cost}")
  endif()
  string(APPEND script
         "add_test([==[${test}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${filter}]==])\n"
         "set_tests_properties([==[${test}]==] PROPERTIES \${${TEST_PROPERTIES_VARIABLE}}${cost})\n")
endforeach()
file(WRITE "${TEST_FILE}" "${script}")
