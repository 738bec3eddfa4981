# The window's toolkit on Linux: Dear ImGui from the system package, its GLFW and OpenGL 3
# backends compiled from the sources the package ships among its examples (on Windows:
# cmake/windows.cmake); and, for both, the fonts the page uses embedded as byte arrays made
# from the installed TrueType files.
if(NOT WIN32)
find_package(PkgConfig REQUIRED)
pkg_check_modules(IMGUI REQUIRED IMPORTED_TARGET imgui)
find_package(glfw3 3.3 REQUIRED)
find_package(OpenGL REQUIRED)

add_library(kelmora_imgui INTERFACE)
# A system include: the toolkit's headers are held to its own warning level, not ours.
target_include_directories(kelmora_imgui SYSTEM INTERFACE ${IMGUI_INCLUDE_DIRS})
target_link_libraries(kelmora_imgui INTERFACE PkgConfig::IMGUI)

set(KELMORA_IMGUI_BACKENDS /usr/share/doc/libimgui-dev/examples/backends CACHE PATH
    "Folder of the Dear ImGui backend sources shipped by libimgui-dev")
add_library(kelmora_imgui_backends STATIC ${KELMORA_IMGUI_BACKENDS}/imgui_impl_glfw.cpp
                                          ${KELMORA_IMGUI_BACKENDS}/imgui_impl_opengl3.cpp)
# Not ours to fix: no warnings, and no sanitizers (the OpenGL loader indexes its function table
# through a union, which the bounds check reports).
target_compile_options(kelmora_imgui_backends PRIVATE -w -fno-sanitize=all)
target_include_directories(kelmora_imgui_backends SYSTEM PUBLIC ${IMGUI_INCLUDEDIR}/backends)
target_link_libraries(kelmora_imgui_backends PUBLIC kelmora_imgui glfw OpenGL::GL ${CMAKE_DL_LIBS})
endif()

# Regular and bold face of the page's text and one monospace face; glyf outlines only, so a
# build that rasterises with stb_truetype draws the same letters.
set(KELMORA_FONT_REGULAR /usr/share/fonts/truetype/noto/NotoSans-Regular.ttf CACHE FILEPATH "Body font")
set(KELMORA_FONT_BOLD /usr/share/fonts/truetype/noto/NotoSans-Bold.ttf CACHE FILEPATH "Strong font")
set(KELMORA_FONT_MONO /usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf CACHE FILEPATH "Monospace font")
set(embedded_fonts ${CMAKE_BINARY_DIR}/embedded_fonts.cpp)
add_custom_command(
  OUTPUT ${embedded_fonts}
  COMMAND ${CMAKE_COMMAND} -DOUT=${embedded_fonts} -DREGULAR=${KELMORA_FONT_REGULAR}
          -DBOLD=${KELMORA_FONT_BOLD} -DMONO=${KELMORA_FONT_MONO}
          -P ${PROJECT_SOURCE_DIR}/cmake/embed_fonts.cmake
  DEPENDS ${KELMORA_FONT_REGULAR} ${KELMORA_FONT_BOLD} ${KELMORA_FONT_MONO}
          ${PROJECT_SOURCE_DIR}/cmake/embed_fonts.cmake
  COMMENT "Embedding the window's fonts")
add_library(kelmora_fonts STATIC ${embedded_fonts})
