# embed(NAME PATH) appends to `body` the C++ definition of the array NAME holding the bytes of
# the file PATH, and of NAME_size; for the scripts that embed files at build time.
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
