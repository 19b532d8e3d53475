// The pipeline configuration of a GX draw, taken from the register state,
// and the checks that configurations read back from the pipeline cache pass.
#pragma once

#include "lumen/gx/gx_enums.h"
#include "lumen/shader/shader_config.h"

namespace lumen::gx {

// Overwrites the whole record from the GX state for a draw of this
// primitive in this vertex format.
void populate_pipeline_config(PipelineConfig& config, GXPrimitive primitive, GXVtxFmt format);

// Clears the konst selectors of the stages that read no konst input, so
// configurations that differ only there are one.
void normalize_pipeline_config(PipelineConfig& config);

bool pipeline_config_valid(const PipelineConfig& config);

// 1 lines, 2 line strip, 3 points, 0 every triangle primitive.
u8 primitive_kind(GXPrimitive primitive);

}  // namespace lumen::gx
