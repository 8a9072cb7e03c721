# Helpers that give every library the same shape:
#   <folder>/             sources of the library (every .cpp and .c below it, except tests/,
#                         benchmarks/, fuzz/, testing/ and folders that belong to another library)
#   <dir>/tests/          GoogleTest sources, one test executable
#   <dir>/benchmarks/     Google Benchmark sources, one executable per file
#   <dir>/fuzz/           libFuzzer targets, one executable per file
#
# Include surfaces. A library exports only its own folders, each under its path from the
# repository root, through a folder of symbolic links in the build tree
# (build/<preset>/include/<library>/platform/foundation -> platform/foundation). So
# `#include "platform/foundation/Value.h"` compiles exactly in code that links the library that
# owns that folder, and an include of a layer the code does not link fails to compile. Which
# library may use which is written down in cmake/layers.txt and checked by
# scripts/check-layers.py.

# kernwell_export_folders(<target> <PUBLIC|PRIVATE> <absolute folder>...)
function(kernwell_export_folders target scope)
  set(root ${PROJECT_BINARY_DIR}/include/${target})
  foreach(folder ${ARGN})
    file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${folder})
    get_filename_component(parent ${root}/${relative} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${folder} ${root}/${relative} SYMBOLIC)
  endforeach()
  target_include_directories(${target} ${scope} ${root})
endfunction()

# Headers that most of our C++ files include, parsed once per target instead of once per file
# (KERNWELL_PCH). Only what every library may see: the standard library and the foundation.
set(KERNWELL_PRECOMPILED_HEADERS <algorithm> <cstdint> <functional> <map> <memory> <mutex>
    <optional> <string> <string_view> <vector> <platform/foundation/Error.h>
    <platform/foundation/Value.h>)

# kernwell_precompile_headers(<target> [<header>...]): the common headers and these, for the
# target's C++ files.
function(kernwell_precompile_headers target)
  if(NOT KERNWELL_PCH)
    return()
  endif()
  foreach(header ${KERNWELL_PRECOMPILED_HEADERS} ${ARGN})
    # Inside the generator expression that keeps them from C files, ">" is spelled out.
    string(REPLACE ">" "$<ANGLE-R>" header "${header}")
    target_precompile_headers(${target} PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:${header}>")
  endforeach()
endfunction()

# kernwell_strip_options(<target> <regex> <property>...): drops the flags matching <regex> that the
# directory gave the target.
function(kernwell_strip_options target regex)
  foreach(property ${ARGN})
    get_target_property(options ${target} ${property})
    if(options)
      list(FILTER options EXCLUDE REGEX "${regex}")
      set_target_properties(${target} PROPERTIES ${property} "${options}")
    endif()
  endforeach()
endfunction()

# kernwell_strip_sanitizers(<target>): drops the sanitizer and fuzzing-coverage flags that the
# directory gave the target.
function(kernwell_strip_sanitizers target)
  kernwell_strip_options(${target} "sanitize" COMPILE_OPTIONS LINK_OPTIONS)
endfunction()

# kernwell_add_library(<name> [FOLDERS <folder>...] [EXCLUDE <folder>...] [DEPS <targets>...]
#                      [UNSANITIZED])
# FOLDERS are relative to the current source folder (default: the folder itself); sources
# below an EXCLUDE folder belong to another library. UNSANITIZED also builds <name>_nosan, the
# same library without sanitizers or fuzzing coverage, for programs that crash for real (the
# sanitizers' own signal handlers and allocator would stand between the crash reporter and the
# fault); its dependencies must offer the same.
function(kernwell_add_library name)
  cmake_parse_arguments(ARG "UNSANITIZED" "" "FOLDERS;EXCLUDE;DEPS" ${ARGN})
  if(NOT ARG_FOLDERS)
    set(ARG_FOLDERS .)
  endif()
  set(folders "")
  set(sources "")
  foreach(folder ${ARG_FOLDERS})
    get_filename_component(folder ${folder} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND folders ${folder})
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${folder}/*.cpp ${folder}/*.c)
    list(APPEND sources ${found})
  endforeach()
  list(FILTER sources EXCLUDE REGEX "/(tests|benchmarks|fuzz|testing)/")
  foreach(excluded ${ARG_EXCLUDE})
    get_filename_component(excluded ${excluded} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(FILTER sources EXCLUDE REGEX "^${excluded}/")
  endforeach()

  add_library(${name} STATIC ${sources})
  kernwell_export_folders(${name} PUBLIC ${folders})
  kernwell_precompile_headers(${name})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  set_property(TARGET ${name} PROPERTY KERNWELL_FOLDERS ${folders})

  if(ARG_UNSANITIZED AND (KERNWELL_SANITIZE OR KERNWELL_TSAN OR KERNWELL_FUZZ) AND KERNWELL_TESTS)
    set(twin ${name}_nosan)
    add_library(${twin} STATIC ${sources})
    kernwell_export_folders(${twin} PUBLIC ${folders})
    kernwell_precompile_headers(${twin})
    set(twin_deps "")
    foreach(dep ${ARG_DEPS})
      if(TARGET ${dep} AND TARGET ${dep}_nosan)
        list(APPEND twin_deps ${dep}_nosan)
      elseif(TARGET ${dep} AND dep MATCHES "^(platform_|crashreporter)")
        message(FATAL_ERROR "${name} is UNSANITIZED but its dependency ${dep} is not")
      else()
        list(APPEND twin_deps ${dep})
      endif()
    endforeach()
    target_link_libraries(${twin} PUBLIC ${twin_deps})
    kernwell_strip_sanitizers(${twin})
  endif()
endfunction()

# The include surface of a test, benchmark or fuzz program: its library's, plus its own
# folder's tests/ (shared test fixtures).
function(kernwell_program_includes program)
  kernwell_export_folders(${program} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
endfunction()

# kernwell_add_tests(<library> [NAME <program>] [DEPS <targets>...] [WEB_VIEWS])
# WEB_VIEWS: the program's tests show web pages; ctest runs only a few of those at once.
# The program is <library>_tests unless NAME says otherwise. ctest runs each suite in a process of
# its own (see cmake/KernwellSuiteTests.cmake), a WEB_VIEWS program's suites a few together; each
# test program also passes when run directly, all cases in one process (singletons have a test-only
# reset).
function(kernwell_add_tests library)
  cmake_parse_arguments(ARG "WEB_VIEWS" "NAME" "DEPS" ${ARGN})
  if(NOT KERNWELL_TESTS)
    return()
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(NOT sources)
    return()
  endif()
  set(exe ${library}_tests)
  if(ARG_NAME)
    set(exe ${ARG_NAME})
  endif()
  add_executable(${exe} ${sources})
  # The fuzzers' coverage counters serve only code a fuzz target runs; in the tests themselves
  # they about doubled the compile time of each file.
  kernwell_strip_options(${exe} "fuzzer-no-link" COMPILE_OPTIONS)
  target_compile_options(${exe} PRIVATE ${KERNWELL_TEST_PROGRAM_FLAGS})
  kernwell_program_includes(${exe})
  target_link_libraries(${exe} PRIVATE ${library} kernwell_testing ${ARG_DEPS} GTest::gmock GTest::gtest)
  # ctest starts the program once per test case. A position-independent program has the
  # loader patch every pointer in its data (the sanitizers' and coverage tables hold hundreds
  # of thousands) before main; one at a fixed address starts without that.
  set_target_properties(${exe} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  kernwell_precompile_headers(${exe} <gtest/gtest.h>)
  set(bounded)
  set(cases_per_process 0)
  set(first_cost 0)
  if(ARG_WEB_VIEWS)
    # One of the few slots for tests that start web processes (see the top CMakeLists.txt). They
    # start first: run last, they would leave the other jobs idle while they wait for slots.
    set(bounded RESOURCE_GROUPS "web_views:1")
    set(first_cost 100)
    # Each process starts the web engine's processes, which took as long as a few cases: suites
    # share a process up to about as many cases as the largest suite has, so that the slots'
    # last tests still end close together.
    set(cases_per_process ${KERNWELL_WEB_VIEW_CASES_PER_PROCESS})
  endif()
  # Generous enough for the kill-at-every-step tests, which flush to disk hundreds of times
  # and crawl when the disk is shared with parallel builds; a hang still ends well inside CI.
  # ThreadSanitizer runs the same code several times slower, and its test programs start slower.
  set(timeout 300)
  set(discovery_timeout 60)
  if(KERNWELL_TSAN)
    set(timeout 600)
    set(discovery_timeout 300)
  endif()
  if(ARG_WEB_VIEWS)
    # A web-view process runs several suites: on a machine loaded by other builds, the app's
    # start-up and crash suites together took 575 s.
    math(EXPR timeout "${timeout} * 2")
  endif()
  kernwell_register_suites(${exe} ${discovery_timeout} ${cases_per_process} ${first_cost}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} TIMEOUT ${timeout}
    ENVIRONMENT "KERNWELL_SOURCE_DIR=${PROJECT_SOURCE_DIR}" ${bounded})
endfunction()

# kernwell_register_suites(<program> <discovery timeout> <cases per process> <first cost>
#                          <test property>...):
# once the program is built, its suites become ctest tests with these properties, whole suites
# packed into one test up to <cases per process> cases (0: one test per suite). A <first cost>
# above 0 makes ctest start the program's tests before all others, the longest first by the
# times kept in scripts/test-costs.txt.
function(kernwell_register_suites exe discovery_timeout cases_per_process first_cost)
  set(tests_file ${CMAKE_CURRENT_BINARY_DIR}/${exe}_suites.cmake)
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${exe}_include.cmake)
  add_custom_command(TARGET ${exe} POST_BUILD
    BYPRODUCTS ${tests_file}
    COMMAND ${CMAKE_COMMAND} -D TEST_EXECUTABLE=$<TARGET_FILE:${exe}> -D TEST_FILE=${tests_file}
            -D DISCOVERY_TIMEOUT=${discovery_timeout} -D TEST_PROPERTIES_VARIABLE=${exe}_properties
            -D CASES_PER_PROCESS=${cases_per_process} -D FIRST_COST=${first_cost}
            -D KEPT_TIMES=${PROJECT_SOURCE_DIR}/scripts/test-costs.txt
            -P ${PROJECT_SOURCE_DIR}/cmake/KernwellSuiteTests.cmake
    VERBATIM)
  # ctest reads the properties from here, so the listing step need not quote them.
  set(properties "")
  foreach(property ${ARGN})
    string(APPEND properties " [==[${property}]==]")
  endforeach()
  file(WRITE ${include_file}
    "set(${exe}_properties${properties})\n"
    "if(EXISTS [==[${tests_file}]==])\n"
    "  include([==[${tests_file}]==])\n"
    "else()\n"
    "  add_test(${exe}_NOT_BUILT ${exe}_NOT_BUILT)\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()

# kernwell_add_benchmarks(<library> [DEPS <targets>...])
function(kernwell_add_benchmarks library)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  if(NOT KERNWELL_BENCHMARKS)
    return()
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/benchmarks/*.cpp)
  foreach(source ${sources})
    get_filename_component(stem ${source} NAME_WE)
    add_executable(${stem} ${source})
    kernwell_program_includes(${stem})
    target_link_libraries(${stem} PRIVATE ${library} kernwell_testing ${ARG_DEPS} benchmark::benchmark)
    # Fixtures are found in the source tree the program was built from, from any working
    # folder; KERNWELL_SOURCE_DIR names another tree.
    target_compile_definitions(${stem} PRIVATE KERNWELL_BENCHMARK_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    set_property(GLOBAL APPEND PROPERTY KERNWELL_BENCHMARK_TARGETS ${stem})
  endforeach()
endfunction()

# kernwell_add_fuzzers(<library> [DEPS <targets>...])
# Each target runs briefly under ctest, seeded from <dir>/fuzz/corpus/<stem>/ when it exists.
function(kernwell_add_fuzzers library)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  if(NOT KERNWELL_FUZZ)
    return()
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/*.cpp)
  foreach(source ${sources})
    get_filename_component(stem ${source} NAME_WE)
    add_executable(${stem} ${source})
    kernwell_program_includes(${stem})
    target_link_libraries(${stem} PRIVATE ${library} ${ARG_DEPS})
    target_link_options(${stem} PRIVATE -fsanitize=fuzzer)
    target_compile_options(${stem} PRIVATE -fsanitize=fuzzer)
    set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/${stem})
    set(work ${CMAKE_CURRENT_BINARY_DIR}/fuzz-work/${stem})
    add_test(NAME fuzz.${stem}
      COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1
              ${PROJECT_SOURCE_DIR}/scripts/run-fuzzer.sh $<TARGET_FILE:${stem}> ${corpus} ${work})
    set_tests_properties(fuzz.${stem} PROPERTIES TIMEOUT 300 LABELS fuzz)
    set_property(GLOBAL APPEND PROPERTY KERNWELL_FUZZ_TARGETS ${stem})
  endforeach()
endfunction()

# kernwell_add_test_programs_target(): `test_programs` builds everything the default build does
# except the fuzz targets: the tests, the programs and libraries they run, and the application.
# The test command builds it first and the fuzz targets beside the tests, which leave processors
# idle while they wait on web pages.
function(kernwell_add_test_programs_target)
  kernwell_directory_targets(${PROJECT_SOURCE_DIR} targets)
  get_property(fuzz_targets GLOBAL PROPERTY KERNWELL_FUZZ_TARGETS)
  set(wanted "")
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    get_target_property(excluded ${target} EXCLUDE_FROM_ALL)
    if(target IN_LIST fuzz_targets OR excluded OR type STREQUAL "INTERFACE_LIBRARY"
       OR type STREQUAL "UTILITY")
      continue()
    endif()
    list(APPEND wanted ${target})
  endforeach()
  add_custom_target(test_programs)
  if(wanted)
    add_dependencies(test_programs ${wanted})
  endif()
endfunction()

# kernwell_directory_targets(<dir> <out>): the targets made in <dir> and the folders below it.
function(kernwell_directory_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirectories DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory ${subdirectories})
    kernwell_directory_targets(${subdirectory} below)
    list(APPEND targets ${below})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# kernwell_embed_text(<target> <namespace> <file>...)
# Builds each text file (page scripts, suppression lists) into a generated header
# "<dir>/<file>.h" declaring `k<Stem>` in <namespace>, which only <target> sees (its
# generated folder mirrors the source tree), so no such text is written in C++ strings.
function(kernwell_embed_text target namespace)
  set(root ${PROJECT_BINARY_DIR}/generated/${target})
  target_include_directories(${target} PRIVATE ${root})
  foreach(input ${ARGN})
    get_filename_component(absolute ${input} ABSOLUTE)
    get_filename_component(stem ${input} NAME_WE)
    file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${absolute})
    set(output ${root}/${relative}.h)
    add_custom_command(OUTPUT ${output}
      COMMAND ${CMAKE_COMMAND} -DINPUT=${absolute} -DOUTPUT=${output} -DNAME=k${stem}
              -DNAMESPACE=${namespace} -P ${PROJECT_SOURCE_DIR}/cmake/EmbedText.cmake
      DEPENDS ${absolute} ${PROJECT_SOURCE_DIR}/cmake/EmbedText.cmake
      COMMENT "Embedding ${relative}")
    target_sources(${target} PRIVATE ${output})
  endforeach()
endfunction()
