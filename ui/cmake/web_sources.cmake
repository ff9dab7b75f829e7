# The browser build compiles Dear ImGui and md4c from Debian's own source packages
# (scripts/setup unpacks them into WRENFOLD_DEB_SRC); no binary package ships them for em++.
set(_imgui ${WRENFOLD_DEB_SRC}/imgui-1.86)
set(_md4c ${WRENFOLD_DEB_SRC}/md4c-release-0.4.8/src)
if(NOT EXISTS ${_imgui}/imgui.cpp OR NOT EXISTS ${_md4c}/md4c.c)
  message(FATAL_ERROR "imgui 1.86 and md4c 0.4.8 sources are missing under ${WRENFOLD_DEB_SRC}: run scripts/setup")
endif()

add_library(wrenfold_imgui STATIC
  ${_imgui}/imgui.cpp
  ${_imgui}/imgui_draw.cpp
  ${_imgui}/imgui_tables.cpp
  ${_imgui}/imgui_widgets.cpp
  ${_imgui}/misc/cpp/imgui_stdlib.cpp
  ${_imgui}/backends/imgui_impl_glfw.cpp
  ${_imgui}/backends/imgui_impl_opengl3.cpp
)
target_include_directories(wrenfold_imgui SYSTEM PUBLIC ${_imgui} ${_imgui}/backends ${_imgui}/misc/cpp)
# WebGL 2 is OpenGL ES 3.
target_compile_definitions(wrenfold_imgui PUBLIC IMGUI_IMPL_OPENGL_ES3 IMGUI_DISABLE_DEMO_WINDOWS)
target_compile_options(wrenfold_imgui PRIVATE -w)
# One object per source: in one unit, the desktop OpenGL header that the GLFW backend includes
# would make the OpenGL backend call functions WebGL lacks.
set_target_properties(wrenfold_imgui PROPERTIES UNITY_BUILD OFF)

enable_language(C)
add_library(wrenfold_md4c STATIC ${_md4c}/md4c.c)
target_include_directories(wrenfold_md4c SYSTEM PUBLIC ${_md4c})
target_compile_options(wrenfold_md4c PRIVATE -w)
