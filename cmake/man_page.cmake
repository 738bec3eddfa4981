# Writes OUT, the manual page kelmora.1, from TEXT, the usage text --help prints, and VERSION:
#   cmake -DTEXT=src/cli/usage.txt -DVERSION=1.0.1 -DOUT=kelmora.1 -P man_page.cmake
# The text's own layout makes the page: its first line ("Usage: ...") the synopsis, its second
# the name line and the description, a "Heading:" line a section, a "  term  text" line (two
# spaces or more between) a tagged paragraph, and any other indented line running text, filled
# into the paragraph before. Indentation is dropped (roff would keep it and break the line
# there); only a line that starts another option (a "-" after a line that ends without a comma)
# starts a line of its own.
cmake_minimum_required(VERSION 3.25)

# Plain text to roff: backslashes and hyphens escaped, no line taken for a request.
function(roff out_variable line)
  string(REPLACE "\\" "\\e" line "${line}")
  string(REPLACE "-" "\\-" line "${line}")
  if(line MATCHES "^[.']")
    set(line "\\&${line}")
  endif()
  set(${out_variable} "${line}" PARENT_SCOPE)
endfunction()

file(READ ${TEXT} text)
# Semicolons would split the list of lines; they come back when the page is written.
string(REPLACE ";" "<semicolon>" text "${text}")
string(REPLACE "\n" ";" lines "${text}")
list(POP_FRONT lines usage summary)
if(NOT usage MATCHES "^Usage: kelmora (.*)$")
  message(FATAL_ERROR "${TEXT}: the first line is not \"Usage: kelmora ...\"")
endif()
roff(synopsis "${CMAKE_MATCH_1}")
roff(summary "${summary}")
# The name line's description starts in lower case, as in every other page.
string(SUBSTRING "${summary}" 0 1 first)
string(SUBSTRING "${summary}" 1 -1 rest)
string(TOLOWER "${first}" first)

string(CONCAT page ".TH KELMORA 1 \"\" \"kelmora ${VERSION}\" \"User Commands\"\n"
       ".SH NAME\nkelmora \\- ${first}${rest}\n.SH SYNOPSIS\n.B kelmora\n${synopsis}\n.SH DESCRIPTION\n${summary}\n")
foreach(line IN LISTS lines)
  if(line STREQUAL "")
    continue()
  elseif(line MATCHES "^([A-Z][A-Za-z ]*):$")
    string(TOUPPER "${CMAKE_MATCH_1}" heading)
    string(APPEND page ".SH ${heading}\n")
  elseif(line MATCHES "^  ([^ ]+( [^ ]+)*)  +(.+)$")
    roff(term "${CMAKE_MATCH_1}")
    roff(description "${CMAKE_MATCH_3}")
    string(APPEND page ".TP\n\\fB${term}\\fR\n${description}\n")
  elseif(line MATCHES "^  +([^ ].*)$")
    set(running "${CMAKE_MATCH_1}")
    if(running MATCHES "^-" AND NOT previous MATCHES ",$")
      string(APPEND page ".br\n")
    endif()
    roff(running "${running}")
    string(APPEND page "${running}\n")
  else()
    message(FATAL_ERROR "${TEXT}: a line outside the sections: ${line}")
  endif()
  set(previous "${line}")
endforeach()
string(REPLACE "<semicolon>" ";" page "${page}")
file(WRITE ${OUT} "${page}")
