# Generates the upload file's message code from durodezazar.proto with protoc-c and adds it
# to the crash reporter library. Included by crashreporter/CMakeLists.txt right after the
# library is declared, so every target built from the library's sources gets it too.
set(durodezazar_proto ${CMAKE_CURRENT_LIST_DIR}/durodezazar.proto)
set(durodezazar_out ${PROJECT_BINARY_DIR}/generated/crashreporter/proto)
set(durodezazar_sources ${durodezazar_out}/durodezazar.pb-c.c ${durodezazar_out}/durodezazar.pb-c.h)
file(MAKE_DIRECTORY ${durodezazar_out})
add_custom_command(
  OUTPUT ${durodezazar_sources}
  COMMAND ${PROTOC_C} --proto_path=${PROJECT_SOURCE_DIR} --c_out=${PROJECT_BINARY_DIR}/generated
          ${durodezazar_proto}
  DEPENDS ${durodezazar_proto}
  COMMENT "protoc-c durodezazar.proto"
  VERBATIM)
target_sources(crashreporter PRIVATE ${durodezazar_sources})
target_link_libraries(crashreporter PUBLIC PkgConfig::PROTOBUF_C)
