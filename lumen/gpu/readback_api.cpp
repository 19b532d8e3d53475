// The readback C functions for host programs; each forwards to the layer
// that does the work.
#include "lumen/gpu/efb_copies.h"
#include "lumen/gpu/readback.h"
#include "lumen/gpu/readback_commands.h"
#include "lumen/gx/api/gx_data.h"

uint64_t LumenReadbackCreateStream()
{
    return lumen::gfx::readback::create_stream();
}

void LumenReadbackDestroyStream(uint64_t id)
{
    lumen::gfx::readback::destroy_stream(id);
}

bool LumenReadbackCapturePeeks(uint64_t id, const LumenReadbackPeekRequest* requests, uint32_t count)
{
    // The alpha read mode GXPokeAlphaRead last set.
    const lumen::gx::GXData* gx = lumen::gx::__gx;
    return lumen::gx::readback::capture_peeks(id, requests, count, gx ? gx->alphaReadMode : 1);
}

bool LumenReadbackCaptureCopies(uint64_t id, const LumenReadbackCopySrc* sources, uint32_t count)
{
    return lumen::gx::readback::capture_copies(id, sources, count);
}

bool LumenReadbackCaptureColor(uint64_t id, uint64_t key, uint32_t* width, uint32_t* height)
{
    return lumen::gfx::readback::capture_color(id, key, width, height);
}

bool LumenReadbackGet(uint64_t id, LumenReadbackDest* dests, uint32_t count)
{
    return lumen::gx::readback::get(id, dests, count);
}
