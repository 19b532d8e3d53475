// Prompt texts over a texture pack's block-compressed version: the same
// column moves done block column by block column, drawn icons encoded as
// BC7, so the pack's finer lettering is kept. Private to the prompt texts
// (and their tests).
#pragma once

#include <vector>

#include "runtime/gfx/prompt_text_table.h"

namespace rt::gfx::prompts {

// The whole DDS file to offer in place of the pack's, one level; empty when
// the pack file cannot serve (format, size, or too short).
std::vector<u8> preparePackDds(const Prompt& prompt, int style, const std::vector<u8>& pack);

}  // namespace rt::gfx::prompts
