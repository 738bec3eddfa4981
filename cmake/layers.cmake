# One static library per source folder. Each library sees only its own folder and the folders
# of the libraries it links: its include root is a build-tree folder holding one link to its
# own source folder, so an include against the arrows is a build error, not a silent habit.
option(KELMORA_UNITY "Compile each library's files in a few combined units (off: each file alone)" ON)

function(kelmora_layer name)
  cmake_parse_arguments(PARSE_ARGV 1 layer "" "" "SOURCES;LINKS")
  set(root ${CMAKE_BINARY_DIR}/include-roots/${name})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${name} ${root}/${name} SYMBOLIC)
  add_library(kelmora_${name} STATIC ${layer_SOURCES})
  target_include_directories(kelmora_${name} PUBLIC ${root})
  target_link_libraries(kelmora_${name} PUBLIC ${layer_LINKS})
  # Most of a build is the same templates instantiated again in every file; compiling a
  # library's files together does that once per unit and halves the build. It also means two
  # files of one library cannot share a file-local name.
  set_target_properties(kelmora_${name} PROPERTIES UNITY_BUILD ${KELMORA_UNITY})
endfunction()
