# --help's text and --version's line as a C++ source: kelmora_usage_source(OUT_VARIABLE TEXT_FILE)
# generates it at build time from the usage text file and the project's version, and names it
# in OUT_VARIABLE. Run as a script (cmake -DTEXT=... -DVERSION=... -DOUT=... -P usage.cmake) it
# writes the source.
if(CMAKE_SCRIPT_MODE_FILE)
  file(READ ${TEXT} text)
  file(WRITE ${OUT} "// Generated from the usage text and the project's version; not part of the sources.\n"
                    "#include \"cli/usage.hpp\"\n\nnamespace kelmora {\n\n"
                    "const std::string_view kUsageText = R\"kelmora_usage(${text})kelmora_usage\";\n"
                    "const std::string_view kVersionLine = \"kelmora ${VERSION}\";\n\n}  // namespace kelmora\n")
  return()
endif()

function(kelmora_usage_source out_variable text_file)
  set(source ${CMAKE_CURRENT_BINARY_DIR}/usage_text.cpp)
  add_custom_command(
    OUTPUT ${source}
    COMMAND ${CMAKE_COMMAND} -DTEXT=${text_file} -DVERSION=${PROJECT_VERSION} -DOUT=${source}
            -P ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
    DEPENDS ${text_file} ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
    COMMENT "Making the usage text")
  set(${out_variable} ${source} PARENT_SCOPE)
endfunction()
