# embed_files(TARGET NAME FILES file...): compiles the files' bytes into a static library.
# Each file becomes `const unsigned char <symbol>[]` and `const std::size_t <symbol>Size`,
# symbol = "Embedded" + the file name in CamelCase without its extension.
function(embed_files target)
  cmake_parse_arguments(EMBED "" "" "FILES" ${ARGN})
  set(generated)
  foreach(file IN LISTS EMBED_FILES)
    get_filename_component(name ${file} NAME)
    set(out ${CMAKE_CURRENT_BINARY_DIR}/embedded/${name}.cpp)
    add_custom_command(
      OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -DINPUT=${file} -DOUTPUT=${out} -P ${PROJECT_SOURCE_DIR}/cmake/EmbedFile.cmake
      DEPENDS ${file} ${PROJECT_SOURCE_DIR}/cmake/EmbedFile.cmake
      COMMENT "Embedding ${name}"
      VERBATIM)
    list(APPEND generated ${out})
  endforeach()
  add_library(${target} STATIC ${generated})
endfunction()
