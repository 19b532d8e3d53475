/*
 * Holds the single GX state instance and the operations that reset its texture slots or mark them
 * stale.
 */
#include "lumen/gx/gx_state.h"

namespace lumen::gx {

GXState g_gxState;

GXState::GXState()
{
    bpRegs[0xFE] = 0xFFFFFF;
}

void reset_texture_state()
{
    for (BoundTexture& bound : g_gxState.boundTextures)
        bound = BoundTexture{};
    for (TexMapState& map : g_gxState.texMaps)
        map = TexMapState{};
    for (TlutState& tlut : g_gxState.tluts)
        tlut = TlutState{};
}

// Goes through all maps, since several can hold the same object; id 0 would match slots still at
// their defaults.
void mark_texture_object_stale(u32 id)
{
    for (TexMapState& map : g_gxState.texMaps) {
        if (map.id == id)
            map.flags |= kSlotStale;
    }
}

void mark_tlut_object_stale(u32 id)
{
    for (TlutState& tlut : g_gxState.tluts) {
        if (tlut.id == id)
            tlut.flags |= kSlotStale;
    }
}

}  // namespace lumen::gx
