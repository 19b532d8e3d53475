// What enters a frame besides draws: texture uploads (bytes at a 256-byte
// row pitch in the frame's staging memory, or a buffer of their own when
// the frame's 24 MiB region is full), texture copies, palette conversions
// run before their pass, custom encoder tasks between two halves of a pass,
// and the frame's presents. Recording thread only, while a frame is
// recorded.
#pragma once

#include <webgpu/webgpu_cpp.h>

#include "lumen/gfx/types.h"
#include "lumen/gpu/frame_packet.h"
#include "lumen/gpu/targets.h"
#include "lumen/texture/palette_conv_request.h"
#include "lumen/types.h"

namespace lumen::gfx {

// Fatal when the current pass is sealed.
void queue_texture_upload(TextureUpload upload);
// Stores the rows and queues their copy into `destination`.
void queue_texture_upload_data(const u8* data, u32 bytesPerRow, u32 rows, wgpu::TexelCopyTextureInfo destination,
                               wgpu::Extent3D size);
// The rows in the frame's texture-upload bytes, 256-byte aligned.
Range push_texture_data(const u8* data, u32 bytesPerRow, u32 rows);
// Ends the current pass; commands until the next pass are dropped.
void queue_texture_copy(wgpu::TexelCopyTextureInfo source, wgpu::TexelCopyTextureInfo destination,
                        wgpu::Extent3D size);
// Into the current pass, which must exist; fatal when it is sealed.
void queue_palette_conv(tex_palette_conv::ConvRequest request);
// A registered encoder task between two halves of the current pass; false
// with a warning when refused.
bool push_encoder_task(u64 typeId, const void* payload, size_t size);
// Presents the current pass's target on another present target, once a frame.
bool present_to(u64 targetId);

namespace testing {
// The source of the current frame's first present on that target; empty without one.
webgpu::TextureWithSampler recorded_present_source(u64 targetId);
}  // namespace testing

}  // namespace lumen::gfx
