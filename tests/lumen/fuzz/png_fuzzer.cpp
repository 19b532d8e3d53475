// Feeds arbitrary bytes to the PNG decoder as a pack file. An image it
// accepts is 8-bit RGBA of exactly its size, and no larger than the limit.
#include <cstdint>
#include <cstdlib>

#include "lumen/config.h"
#include "lumen/texture/replacement/png.h"

namespace {

bool set_up()
{
    lumen::g_config.log_level = LUMEN_LOG_DEBUG;  // every message is formatted
    lumen::g_config.log_callback = [](LumenLogLevel, const char*, const char*, uint32_t) {};
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool s_ready = set_up();
    (void)s_ready;
    using namespace lumen::gfx;
    if (const std::optional<ConvertedTexture> t = png::parse_png_bytes(std::span<const u8>(data, size))) {
        if (t->format != wgpu::TextureFormat::RGBA8Unorm || t->mips != 1 || t->width > png::kMaxDimension ||
            t->height > png::kMaxDimension || t->data.size() != u64(t->width) * t->height * 4)
            std::abort();
    }
    return 0;
}
