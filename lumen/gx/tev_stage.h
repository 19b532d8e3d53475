// One TEV stage as the register state and the shader configuration both hold
// it. The byte layout is part of the pipeline cache's stored records.
#pragma once

#include "lumen/types.h"

namespace lumen::gx {

struct TevOpConfig {
    u32 op = 0;      // 0 add, 1 subtract, 8..15 compare
    u32 bias = 0;
    u32 scale = 0;
    u32 outReg = 0;  // 0 prev, 1..3 registers 0..2
    u8 clamp = 1;
    u8 pad[3] = {};
};
static_assert(sizeof(TevOpConfig) == 20);

struct TevStage {
    u32 colorArgs[4] = {15, 15, 15, 15};  // a, b, c, d
    u32 alphaArgs[4] = {7, 7, 7, 7};
    TevOpConfig colorOp;
    TevOpConfig alphaOp;
    u32 kcSel = 0;
    u32 kaSel = 0;
    u32 texCoord = 0xFF;
    u32 texMap = 0xFF;
    u32 channel = 0xFF;
    u32 swapRas = 0;
    u32 swapTex = 0;
    u32 indStage = 0;
    u32 indFormat = 0;
    u32 indBias = 0;
    u32 indAlphaSel = 0;
    u32 indMtx = 0;
    u32 wrapS = 0;
    u32 wrapT = 0;
    u8 useOrigLod = 0;
    u8 addPrev = 0;
    u8 pad[2] = {};
};
static_assert(sizeof(TevStage) == 132);

}  // namespace lumen::gx
