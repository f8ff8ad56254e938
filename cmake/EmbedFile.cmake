# Writes the bytes of INPUT as a C++ array into OUTPUT (run at build time by embed_files).
get_filename_component(stem ${INPUT} NAME_WE)
string(REGEX REPLACE "[^A-Za-z0-9]+" ";" parts "${stem}")
set(symbol "Embedded")
foreach(part IN LISTS parts)
  string(SUBSTRING ${part} 0 1 first)
  string(SUBSTRING ${part} 1 -1 rest)
  string(TOUPPER ${first} first)
  string(APPEND symbol ${first}${rest})
endforeach()
file(READ ${INPUT} hex HEX)
file(SIZE ${INPUT} size)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){24})" "\\1\n" bytes "${bytes}")
file(WRITE ${OUTPUT} "// Generated from ${INPUT}; do not edit.\n#include <cstddef>\n"
  "extern const unsigned char ${symbol}[] = {\n${bytes}0x00};\n"
  "extern const std::size_t ${symbol}Size = ${size};\n")
