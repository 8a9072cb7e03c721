# Generates the upload file's message code from durodezazar.proto with protoc-c and adds it
# to the crash reporter library. Included by crashreporter/CMakeLists.txt right after the
# library is declared.
set(durodezazar_proto ${CMAKE_CURRENT_LIST_DIR}/durodezazar.proto)
set(durodezazar_root ${PROJECT_BINARY_DIR}/generated/crashreporter)
set(durodezazar_out ${durodezazar_root}/crashreporter/proto)
set(durodezazar_sources ${durodezazar_out}/durodezazar.pb-c.c ${durodezazar_out}/durodezazar.pb-c.h)
file(MAKE_DIRECTORY ${durodezazar_out})
add_custom_command(
  OUTPUT ${durodezazar_sources}
  COMMAND ${PROTOC_C} --proto_path=${PROJECT_SOURCE_DIR} --c_out=${durodezazar_root}
          ${durodezazar_proto}
  DEPENDS ${durodezazar_proto}
  COMMENT "protoc-c durodezazar.proto"
  VERBATIM)
target_sources(crashreporter PRIVATE ${durodezazar_sources})
target_include_directories(crashreporter PUBLIC ${durodezazar_root})
target_link_libraries(crashreporter PUBLIC PkgConfig::PROTOBUF_C)
