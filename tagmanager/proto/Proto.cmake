# Generates the container resource format's message classes from tagmanager.proto with
# protoc's C++ generator (readers need extensions, kept unknown fields and IsInitialized) and
# adds them to the tag manager library. Included by tagmanager/CMakeLists.txt right after the
# library is declared.
set(tagmanager_proto ${CMAKE_CURRENT_LIST_DIR}/tagmanager.proto)
set(tagmanager_proto_root ${PROJECT_BINARY_DIR}/generated/tagmanager)
set(tagmanager_proto_out ${tagmanager_proto_root}/tagmanager/proto)
set(tagmanager_proto_sources ${tagmanager_proto_out}/tagmanager.pb.cc
    ${tagmanager_proto_out}/tagmanager.pb.h)
file(MAKE_DIRECTORY ${tagmanager_proto_out})
add_custom_command(
  OUTPUT ${tagmanager_proto_sources}
  COMMAND protobuf::protoc --proto_path=${PROJECT_SOURCE_DIR} --cpp_out=${tagmanager_proto_root}
          ${tagmanager_proto}
  DEPENDS ${tagmanager_proto} protobuf::protoc
  COMMENT "protoc tagmanager.proto"
  VERBATIM)
target_sources(tagmanager PRIVATE ${tagmanager_proto_sources})
# A system folder: the generated code is not ours to keep free of warnings.
target_include_directories(tagmanager SYSTEM PUBLIC ${tagmanager_proto_root})
target_link_libraries(tagmanager PUBLIC protobuf::libprotobuf)
