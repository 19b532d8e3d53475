// Readback captures through the GX command stream, so they are taken at
// the right point among the draws: peeks (single EFB pixels) and copies
// (texture copies of the same frame, packed into the console's tiled
// layouts). The capture calls validate a request and write it into the FIFO
// on the producer's thread; the handlers decode it on the decoding thread
// into a readback job; `get` copies a stream's latest results out.
#pragma once

#include "lumen/gpu/readback.h"
#include "lumen/gx/byte_reader.h"
#include "lumen/types.h"

namespace lumen::gx::readback {

constexpr u32 kMaxCaptureItems = 4096;
constexpr u64 kMaxCopyPayload = 32 << 20;

// `alphaMode` is the console's alpha read mode: 0 alpha reads 0, 1 reads
// 255, 2 the real alpha. True when the capture was written.
bool capture_peeks(u64 stream, const LumenReadbackPeekRequest* requests, u32 count, u32 alphaMode);
bool capture_copies(u64 stream, const LumenReadbackCopySrc* sources, u32 count);
// True when at least one destination was filled; each `valid` says which.
bool get(u64 stream, LumenReadbackDest* dests, u32 count);

// The reader is positioned after the sub-command; each reads its whole payload.
void handle_capture_peeks(ByteReader& reader);
void handle_capture_copies(ByteReader& reader);

}  // namespace lumen::gx::readback

namespace lumen::gfx::readback {

struct FormatInfo {
    u32 family = 0;
    u32 encoding = 0;
    u32 tileWidth = 0;
    u32 tileHeight = 0;
    u32 tileBytes = 0;
    bool quantizeCapable = false;
    bool valid = false;
};

// How a copy of the GX texture format is packed; invalid for formats an
// EFB copy cannot be read back in.
FormatInfo format_info(u32 textureFormat);

}  // namespace lumen::gfx::readback
