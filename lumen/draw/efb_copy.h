// The EFB copy and clear front end. On the console a copy writes the EFB,
// converted, into main memory (a texture the game samples later, or the XFB
// the video interface shows), and may clear the EFB. Here the picture stays
// on the GPU: a copy register write or the clear sub-command becomes a copy
// or clear in the frame recorder and a copy texture in the texture cache.
// Decoding thread only.
#pragma once

#include "lumen/gfx/types.h"
#include "lumen/gx/gx_enums.h"
#include "lumen/gx/sink.h"

namespace lumen::gx {

// A texture copy of `texCopySrc` to the guest destination `dest` (the host
// address the bridge gave), in `texCopyFormat`; a copy into a band of a
// texture made earlier in the frame updates that texture.
void copy_tex(const void* dest, bool clear);
// A display copy of `dispCopySrc` into the XFB; nothing while the start-up
// configuration's XFB flag is off.
void copy_disp(bool clear);
// `rect` is an EFB rectangle (or, with `wholeTarget`, the whole render
// target); `depth` is the console's 24-bit depth.
void clear_efb(const gfx::ClipRect& rect, bool wholeTarget, bool color, bool alpha, bool depth, GXColor value,
               u32 depthValue);

// Points the copy and clear seams of `sink` at this front end and the
// capture seams at the readback commands.
void connect_efb_copies(Sink& sink);

}  // namespace lumen::gx
