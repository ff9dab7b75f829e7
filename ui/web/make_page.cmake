# Writes the dashboard page with the SHA-384 subresource-integrity values of the exact loader
# and module that the server serves; fails when either is missing.
# cmake -DTEMPLATE=index.html.in -DJS=wrenfold-ui.js -DWASM=wrenfold-ui_bg.wasm -DOUTPUT=index.html -P make_page.cmake
foreach(f ${JS} ${WASM} ${TEMPLATE})
  if(NOT EXISTS ${f})
    message(FATAL_ERROR "missing ${f}")
  endif()
endforeach()

include(${CMAKE_CURRENT_LIST_DIR}/integrity.cmake)
wrenfold_integrity(${JS} JS_INTEGRITY)
wrenfold_integrity(${WASM} WASM_INTEGRITY)
configure_file(${TEMPLATE} ${OUTPUT} @ONLY)
