# The program's icon, drawn once as packaging/kelmora.svg and rendered at build time with
# rsvg-convert: PNGs for the Linux window (embedded) and the desktop's icon theme, and on Windows
# the .ico that kelmora.exe carries (made with icotool).
set(KELMORA_ICON_SVG ${PROJECT_SOURCE_DIR}/packaging/kelmora.svg)
set(KELMORA_ICON_DIR ${CMAKE_BINARY_DIR}/icon)
set(KELMORA_ICON_SIZES 16 32 48 128 256)
# The window's own icon, for the title bar, the task bar and the window switcher.
set(KELMORA_WINDOW_ICON_SIZES 16 32 48 128)

find_program(KELMORA_RSVG_CONVERT rsvg-convert)
if(NOT KELMORA_RSVG_CONVERT)
  message(FATAL_ERROR "rsvg-convert is missing: run scripts/setup.sh run")
endif()

file(MAKE_DIRECTORY ${KELMORA_ICON_DIR})
set(icon_files)
foreach(size ${KELMORA_ICON_SIZES})
  set(png ${KELMORA_ICON_DIR}/kelmora-${size}.png)
  add_custom_command(OUTPUT ${png}
                     COMMAND ${KELMORA_RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${KELMORA_ICON_SVG}
                     DEPENDS ${KELMORA_ICON_SVG} COMMENT "Rendering the icon at ${size} pixels")
  list(APPEND icon_files ${png})
endforeach()

if(WIN32)
  find_program(KELMORA_ICOTOOL icotool)
  if(NOT KELMORA_ICOTOOL)
    message(FATAL_ERROR "icotool is missing: run scripts/setup.sh test")
  endif()
  # The largest size stays PNG inside the .ico, as Windows reads it; the small ones are bitmaps.
  set(KELMORA_ICON_ICO ${KELMORA_ICON_DIR}/kelmora.ico)
  add_custom_command(OUTPUT ${KELMORA_ICON_ICO}
                     COMMAND ${KELMORA_ICOTOOL} -c -o ${KELMORA_ICON_ICO} kelmora-16.png kelmora-32.png
                             kelmora-48.png --raw=kelmora-256.png
                     WORKING_DIRECTORY ${KELMORA_ICON_DIR}
                     DEPENDS ${icon_files} COMMENT "Making the Windows icon")
  list(APPEND icon_files ${KELMORA_ICON_ICO})
else()
  set(embedded_icon ${CMAKE_BINARY_DIR}/embedded_icon.cpp)
  set(window_icon_files)
  foreach(size ${KELMORA_WINDOW_ICON_SIZES})
    list(APPEND window_icon_files ${KELMORA_ICON_DIR}/kelmora-${size}.png)
  endforeach()
  add_custom_command(OUTPUT ${embedded_icon}
                     COMMAND ${CMAKE_COMMAND} "-DSIZES=${KELMORA_WINDOW_ICON_SIZES}" -DDIR=${KELMORA_ICON_DIR}
                             -DOUT=${embedded_icon} -P ${PROJECT_SOURCE_DIR}/cmake/embed_icon.cmake
                     DEPENDS ${window_icon_files} ${PROJECT_SOURCE_DIR}/cmake/embed_icon.cmake
                             ${PROJECT_SOURCE_DIR}/cmake/embed_bytes.cmake
                     VERBATIM COMMENT "Embedding the window's icon")
  add_library(kelmora_icon STATIC ${embedded_icon})
  # Its own declarations only; the window library includes them as platform/glfw/embedded_icon.hpp.
  target_include_directories(kelmora_icon PRIVATE ${PROJECT_SOURCE_DIR}/src/platform/glfw)
endif()

# Every rendering, for the package and the Windows resource.
add_custom_target(kelmora_icon_files ALL DEPENDS ${icon_files})
