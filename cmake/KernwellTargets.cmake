# Helpers that give every subsystem the same shape:
#   <dir>/            sources of the library (every .cpp below it, except tests/, benchmarks/, fuzz/)
#   <dir>/tests/      GoogleTest sources, one test executable
#   <dir>/benchmarks/ Google Benchmark sources, one executable per file
#   <dir>/fuzz/       libFuzzer targets, one executable per file

# kernwell_add_library(<name> [DEPS <targets>...])
function(kernwell_add_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  list(FILTER sources EXCLUDE REGEX "/(tests|benchmarks|fuzz|tools|testing)/")
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# kernwell_add_tests(<library> [DEPS <targets>...])
# Each test case runs in its own process under ctest, so process-wide singletons start fresh.
function(kernwell_add_tests library)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  if(NOT KERNWELL_TESTS)
    return()
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(NOT sources)
    return()
  endif()
  set(exe ${library}_tests)
  add_executable(${exe} ${sources})
  target_link_libraries(${exe} PRIVATE ${library} kernwell_testing ${ARG_DEPS} GTest::gmock GTest::gtest)
  gtest_discover_tests(${exe}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 120 ENVIRONMENT "KERNWELL_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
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
    target_link_libraries(${stem} PRIVATE ${library} kernwell_testing ${ARG_DEPS} benchmark::benchmark)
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
    target_link_libraries(${stem} PRIVATE ${library} ${ARG_DEPS})
    target_link_options(${stem} PRIVATE -fsanitize=fuzzer)
    target_compile_options(${stem} PRIVATE -fsanitize=fuzzer)
    set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/${stem})
    set(work ${CMAKE_CURRENT_BINARY_DIR}/fuzz-work/${stem})
    add_test(NAME fuzz.${stem}
      COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1
              ${PROJECT_SOURCE_DIR}/scripts/run-fuzzer.sh $<TARGET_FILE:${stem}> ${corpus} ${work})
    set_tests_properties(fuzz.${stem} PROPERTIES TIMEOUT 300 LABELS fuzz)
  endforeach()
endfunction()

# kernwell_embed_text(<target> <namespace> <file>...)
# Builds each text file into a generated header "<dir>/<file>.h" (under the build's generated/
# folder, mirroring the source tree) declaring `k<Stem>` in <namespace>.
function(kernwell_embed_text target namespace)
  foreach(input ${ARGN})
    get_filename_component(absolute ${input} ABSOLUTE)
    get_filename_component(stem ${input} NAME_WE)
    file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${absolute})
    set(output ${PROJECT_BINARY_DIR}/generated/${relative}.h)
    add_custom_command(OUTPUT ${output}
      COMMAND ${CMAKE_COMMAND} -DINPUT=${absolute} -DOUTPUT=${output} -DNAME=k${stem}
              -DNAMESPACE=${namespace} -P ${PROJECT_SOURCE_DIR}/cmake/EmbedText.cmake
      DEPENDS ${absolute} ${PROJECT_SOURCE_DIR}/cmake/EmbedText.cmake
      COMMENT "Embedding ${relative}")
    target_sources(${target} PRIVATE ${output})
  endforeach()
endfunction()
