# Writes OUT, a C++ source with the bytes of the font files REGULAR, BOLD and MONO as arrays
# (declared in src/ui/embedded_fonts.hpp).
include(${CMAKE_CURRENT_LIST_DIR}/embed_bytes.cmake)

set(body "// Generated from the installed font files; not part of the sources.\n")
embed(kelmora_font_regular ${REGULAR})
embed(kelmora_font_bold ${BOLD})
embed(kelmora_font_mono ${MONO})
file(WRITE ${OUT} "${body}")
