# Writes OUT, a C++ source with the icon's PNG renderings of the sizes SIZES (from DIR/kelmora-{size}.png)
# as arrays, and the table of them declared in src/platform/glfw/embedded_icon.hpp.
include(${CMAKE_CURRENT_LIST_DIR}/embed_bytes.cmake)

set(body "// Generated from the icon's renderings; not part of the sources.\n#include \"embedded_icon.hpp\"\n\n")
set(table "")
list(LENGTH SIZES count)
foreach(size ${SIZES})
  embed(kelmora_icon_${size} ${DIR}/kelmora-${size}.png)
  string(APPEND table "    {kelmora_icon_${size}, kelmora_icon_${size}_size},\n")
endforeach()
string(APPEND body "\nconst EmbeddedPng kelmora_icon_pngs[${count}] = {\n${table}};\n"
       "const unsigned long kelmora_icon_png_count = ${count};\n")
file(WRITE ${OUT} "${body}")
