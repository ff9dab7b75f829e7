# wrenfold_embed(<name> <file>): generates, at build time, a source holding the file's bytes as
# wrenfold::ui::resources::<name>[] and <name>_size; the source's path is in
# WRENFOLD_EMBEDDED_<name>.
set(WRENFOLD_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed.cmake)
function(wrenfold_embed name file)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/embedded/${name}.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${file} -DOUTPUT=${out} -DNAME=${name} -P ${WRENFOLD_EMBED_SCRIPT}
    DEPENDS ${file} ${WRENFOLD_EMBED_SCRIPT}
    COMMENT "Embedding ${file}"
    VERBATIM)
  set(WRENFOLD_EMBEDDED_${name} ${out} PARENT_SCOPE)
endfunction()
