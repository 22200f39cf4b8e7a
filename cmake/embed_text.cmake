# Writes a C++ source that defines `shell::<SYMBOL>` as the text of INPUT.
# Usage: cmake -DINPUT=... -DOUTPUT=... -DSYMBOL=... [-DCONFIGURE=ON -D<VAR>=...] -P embed_text.cmake
file(READ "${INPUT}" text)
if(CONFIGURE)
  string(CONFIGURE "${text}" text)
endif()
set(delimiter "velmiran_embed")
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${INPUT}. Do not edit.\n#include <string_view>\n\nnamespace shell {\n"
  "extern const std::string_view ${SYMBOL};\n"
  "const std::string_view ${SYMBOL} = R\"${delimiter}(${text})${delimiter}\";\n}  // namespace shell\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
