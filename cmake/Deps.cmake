# The libraries scripts/deps builds or unpacks into the cache outside the
# work tree, exposed as qx::dawn, qx::sdl3, qx::imgui and qx::rcheevos.
# Versions here must match those of scripts/deps.

set(QX_DEPS_DIR "$ENV{QX_DEPS_DIR}" CACHE PATH "Cache of the dependency builds (scripts/deps)")
if(NOT QX_DEPS_DIR)
  set(QX_DEPS_DIR /opt/quellbrook-deps CACHE PATH "Cache of the dependency builds (scripts/deps)" FORCE)
endif()

# The cache entry of one library; stops with the way to make it when the
# entry is missing or was left half-built.
function(qx_dep_dir var entry what)
  set(dir ${QX_DEPS_DIR}/${entry})
  if(NOT EXISTS ${dir}/.complete)
    message(FATAL_ERROR "${what} is missing from ${dir}: run scripts/setup, which builds it.")
  endif()
  set(${var} ${dir} PARENT_SCOPE)
endfunction()

find_package(Freetype REQUIRED)

# Dawn: the shared libwebgpu_dawn with webgpu.h, webgpu_cpp.h and dawn/*.
qx_dep_dir(dawnDir dawn-150.0.7871.181-1 "Dawn 150.0.7871.181")
find_package(Dawn CONFIG REQUIRED PATHS ${dawnDir} NO_DEFAULT_PATH)
add_library(qx::dawn INTERFACE IMPORTED GLOBAL)
target_link_libraries(qx::dawn INTERFACE dawn::webgpu_dawn)

# SDL3, shared.
qx_dep_dir(sdlDir sdl3-3.2.10-1 "SDL 3.2.10")
find_package(SDL3 3.2.10 EXACT CONFIG REQUIRED COMPONENTS SDL3-shared PATHS ${sdlDir} NO_DEFAULT_PATH)
add_library(qx::sdl3 INTERFACE IMPORTED GLOBAL)
target_link_libraries(qx::sdl3 INTERFACE SDL3::SDL3-shared)

# Dear ImGui, compiled here with the back ends the renderer uses. FreeType
# builds the font atlas; the WebGPU back end speaks Dawn's dialect.
qx_dep_dir(imguiDir imgui-1.92.2b "Dear ImGui 1.92.2b")
add_library(qx_imgui STATIC
  ${imguiDir}/imgui.cpp ${imguiDir}/imgui_draw.cpp ${imguiDir}/imgui_tables.cpp
  ${imguiDir}/imgui_widgets.cpp ${imguiDir}/misc/freetype/imgui_freetype.cpp
  ${imguiDir}/backends/imgui_impl_sdl3.cpp ${imguiDir}/backends/imgui_impl_sdlrenderer3.cpp
  ${imguiDir}/backends/imgui_impl_wgpu.cpp)
target_include_directories(qx_imgui SYSTEM PUBLIC ${imguiDir} ${imguiDir}/backends ${imguiDir}/misc/freetype)
target_compile_definitions(qx_imgui PUBLIC IMGUI_ENABLE_FREETYPE IMGUI_IMPL_WEBGPU_BACKEND_DAWN)
target_compile_options(qx_imgui PRIVATE -w)
target_link_libraries(qx_imgui PUBLIC qx::sdl3 qx::dawn Freetype::Freetype)
add_library(qx::imgui ALIAS qx_imgui)

# rcheevos, compiled here without its libretro and RAIntegration glue.
qx_dep_dir(rcheevosDir rcheevos-11.6.0 "rcheevos 11.6.0")
file(GLOB_RECURSE rcheevosSources CONFIGURE_DEPENDS ${rcheevosDir}/src/*.c)
list(FILTER rcheevosSources EXCLUDE REGEX "/(rc_libretro|rc_client_raintegration)\\.c$")
add_library(qx_rcheevos STATIC ${rcheevosSources})
target_include_directories(qx_rcheevos SYSTEM PUBLIC ${rcheevosDir}/include)
# Disc hashing inside the client (game identification); no Lua scripting.
target_compile_definitions(qx_rcheevos PUBLIC RC_CLIENT_SUPPORTS_HASH RC_DISABLE_LUA)
target_compile_options(qx_rcheevos PRIVATE -w)
set_target_properties(qx_rcheevos PROPERTIES C_STANDARD 99 POSITION_INDEPENDENT_CODE ON)
add_library(qx::rcheevos ALIAS qx_rcheevos)
