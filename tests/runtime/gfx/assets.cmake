# The program's own images. The PNGs a person may look at (drawn buttons,
# rebuilt prompts) are left in the folder below after the run.
find_package(PNG REQUIRED)
set(QX_GFX_OUTPUT ${CMAKE_BINARY_DIR}/tests/runtime/gfx/output)
qx_test(gfx_assets_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/bc7_encode_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/block_reference.cpp
    ${CMAKE_CURRENT_LIST_DIR}/button_icons_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/game_textures.cpp
    ${CMAKE_CURRENT_LIST_DIR}/gfx_test_support.cpp
    ${CMAKE_CURRENT_LIST_DIR}/prompt_text_icons_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/prompt_text_pack_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/prompt_text_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/texdump_test.cpp
  LIBS qx_gfx_assets qx_mods_renderer PNG::PNG xxhash
  GUEST qx_runtime)
# Pillow decodes the block-compressed files independently of our code.
find_program(QX_PILLOW_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
target_compile_definitions(gfx_assets_tests PRIVATE QX_GFX_OUTPUT="${QX_GFX_OUTPUT}"
  QX_PILLOW_PYTHON="${QX_PILLOW_PYTHON}")
