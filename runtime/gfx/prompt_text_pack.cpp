// The pack DDS rewrite: header and level 0 copied, then block columns moved
// or replaced by BC7 blocks of drawn icons.
#include "runtime/gfx/prompt_text_pack.h"

#include <cstring>
#include <optional>

#include "runtime/gfx/bc7_encode.h"
#include "runtime/gfx/prompt_text_icons.h"
#include "runtime/gfx/prompt_text_layout.h"

namespace rt::gfx::prompts {
namespace {

// Rewrites a block-compressed DDS for a prompt without decoding it. preparePackDds checks the
// format and size, copies the header and the first level, then takes one of two paths: box prompts
// get the blocks under their icons encoded afresh, the others have whole block columns moved as
// mapColumn directs, with icon blocks encoded from coverage. An empty result means the pack file
// cannot be used.
constexpr size_t kHeaderBytes = 128;
constexpr size_t kDx10HeaderBytes = 148;
constexpr size_t kMipCountAt = 28;

u32 le32(const u8* p) { return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24; }

struct BlockFormat {
    size_t header;
    u32 blockBytes;
    bool bc7;
};

// Reads the format code at byte 84, and for DX10 files the format number after the basic header.
// Only 97 to 99 count as BC7; the other accepted formats can have blocks moved but take no drawn
// icons.
std::optional<BlockFormat> blockFormat(const std::vector<u8>& file)
{
    if (file.size() < kHeaderBytes || std::memcmp(file.data(), "DDS ", 4) != 0)
        return std::nullopt;
    const u8* code = file.data() + 84;
    if (std::memcmp(code, "DXT1", 4) == 0)
        return BlockFormat{kHeaderBytes, 8, false};
    if (std::memcmp(code, "DXT3", 4) == 0 || std::memcmp(code, "DXT5", 4) == 0)
        return BlockFormat{kHeaderBytes, 16, false};
    if (std::memcmp(code, "DX10", 4) != 0 || file.size() < kDx10HeaderBytes)
        return std::nullopt;
    const u32 dxgi = le32(file.data() + 128);
    if ((dxgi >= 70 && dxgi <= 72) || (dxgi >= 79 && dxgi <= 81))
        return BlockFormat{kDx10HeaderBytes, 8, false};
    if ((dxgi >= 73 && dxgi <= 78) || (dxgi >= 82 && dxgi <= 84) || (dxgi >= 94 && dxgi <= 96))
        return BlockFormat{kDx10HeaderBytes, 16, false};
    if (dxgi >= 97 && dxgi <= 99)
        return BlockFormat{kDx10HeaderBytes, 16, true};
    return std::nullopt;
}

// When this is false the rewrite only moves blocks, which works in every format blockFormat
// accepts.
bool drawsIcons(const Prompt& prompt, int style)
{
    return prompt.boxIcons || keyboardStyle(style) || hasControllerSlot(prompt);
}

bool overlapsCleared(u32 x0, u32 y0, u32 scale)
{
    if (x0 + 4 > 160 * scale)
        return false;
    // The scale is a multiple of 4, so the rectangles' edges fall on block borders and a block
    // lies wholly inside or outside one.
    for (const Rect& r : kBoxClear)
        if (x0 < r.x1 * scale && x0 + 4 > r.x0 * scale && y0 < r.y1 * scale && y0 + 4 > r.y0 * scale)
            return true;
    return false;
}

}  // namespace

std::vector<u8> preparePackDds(const Prompt& prompt, int style, const std::vector<u8>& pack)
{
    const std::optional<BlockFormat> format = blockFormat(pack);
    if (!format)
        return {};
    const u32 height = le32(pack.data() + 12), width = le32(pack.data() + 16);
    if (width == 0 || height == 0 || width % prompt.width != 0 || height % prompt.height != 0 || height % 4 != 0)
        return {};
    const u32 scale = width / prompt.width;
    // One source column must span whole blocks to be moved undecoded: a scale of 8 gives two
    // blocks per column, while 6 would split one.
    if (scale % 4 != 0)
        return {};
    const bool icons = drawsIcons(prompt, style);
    // Icons are encoded as BC7 and drawn with one scale for both axes, so the pack's height must
    // match the scale too.
    if (icons && (!format->bc7 || height != scale * prompt.height))
        return {};
    const u32 blocksX = width / 4, blocksY = height / 4;
    const size_t blockBytes = format->blockBytes;
    const size_t dataBytes = size_t(blocksX) * blocksY * blockBytes;
    if (pack.size() < format->header + dataBytes)
        return {};

    std::vector<u8> out(pack.begin(), pack.begin() + std::ptrdiff_t(format->header + dataBytes));
    // Only the first level was copied, so the header's mip count must say 1 or a reader would
    // expect data past the end.
    out[kMipCountAt] = 1;
    out[kMipCountAt + 1] = out[kMipCountAt + 2] = out[kMipCountAt + 3] = 0;
    const u8* in = pack.data() + format->header;
    u8* blocks = out.data() + format->header;

    if (prompt.boxIcons) {
        // The canvas is blank outside the icon areas. Only blocks overlapping those areas are
        // encoded from it; the others keep the pack's bytes.
        std::vector<u8> canvas(size_t(width) * height * 4, 0);
        boxIcons(canvas, prompt, scale, style);
        for (u32 by = 0; by < blocksY; ++by)
            for (u32 bx = 0; bx < blocksX; ++bx) {
                if (!overlapsCleared(bx * 4, by * 4, scale))
                    continue;
                u8 texels[64];
                for (u32 row = 0; row < 4; ++row)
                    std::memcpy(texels + row * 16, canvas.data() + ((size_t(by) * 4 + row) * width + bx * 4) * 4, 16);
                bc7::encodeBlock(texels, blocks + (size_t(by) * blocksX + bx) * blockBytes);
            }
        return out;
    }

    const Layout layout = layoutFor(prompt, style, scale);
    const u32 perColumn = scale / 4;
    const u32 iconStride = layout.iconWidth * scale;
    for (u32 by = 0; by < blocksY; ++by)
        for (u32 x = 0; x < prompt.width; ++x) {
            const Column column = mapColumn(layout, x);
            for (u32 k = 0; k < perColumn; ++k) {
                // At scale 8, output column 10 that shows source column 24 fills blocks 20 and 21
                // from blocks 48 and 49. Reading from the untouched pack matters, since an earlier
                // move may already have overwritten those blocks in the output.
                u8* block = blocks + (size_t(by) * blocksX + x * perColumn + k) * blockBytes;
                if (!column.icon) {
                    std::memcpy(block, in + (size_t(by) * blocksX + column.column * perColumn + k) * blockBytes,
                                blockBytes);
                    continue;
                }
                u8 alpha[16];
                for (u32 i = 0; i < 16; ++i) {
                    // Picks the 4 × 4 icon pixels under this block: k steps through the blocks of
                    // one source column, i through the block's texels row by row.
                    const size_t iconX = size_t(column.column) * scale + 4 * k + i % 4;
                    const size_t iconY = size_t(by) * 4 + i / 4;
                    alpha[i] = layout.icon[(iconY * iconStride + iconX) * 4 + 3];
                }
                bc7::whiteAlpha(alpha, block);
            }
        }
    return out;
}

}  // namespace rt::gfx::prompts
