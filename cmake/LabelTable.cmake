# cmake -DINPUT=<text file> -DOUTPUT=<source> -DNAMESPACE=<ns> -DTABLE=<name> -P LabelTable.cmake
# Writes a source that defines `const std::vector<std::string> <ns>::<name>` holding the lines
# of the text file in order; lines beginning with # are left out. The texts are a plain array the
# vector is made from: a braced list of a thousand strings takes minutes to compile with the
# sanitizers' instrumentation.
file(STRINGS "${INPUT}" lines ENCODING UTF-8)
set(body "")
foreach(line IN LISTS lines)
  if(line MATCHES "^#")
    continue()
  endif()
  string(REPLACE "\\" "\\\\" line "${line}")
  string(REPLACE "\"" "\\\"" line "${line}")
  string(APPEND body "    \"${line}\",\n")
endforeach()
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${INPUT} at build time; edit that file instead.\n"
  "#include <iterator>\n#include <string>\n#include <vector>\n\n"
  "namespace ${NAMESPACE} {\n"
  "namespace {\n"
  "const char* const kTexts[] = {\n${body}};\n"
  "}  // namespace\n\n"
  "extern const std::vector<std::string> ${TABLE};\n"
  "const std::vector<std::string> ${TABLE}(std::begin(kTexts), std::end(kTexts));\n"
  "}  // namespace ${NAMESPACE}\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
