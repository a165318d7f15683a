# Turns a TrueType file into a C++ source holding its bytes:
#   cmake -DINPUT=font.ttf -DOUTPUT=font.cpp -DSYMBOL=name -P EmbedFont.cmake
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){24})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
  "// Generated at build time from ${INPUT}; do not edit.\n"
  "#include <cstdint>\n"
  "extern const uint8_t ${SYMBOL}[] = {\n${bytes}\n};\n"
  "extern const int32_t ${SYMBOL}Size = ${size};\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
