# Checks the finished kelmora.exe: GUI subsystem, the application manifest, the version and icon
# resources, that a text mode started by another program still reports its lines and exit code,
# and that --help and --version print. Run by ctest:
#   cmake -DEXE=... -DTOOL_PREFIX=... -DWINE=... -DWINEPREFIX=... -DVERSION=... -P this file
cmake_minimum_required(VERSION 3.25)

function(expect_in text what pattern)
  string(REGEX MATCH "${pattern}" found "${text}")
  if(NOT found)
    message(FATAL_ERROR "${what}: no match for '${pattern}' in:\n${text}")
  endif()
endfunction()

execute_process(COMMAND ${TOOL_PREFIX}-objdump -p ${EXE} OUTPUT_VARIABLE headers COMMAND_ERROR_IS_FATAL ANY)
expect_in("${headers}" "PE header" "Subsystem[ \t]+00000002[ \t]+\\(Windows GUI\\)")

# windres reads the resources back out of the executable as resource-script text.
execute_process(COMMAND ${TOOL_PREFIX}-windres -i ${EXE} -O rc OUTPUT_VARIABLE resources COMMAND_ERROR_IS_FATAL ANY)
string(REPLACE "." ", " version_numbers "${VERSION}.0")
expect_in("${resources}" "version" "FILEVERSION ${version_numbers}")
expect_in("${resources}" "version" "PRODUCTVERSION ${version_numbers}")
foreach(value "FileDescription\", \"Kelmora" "ProductName\", \"Kelmora" "FileVersion\", \"${VERSION}.0"
              "ProductVersion\", \"${VERSION}.0")
  expect_in("${resources}" "version strings" "VALUE \"${value}\"")
endforeach()

# The icon: one group (the resource number the window class loads) of the four rendered sizes.
expect_in("${resources}" "icon" "\n1 14 /\\* RT_GROUP_ICON \\*/")
expect_in("${resources}" "icon" "\n4 3 /\\* RT_ICON \\*/")

# The manifest is stored as raw bytes; windres prints them as strings with doubled quotes.
string(REPLACE "\"\"" "\"" manifest "${resources}")
expect_in("${manifest}" "manifest" "level=\"requireAdministrator\" uiAccess=\"false\"")
expect_in("${manifest}" "manifest" ">PerMonitorV2<")
expect_in("${manifest}" "manifest" "supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"")
expect_in("${manifest}" "manifest" "name=\"Kelmora\" version=\"${VERSION}.0\"")

# A failing text mode run with its output captured, as from a script: message and exit code 1.
set(ENV{WINEDEBUG} -all)
set(ENV{WINEPREFIX} ${WINEPREFIX})
set(ENV{WINEDLLOVERRIDES} mscoree,mshtml=)
execute_process(COMMAND ${WINE} ${EXE} --report no-such-dump.bin
                RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT code EQUAL 1)
  message(FATAL_ERROR "kelmora.exe --report of a missing file exited with '${code}', not 1\n${out}${err}")
endif()
expect_in("${err}" "--report error line" "no-such-dump\\.bin")

# Standard output keeps bare line feeds, so a plan document saved from it matches its hash.
# Captured to a file: a captured variable would have its carriage returns taken out.
set(output_file ${WINEPREFIX}-self-test.txt)
execute_process(COMMAND ${WINE} ${EXE} --self-test RESULT_VARIABLE code OUTPUT_FILE ${output_file} ERROR_VARIABLE err)
file(READ ${output_file} out)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "kelmora.exe --self-test exited with '${code}'\n${out}${err}")
endif()
expect_in("${out}" "--self-test output" "PASS")
file(READ ${output_file} bytes HEX)
string(REGEX MATCH "^(..)*0d" carriage_return "${bytes}")
if(carriage_return)
  message(FATAL_ERROR "kelmora.exe --self-test wrote a carriage return on standard output")
endif()

# --help and --version print and exit 0, their lines reaching whoever started the program.
execute_process(COMMAND ${WINE} ${EXE} --version RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT code EQUAL 0 OR NOT out STREQUAL "kelmora ${VERSION}\n")
  message(FATAL_ERROR "kelmora.exe --version exited with '${code}' and printed '${out}'\n${err}")
endif()
execute_process(COMMAND ${WINE} ${EXE} --help RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "kelmora.exe --help exited with '${code}'\n${out}${err}")
endif()
expect_in("${out}" "--help output" "^Usage: kelmora ")
expect_in("${out}" "--help output" "\n  kelmora --version ")
