# The Windows build (cross-compiled with cmake/mingw-w64-x86_64.cmake) uses the same Debian
# packages as the Linux build: the header-only libraries through a build-tree folder of links
# to just their headers, because the host's /usr/include must never be on a Windows include
# path, GoogleTest built from its Debian sources, and Dear ImGui built from Debian's source
# package of the version libimgui-dev has.
set(KELMORA_HOST_HEADERS /usr/include)
set(KELMORA_HEADER_LINKS ${CMAKE_BINARY_DIR}/host-headers)
set(KELMORA_GOOGLETEST_SOURCE /usr/src/googletest/googletest)

file(MAKE_DIRECTORY ${KELMORA_HEADER_LINKS})
foreach(library fmt nlohmann stb)
  if(NOT EXISTS ${KELMORA_HOST_HEADERS}/${library})
    message(FATAL_ERROR "${KELMORA_HOST_HEADERS}/${library} is missing: run scripts/setup.sh test")
  endif()
  file(CREATE_LINK ${KELMORA_HOST_HEADERS}/${library} ${KELMORA_HEADER_LINKS}/${library} SYMBOLIC)
endforeach()

add_library(kelmora_fmt INTERFACE)
target_include_directories(kelmora_fmt SYSTEM INTERFACE ${KELMORA_HEADER_LINKS})
target_compile_definitions(kelmora_fmt INTERFACE FMT_HEADER_ONLY=1)
add_library(fmt::fmt ALIAS kelmora_fmt)

add_library(kelmora_nlohmann_json INTERFACE)
target_include_directories(kelmora_nlohmann_json SYSTEM INTERFACE ${KELMORA_HEADER_LINKS})
add_library(nlohmann_json::nlohmann_json ALIAS kelmora_nlohmann_json)

# windows.h without the old winsock and the min/max macros, which clash with the C++ library.
add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX)

set(KELMORA_CRYPTO_LIBS bcrypt)
# Adapter list, registry, administrator flag, the system random source.
set(KELMORA_WINDOWS_LIBS iphlpapi advapi32 shell32 bcrypt)

# Windows programs (the tests, the self-test) run under Wine, quietly, in a throwaway prefix
# inside the build folder so that nothing of the user's own Wine setup is touched or needed.
find_program(KELMORA_WINE NAMES wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(KELMORA_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_COMMAND} -E env WINEDEBUG=-all
      WINEPREFIX=${CMAKE_BINARY_DIR}/wine-prefix WINEDLLOVERRIDES=mscoree,mshtml= ${KELMORA_WINE})
endif()

# GoogleTest from source with the cross compiler; its own warnings are not ours to fail on.
function(kelmora_add_googletest)
  add_subdirectory(${KELMORA_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  target_compile_options(gtest PRIVATE -w)
  target_compile_options(gtest_main PRIVATE -w)
endfunction()

enable_language(RC)

# kelmora.exe: a windowed program without a console of its own, carrying its manifest, icon and
# version resource; the text modes borrow the console of whoever started them. The version in
# the resources is the project's, four numbers as Windows writes it.
function(kelmora_windows_executable target)
  set(resources ${PROJECT_SOURCE_DIR}/src/resources)
  set(generated ${CMAKE_BINARY_DIR}/resources)
  set(KELMORA_FILE_VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0)
  configure_file(${resources}/kelmora.manifest ${generated}/kelmora.manifest @ONLY)
  file(CONFIGURE OUTPUT ${generated}/kelmora_version.h CONTENT
       "#define KELMORA_VERSION_NUMBERS ${PROJECT_VERSION_MAJOR}, ${PROJECT_VERSION_MINOR}, ${PROJECT_VERSION_PATCH}, 0\n#define KELMORA_VERSION_TEXT \"${KELMORA_FILE_VERSION}\"\n")
  target_sources(${target} PRIVATE ${resources}/kelmora.rc)
  set_source_files_properties(${resources}/kelmora.rc PROPERTIES
    INCLUDE_DIRECTORIES "${generated};${KELMORA_ICON_DIR};${PROJECT_SOURCE_DIR}/src"
    OBJECT_DEPENDS "${generated}/kelmora.manifest;${KELMORA_ICON_ICO}")
  add_dependencies(${target} kelmora_icon_files)
  set_target_properties(${target} PROPERTIES WIN32_EXECUTABLE ON)
endfunction()

# Dear ImGui core and its std::string helpers (as in libimgui-dev), with the Win32 and Direct3D 11 backends, from the source folder that
# scripts/setup.sh unpacks into the user's cache folder. Its font rasteriser and rectangle
# packer come from the same stb headers as the Linux library's, so text measures the same.
if(NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
  set(kelmora_user_cache $ENV{XDG_CACHE_HOME})
else()
  set(kelmora_user_cache $ENV{HOME}/.cache)
endif()
set(KELMORA_IMGUI_SOURCE ${kelmora_user_cache}/kelmora/imgui CACHE PATH "Dear ImGui source folder")
set(KELMORA_IMGUI_VERSION 1.86)
if(NOT EXISTS ${KELMORA_IMGUI_SOURCE}/imgui.h)
  message(FATAL_ERROR "${KELMORA_IMGUI_SOURCE} holds no Dear ImGui source: run scripts/setup.sh test")
endif()
file(STRINGS ${KELMORA_IMGUI_SOURCE}/imgui.h imgui_version_line REGEX "^#define IMGUI_VERSION +\"")
if(NOT imgui_version_line MATCHES "\"${KELMORA_IMGUI_VERSION}\"")
  message(FATAL_ERROR "${KELMORA_IMGUI_SOURCE} is not Dear ImGui ${KELMORA_IMGUI_VERSION}: run scripts/setup.sh test")
endif()

add_library(kelmora_imgui STATIC ${KELMORA_IMGUI_SOURCE}/imgui.cpp ${KELMORA_IMGUI_SOURCE}/imgui_draw.cpp
                                ${KELMORA_IMGUI_SOURCE}/imgui_tables.cpp ${KELMORA_IMGUI_SOURCE}/imgui_widgets.cpp
                                ${KELMORA_IMGUI_SOURCE}/misc/cpp/imgui_stdlib.cpp)
target_include_directories(kelmora_imgui SYSTEM PUBLIC ${KELMORA_IMGUI_SOURCE} ${KELMORA_IMGUI_SOURCE}/misc/cpp)
target_include_directories(kelmora_imgui SYSTEM PRIVATE ${KELMORA_HEADER_LINKS})
target_compile_definitions(kelmora_imgui PRIVATE
  IMGUI_STB_TRUETYPE_FILENAME=<stb/stb_truetype.h> IMGUI_STB_RECT_PACK_FILENAME=<stb/stb_rect_pack.h>)
target_compile_options(kelmora_imgui PRIVATE -w)

add_library(kelmora_imgui_backends STATIC ${KELMORA_IMGUI_SOURCE}/backends/imgui_impl_win32.cpp
                                          ${KELMORA_IMGUI_SOURCE}/backends/imgui_impl_dx11.cpp)
target_include_directories(kelmora_imgui_backends SYSTEM PUBLIC ${KELMORA_IMGUI_SOURCE}/backends)
target_compile_definitions(kelmora_imgui_backends PRIVATE IMGUI_IMPL_WIN32_DISABLE_GAMEPAD)
target_compile_options(kelmora_imgui_backends PRIVATE -w)
target_link_libraries(kelmora_imgui_backends PUBLIC kelmora_imgui d3d11 dxgi d3dcompiler dwmapi gdi32)
