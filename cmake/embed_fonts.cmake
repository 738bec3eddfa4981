# Writes OUT, a C++ source with the bytes of the font files REGULAR, BOLD and MONO as arrays
# (declared in src/ui/embedded_fonts.hpp).
function(embed name path)
  file(READ ${path} hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
  string(APPEND body "extern const unsigned char ${name}[${size}];\n"
         "const unsigned char ${name}[${size}] = {\n${bytes}\n};\n"
         "extern const unsigned long ${name}_size;\nconst unsigned long ${name}_size = ${size};\n")
  set(body "${body}" PARENT_SCOPE)
endfunction()

set(body "// Generated from the installed font files; not part of the sources.\n")
embed(kelmora_font_regular ${REGULAR})
embed(kelmora_font_bold ${BOLD})
embed(kelmora_font_mono ${MONO})
file(WRITE ${OUT} "${body}")
