# Images the program makes for the renderer: texture dumps, the replacement
# button icons and the rewritten prompt texts. The GX bridge links it and
# calls its entry points from the texture-bind path.
add_library(qx_gfx_assets STATIC
  ${CMAKE_CURRENT_LIST_DIR}/bc7_encode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/button_icons.cpp
  ${CMAKE_CURRENT_LIST_DIR}/button_icons_draw.cpp
  ${CMAKE_CURRENT_LIST_DIR}/button_icons_pack.cpp
  ${CMAKE_CURRENT_LIST_DIR}/prompt_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/prompt_text_icons.cpp
  ${CMAKE_CURRENT_LIST_DIR}/prompt_text_layout.cpp
  ${CMAKE_CURRENT_LIST_DIR}/prompt_text_pack.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rgba_image.cpp
  ${CMAKE_CURRENT_LIST_DIR}/texdump.cpp
  ${CMAKE_CURRENT_LIST_DIR}/texdump_decode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/texdump_png.cpp
)
target_include_directories(qx_gfx_assets PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(qx_gfx_assets PUBLIC qx_runtime qx_input qx_mods lumen_pad lumen_texture_replacement
  PRIVATE xxhash)
