# Turns the file IN into a C++ source OUT that defines marquee::embedded::SYMBOL, a byte array,
# and SYMBOL_size.
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR bytes "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," array "${hex}")
file(WRITE ${OUT} "// Generated from ${IN} at build time; do not edit.\n#include <cstddef>\n#include <cstdint>\n\nnamespace marquee::embedded {\nextern const std::uint8_t ${SYMBOL}[${bytes}] = {${array}};\nextern const std::size_t ${SYMBOL}_size = ${bytes};\n}  // namespace marquee::embedded\n")
