# Script mode: writes INPUT as a C++ header declaring the constant NAME in namespace NAMESPACE,
# so text files (page scripts) are built into the program instead of written in C++ strings.
#   cmake -DINPUT=file -DOUTPUT=header -DNAME=kName -DNAMESPACE=ns -P EmbedText.cmake
file(READ "${INPUT}" content HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${content}")
get_filename_component(source "${INPUT}" NAME)
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${source} by cmake/EmbedText.cmake; edit the source file.\n"
  "#pragma once\n\nnamespace ${NAMESPACE} {\n\n"
  "inline constexpr char ${NAME}[] = {${bytes}0x00};\n\n}  // namespace ${NAMESPACE}\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
