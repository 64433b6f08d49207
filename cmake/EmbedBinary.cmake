# cmake -DIN=<file> -DOUT=<file.cpp> -DNAME=<identifier> -DHEADER=<include> -P EmbedBinary.cmake
# Writes one file's bytes as a read-only array NAME##Data with its length
# NAME##Size in namespace vesk_uv::ui. An empty IN gives an empty array.
if(IN AND EXISTS "${IN}")
  file(READ "${IN}" _hex HEX)
else()
  set(_hex "")
endif()
string(LENGTH "${_hex}" _hexlen)
math(EXPR _len "${_hexlen} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
# Sixteen bytes a line keeps the file readable for tools.
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n" _bytes "${_bytes}")
if(_len EQUAL 0)
  set(_bytes "0x00")
endif()
file(WRITE "${OUT}.tmp" "// Generated when the program is built from ${IN}.\n#include \"${HEADER}\"\n\nnamespace vesk_uv::ui {\n\nalignas(4) const unsigned char ${NAME}Data[] = {\n${_bytes}};\nconst unsigned int ${NAME}Size = ${_len}u;\n\n}  // namespace vesk_uv::ui\n")
file(RENAME "${OUT}.tmp" "${OUT}")
