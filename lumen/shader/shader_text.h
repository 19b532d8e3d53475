// Internal to the WGSL generator: the text of one module while it is built,
// shared by the vertex and the fragment half.
#pragma once

#include <fmt/format.h>

#include <iterator>
#include <string>

#include "lumen/log.h"
#include "lumen/shader/shader.h"
#include "lumen/shader/shader_info.h"

namespace lumen::gx::detail {

inline constexpr Module kShaderLog{"lumen::gfx::gx"};

struct ShaderText {
    const ShaderConfig& config;
    const ShaderInfo& info;
    DstAlphaMode mode;
    u32 normalLocation;
    bool passesNormal;  // the view-space normal travels to the fragment stage

    std::string vertex;          // body of vs_main
    std::string fragment;        // body of fs_main
    std::string outputStruct;    // the fragment output structure, or empty
    std::string outputType;      // the return type of fs_main
};

// Appends one statement on a new line, indented by four spaces.
template <typename... Args>
void emit(std::string& out, fmt::format_string<Args...> format, Args&&... args)
{
    out += "\n    ";
    fmt::format_to(std::back_inserter(out), format, std::forward<Args>(args)...);
}

void emit_vertex_stage(ShaderText& text);
void emit_fragment_stage(ShaderText& text);

}  // namespace lumen::gx::detail
