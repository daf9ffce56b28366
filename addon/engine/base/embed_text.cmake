# Writes a C++ file that returns the bytes of a data file from a function.
# cmake -DIN=file -DOUT=file.cpp -DFUNCTION=mrg::Name -P embed_text.cmake
file(READ ${IN} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
string(REGEX MATCH "^(.*)::([^:]+)$" _ ${FUNCTION})
set(ns ${CMAKE_MATCH_1})
set(fn ${CMAKE_MATCH_2})
file(WRITE ${OUT}.tmp "// Generated from ${IN}; do not edit.\n#include <string_view>\nnamespace ${ns} {\nnamespace {\nconst unsigned char kBytes[] = {\n${bytes}0};\n}  // namespace\nstd::string_view ${fn}() { return {reinterpret_cast<const char*>(kBytes), sizeof kBytes - 1}; }\n}  // namespace ${ns}\n")
file(RENAME ${OUT}.tmp ${OUT})
