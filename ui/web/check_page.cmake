# Fails when a file of the dashboard bundle is missing or when the page's integrity values are
# not those of the loader and module beside it (a stale page would make the browser refuse both).
# cmake -DPAGE=index.html -DJS=wrenfold-ui.js -DWASM=wrenfold-ui_bg.wasm -P check_page.cmake
foreach(f ${PAGE} ${JS} ${WASM})
  if(NOT EXISTS ${f})
    message(FATAL_ERROR "dashboard bundle: missing ${f}")
  endif()
endforeach()

include(${CMAKE_CURRENT_LIST_DIR}/integrity.cmake)
file(READ ${PAGE} page)
foreach(f ${JS} ${WASM})
  wrenfold_integrity(${f} digest)
  string(FIND "${page}" "integrity=\"${digest}\"" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "dashboard bundle: ${PAGE} does not carry the digest of ${f} (${digest})")
  endif()
endforeach()
