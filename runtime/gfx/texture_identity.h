// Texture identity: a stable id for each distinct texture read (address,
// size, format, mipmaps, levels) and a revision that changes when its bytes
// change, which the renderer's texture caches compare.
#pragma once

#include "runtime/types.h"

namespace rt::gfx {

// id and revision of the texture at address; both 0 for an EFB copy's
// memory (the renderer identifies its copies itself) or when the texture's
// levels do not all lie in main memory.
void textureIdentity(u32 address, u32 image0, bool mipmapped, u32 levels, const u8* data, u32& id, u32& revision);

// Marks every map for re-sending and every texture for re-hashing (after a
// state load or a snapshot written into guest memory).
void forceTextureRecheck();

}  // namespace rt::gfx
