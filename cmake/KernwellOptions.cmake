# Compiler flags shared by every target.

# Precompiled headers shorten the test configurations' builds; elsewhere every file is compiled
# on its own, so that an include it lacks shows.
option(KERNWELL_PCH "Precompile the headers most files include (standard library, foundation, GoogleTest)" OFF)

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(launcher ${CCACHE_PROGRAM})
  if(KERNWELL_PCH)
    # ccache reuses the results of files compiled with a precompiled header only when told
    # that the header's time stamps and predefined macros may differ between builds.
    set(launcher ${CMAKE_COMMAND} -E env
        CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
        ${CCACHE_PROGRAM})
  endif()
  set(CMAKE_C_COMPILER_LAUNCHER ${launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${launcher})
endif()

add_compile_options(-Wall -Wextra)
# Members that say which lock guards them (platform/foundation/Mutex.h) are checked by clang.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_compile_options(-Wthread-safety -Werror=thread-safety)
endif()
# Programs that say POSITION_INDEPENDENT_CODE OFF are linked -no-pie (the test programs).
include(CheckPIESupported)
check_pie_supported()
# Frames are walked by frame pointer when a crash record is written.
add_compile_options(-fno-omit-frame-pointer -mno-omit-leaf-frame-pointer)
# A 16-byte GNU build-id identifies each loaded image in crash records.
add_link_options(-Wl,--build-id=md5)
# The linker the compiler drives (-fuse-ld): the test presets take lld, which links the large
# sanitized test programs several times faster than the default.
set(KERNWELL_LINKER "" CACHE STRING "Linker for -fuse-ld (lld, gold); empty for the compiler's default")
if(KERNWELL_LINKER)
  add_link_options(-fuse-ld=${KERNWELL_LINKER})
endif()

if(KERNWELL_SANITIZE AND KERNWELL_TSAN)
  message(FATAL_ERROR "KERNWELL_SANITIZE and KERNWELL_TSAN cannot be combined")
endif()

set(KERNWELL_SANITIZER_FLAGS "")
if(KERNWELL_SANITIZE)
  set(KERNWELL_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined)
elseif(KERNWELL_TSAN)
  set(KERNWELL_SANITIZER_FLAGS -fsanitize=thread)
endif()
add_compile_options(${KERNWELL_SANITIZER_FLAGS})
add_link_options(${KERNWELL_SANITIZER_FLAGS})
# Our copies of inline library code (shared_ptr's release, for one) stay private to our
# programs: exported, they would be bound by the web engine's own libraries in place of
# theirs, and the sanitized copies would then check objects the engine made.
add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-fvisibility-inlines-hidden>)

if(KERNWELL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "KERNWELL_FUZZ needs clang (CC=clang CXX=clang++)")
  endif()
  # Coverage for libFuzzer everywhere; only fuzz targets link its main.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
