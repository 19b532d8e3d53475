// GPU texture objects on the CPU adapter: converted uploads sampled back
// through the generated sampler, level uploads, and the sampler descriptors.
#include "lumen/texture/texture_ref.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "lumen/texture/texture_convert.h"
#include "tests/lumen/texture/texture_fixture.h"

namespace {

using namespace lumen;
using namespace lumen::gfx;
using Bytes = std::vector<u8>;

// Draws level `level` of the texture, one fragment per texel, into an RGBA8
// target and reads it back. Float textures go through the sampler of
// `bind`; index textures are loaded, each index as its byte.
Bytes sample_level(const wgpu::Device& device, const TextureBind& bind, u32 level)
{
    const TextureRef& tex = *bind.texture;
    // Halving stops at one texel, so level 1 of a 6x3 texture is drawn as 3x1. The test loops step
    // their sizes by the same rule.
    const u32 width = std::max(1u, tex.size.width >> level);
    const u32 height = std::max(1u, tex.size.height >> level);
    // R16Sint is an integer format, which WGSL cannot read through a sampler. Such a texture needs
    // `texture_2d<i32>` and `textureLoad`, hence the two fragment shaders below.
    const bool indices = tex.format == wgpu::TextureFormat::R16Sint;
    // The three corners make one triangle that reaches past the target on two sides and so covers
    // it whole. `p.xy` lies at pixel centres: in a target 4 wide the first fragment samples at 0.5
    // / 4, the centre of texel 0. The index shader divides by 255 because the target is
    // RGBA8Unorm, which multiplies back: index 200 is stored as byte 200.
    const std::string code = std::string(R"(
struct Params { level: u32, width: f32, height: f32 }
@group(0) @binding(0) var<uniform> params: Params;
@vertex fn vs(@builtin(vertex_index) i: u32) -> @builtin(position) vec4f {
    var corners = array(vec2f(-1.0, -1.0), vec2f(3.0, -1.0), vec2f(-1.0, 3.0));
    return vec4f(corners[i], 0.0, 1.0);
}
)") + (indices ? R"(
@group(0) @binding(1) var tex: texture_2d<i32>;
@fragment fn fs(@builtin(position) p: vec4f) -> @location(0) vec4f {
    return vec4f(f32(textureLoad(tex, vec2i(p.xy), i32(params.level)).r) / 255.0);
}
)"
                                                 : R"(
@group(0) @binding(1) var tex: texture_2d<f32>;
@group(0) @binding(2) var samp: sampler;
@fragment fn fs(@builtin(position) p: vec4f) -> @location(0) vec4f {
    return textureSampleLevel(tex, samp, p.xy / vec2f(params.width, params.height), f32(params.level));
}
)");
    // The descriptors hold bare pointers, `wgsl` into `code` and `moduleDesc` to `wgsl`, so all
    // three must stay alive until the module is created.
    wgpu::ShaderSourceWGSL wgsl;
    wgsl.code = code.c_str();
    wgpu::ShaderModuleDescriptor moduleDesc;
    moduleDesc.nextInChain = &wgsl;
    const wgpu::ShaderModule module = device.CreateShaderModule(&moduleDesc);

    wgpu::ColorTargetState target;
    target.format = wgpu::TextureFormat::RGBA8Unorm;
    wgpu::FragmentState fragment;
    fragment.module = module;
    fragment.targetCount = 1;
    fragment.targets = &target;
    // No layout is given, so the pipeline derives one from the bindings its shaders use. The bind
    // group below has to take its layout from the pipeline for that reason.
    wgpu::RenderPipelineDescriptor pipelineDesc;
    pipelineDesc.vertex.module = module;
    pipelineDesc.fragment = &fragment;
    const wgpu::RenderPipeline pipeline = device.CreateRenderPipeline(&pipelineDesc);

    // The order and offsets (0, 4, 8) must match `Params` in the shader. `pad` only fills the
    // block up to 16 bytes and is not read.
    const struct {
        u32 level;
        f32 width, height;
        u32 pad;
    } params = {level, f32(width), f32(height), 0};
    wgpu::BufferDescriptor bufferDesc;
    bufferDesc.size = sizeof(params);
    bufferDesc.usage = wgpu::BufferUsage::Uniform | wgpu::BufferUsage::CopyDst;
    const wgpu::Buffer buffer = device.CreateBuffer(&bufferDesc);
    device.GetQueue().WriteBuffer(buffer, 0, &params, sizeof(params));

    const wgpu::SamplerDescriptor samplerDesc = bind.get_descriptor();
    const wgpu::Sampler sampler = device.CreateSampler(&samplerDesc);
    // The entries must match the derived layout exactly. The index shader declares no sampler, so
    // a third entry would make its bind group invalid; only the float shader gets one.
    std::vector<wgpu::BindGroupEntry> entries(2);
    entries[0].binding = 0;
    entries[0].buffer = buffer;
    entries[1].binding = 1;
    entries[1].textureView = tex.view;
    if (!indices) {
        entries.emplace_back();
        entries[2].binding = 2;
        entries[2].sampler = sampler;
    }
    wgpu::BindGroupDescriptor groupDesc;
    groupDesc.layout = pipeline.GetBindGroupLayout(0);
    groupDesc.entryCount = entries.size();
    groupDesc.entries = entries.data();
    const wgpu::BindGroup group = device.CreateBindGroup(&groupDesc);

    // The target has the size of the level, not of the texture, which is what puts exactly one
    // fragment on each texel.
    wgpu::TextureDescriptor targetDesc;
    targetDesc.size = {width, height, 1};
    targetDesc.format = wgpu::TextureFormat::RGBA8Unorm;
    targetDesc.usage = wgpu::TextureUsage::RenderAttachment | wgpu::TextureUsage::CopySrc;
    const wgpu::Texture output = device.CreateTexture(&targetDesc);
    wgpu::RenderPassColorAttachment attachment;
    attachment.view = output.CreateView();
    attachment.loadOp = wgpu::LoadOp::Clear;
    attachment.storeOp = wgpu::StoreOp::Store;
    wgpu::RenderPassDescriptor passDesc;
    passDesc.colorAttachmentCount = 1;
    passDesc.colorAttachments = &attachment;
    const wgpu::CommandEncoder encoder = device.CreateCommandEncoder();
    const wgpu::RenderPassEncoder pass = encoder.BeginRenderPass(&passDesc);
    pass.SetPipeline(pipeline);
    pass.SetBindGroup(0, group);
    pass.Draw(3);
    pass.End();
    const wgpu::CommandBuffer commands = encoder.Finish();
    device.GetQueue().Submit(1, &commands);

    // WebGPU objects belong to the device that made them. The shared test GPU is copied and its
    // device and queue are swapped for the caller's, so that the readback of `output` runs where
    // `output` lives, whichever device the case chose.
    CpuGpu view = test::test_gpu().gpu;
    view.device = device;
    view.queue = device.GetQueue();
    return readPixels(view, output);
}

// A texture-mode pair that samples the nearest texel of the nearest level.
TextureBind nearest_bind(std::shared_ptr<TextureRef> texture)
{
    // The low byte of `mode1` is the smallest level and the next byte the largest, both in
    // sixteenths. 0xFF00 therefore allows levels 0 to 15.9, wide enough for each level these tests
    // ask for.
    TextureBind bind;
    bind.key.mode0 = 1 << 5;  // hardware code 1: near with nearest mip
    bind.key.mode1 = 0xFF00;
    bind.texture = std::move(texture);
    return bind;
}

// A linear congruential generator modulo 2^32, so a seed gives the same bytes on each run and a
// failure can be repeated. The top byte is taken because the low bits of such a generator repeat
// after short periods.
Bytes random_bytes(u64 size, u32 seed)
{
    Bytes b(size);
    for (u8& v : b) {
        seed = seed * 1664525 + 1013904223;
        v = u8(seed >> 24);
    }
    return b;
}

// Adds nothing to its base and only gives the tests below their suite name.
class TextureRefTest : public test::TextureTest {};

// The same random bytes go two ways: through `convert_texture` for the expected texels, and
// through `new_static_texture_2d` and a draw for the actual ones. Each level is then compared
// texel by texel.
TEST_F(TextureRefTest, StaticTexturesSampleBackAsConvertedOnTheCpu)
{
    struct Case {
        const char* name;
        u32 format;
        u32 width, height, mips;
        // Picks the device for the case. R8 runs once with each setting and must give the same
        // texels, whether the CPU or the view spreads the channel.
        bool featured;
    };
    // 8x8 with four levels goes down to 1x1, and 6x3 has sides that do not halve evenly.
    const Case kCases[] = {
        {"RGB5A3 with levels", GX_TF_RGB5A3, 8, 8, 4, false},
        {"RGBA8 of odd size", GX_TF_RGBA8, 6, 3, 2, false},
        {"CMPR", GX_TF_CMPR, 16, 8, 1, false},
        {"IA4", GX_TF_IA4, 8, 8, 1, false},
        {"C8 indices", GX_TF_C8, 8, 4, 1, false},
        {"R8 expanded on the CPU", GX_TF_R8_PC, 4, 4, 1, false},
        {"R8 swizzled by the view", GX_TF_R8_PC, 4, 4, 1, true},
        {"RG8 swizzled by the view", GX_TF_RG8_PC, 4, 2, 1, true},
    };
    u32 seed = 1;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The device has to be chosen first, since the texture and everything `sample_level`
        // creates must share it.
        use_device(c.featured);
        const u64 size = gx::texture::texture_source_size(c.format, c.width, c.height, c.mips);
        const Bytes source = random_bytes(size, seed++);
        const ConvertedTexture expected = convert_texture(c.format, c.width, c.height, c.mips, source);
        const auto texture = new_static_texture_2d(c.width, c.height, c.mips, c.format, source, false, "test");
        // The lines below dereference the texture, so a null result has to end the test here.
        ASSERT_TRUE(texture);
        EXPECT_EQ(texture->format, texture_format_for(c.format));
        EXPECT_EQ(texture->mipCount, c.mips);
        EXPECT_FALSE(texture->attachmentView);

        // Counts texels, not bytes, of the levels already checked, as the converted levels lie one
        // after another without gaps. For 8x8 it runs 0, 64, 80, 84; each format multiplies it by
        // its own texel size.
        u64 offset = 0;
        for (u32 level = 0, w = c.width, h = c.height; level < c.mips; ++level, w = std::max(1u, w / 2),
                 h = std::max(1u, h / 2)) {
            const Bytes pixels = sample_level(device(), nearest_bind(texture), level);
            // Guards the indexing below: a short readback would otherwise be read past its end.
            ASSERT_EQ(pixels.size(), u64(w) * h * 4) << "level " << level;
            for (u64 i = 0; i < u64(w) * h; ++i) {
                std::array<u8, 4> want;
                if (texture->format == wgpu::TextureFormat::R16Sint) {
                    // An index takes two bytes in the converted data, low byte first, and one of
                    // C8 fits in the low byte. The shader wrote it to all four channels.
                    const u8 index = expected.data[(offset + i) * 2];
                    want = {index, index, index, index};
                } else if (c.format == GX_TF_R8_PC) {
                    // Expected straight from the source, because the converted layout may differ
                    // between the two devices. `offset` is left out here and in the RG8 branch,
                    // which works only while those cases have a single level.
                    want = {source[i], source[i], source[i], source[i]};
                } else if (c.format == GX_TF_RG8_PC) {
                    // The first byte of a pair is the intensity for red, green and blue, the
                    // second is alpha.
                    want = {source[2 * i], source[2 * i], source[2 * i], source[2 * i + 1]};
                } else {
                    std::memcpy(want.data(), expected.data.data() + (offset + i) * 4, 4);
                }
                const std::array<u8, 4> got = {pixels[4 * i], pixels[4 * i + 1], pixels[4 * i + 2], pixels[4 * i + 3]};
                // Stops at the first wrong texel, so a broken conversion does not print one
                // failure per texel.
                ASSERT_EQ(got, want) << "level " << level << " texel " << i;
            }
            offset += u64(w) * h;
        }
    }
}

TEST_F(TextureRefTest, PalettesUploadAsOneRowOfColours)
{
    // Three big-endian RGB565 entries: F800 is full red, 07E0 full green, 001F full blue. As an
    // image this format comes in 32-byte blocks of 4x4 texels; the `true` below marks the bytes as
    // a palette, so six of them are enough for a 3x1 texture.
    const Bytes palette = {0xF8, 0x00, 0x07, 0xE0, 0x00, 0x1F};
    const auto texture = new_static_texture_2d(3, 1, 1, GX_TF_RGB565, palette, true, "palette");
    EXPECT_EQ(texture->format, wgpu::TextureFormat::RGBA8Unorm);
    EXPECT_EQ(sample_level(device(), nearest_bind(texture), 0),
              (Bytes{255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255}));
}

// Uploads as the frame recorder would receive them.
struct Upload {
    u32 bytesPerRow, rows, level;
    wgpu::Extent3D extent;
};
// Filled by a plain function that has no object to write to, hence file scope. A test must clear
// it before it uploads.
std::vector<Upload> s_uploads;

// Notes only the shape of the upload and drops the bytes, so a texture made while this is
// installed never gets its contents and must not be sampled.
void record_upload(const u8*, u32 bytesPerRow, u32 rows, const wgpu::TexelCopyTextureInfo& destination,
                   const wgpu::Extent3D& extent)
{
    s_uploads.push_back({bytesPerRow, rows, destination.mipLevel, extent});
}

TEST_F(TextureRefTest, LevelsUploadInWholeBlocksAndExtraBytesAreReported)
{
    use_device(true);
    // Changes one member of a copy and installs that, which leaves the rest of the fixture's
    // backend as it was.
    TextureBackend backend = texture_backend();
    backend.upload = record_upload;
    set_texture_backend(backend);

    s_uploads.clear();
    // BC1 stores 4x4 texels in 8 bytes. 8x8 is four blocks, or 32 bytes; 4x4, 2x2 and 1x1 still
    // take one block each, which makes 56 bytes.
    const Bytes bc1(32 + 8 + 8 + 8, 0);
    const auto texture = new_static_texture_2d(8, 8, 4, GX_TF_BC1_PC, bc1, false, "bc1");
    EXPECT_EQ(texture->format, wgpu::TextureFormat::BC1RGBAUnorm);
    ASSERT_EQ(s_uploads.size(), 4u);
    // Copies of compressed textures cover whole blocks, so the 2x2 and 1x1 levels are sent with an
    // extent of 4.
    const u32 kExtents[4] = {8, 4, 4, 4};
    // Rows of blocks, not of texels: two for the 8x8 level, one for the others.
    const u32 kRows[4] = {2, 1, 1, 1};
    for (u32 i = 0; i < 4; ++i) {
        EXPECT_EQ(s_uploads[i].level, i);
        EXPECT_EQ(s_uploads[i].extent.width, kExtents[i]);
        EXPECT_EQ(s_uploads[i].extent.height, kExtents[i]);
        EXPECT_EQ(s_uploads[i].rows, kRows[i]);
        EXPECT_EQ(s_uploads[i].bytesPerRow, kExtents[i] / 4 * 8);
    }
    EXPECT_EQ(log.count(LUMEN_LOG_WARNING), 0u);

    // One byte too many is reported as a warning and does not stop the upload. The exact size
    // above must log nothing.
    const Bytes longer(bc1.size() + 1, 0);
    new_static_texture_2d(8, 8, 4, GX_TF_BC1_PC, longer, false, "bc1");
    EXPECT_TRUE(log.contains("new_static_texture_2d[bc1]: texture used 56 bytes, but given 57 bytes"));
}

TEST_F(TextureRefTest, WriteTextureRefillsWithTheConversionsFlag)
{
    // I8 has 32-byte blocks of 8x4 texels. Level 0 fills one, and the 4x2 level 1 still occupies a
    // whole one, hence 64 bytes.
    const Bytes black(64, 0);
    const auto texture = new_static_texture_2d(8, 4, 2, GX_TF_I8, black, false, "i8");
    EXPECT_FALSE(texture->hasArbitraryMips);
    Bytes whiteLevel = black;
    // Only level 1, from byte 32 on, turns white. It can no longer be a reduced copy of the black
    // level 0, which is what sets the flag.
    std::fill(whiteLevel.begin() + 32, whiteLevel.end(), 0xFF);
    write_texture(*texture, whiteLevel);
    EXPECT_TRUE(texture->hasArbitraryMips);
    EXPECT_EQ(sample_level(device(), nearest_bind(texture), 1), Bytes(4 * 2 * 4, 0xFF));
}

TEST_F(TextureRefTest, RenderAndConversionTargetsCarryAnAttachmentView)
{
    TextureBackend backend = texture_backend();
    // A format that GX_TF_RGBA8 would not convert to, so the check below proves that render
    // textures take theirs from the backend and not from the GX format.
    backend.efbFormat = wgpu::TextureFormat::BGRA8Unorm;
    set_texture_backend(backend);
    const auto render = new_render_texture(64, 32, GX_TF_RGBA8, "render");
    EXPECT_EQ(render->format, wgpu::TextureFormat::BGRA8Unorm);
    EXPECT_EQ(render->texture.GetUsage(), wgpu::TextureUsage::CopyDst | wgpu::TextureUsage::TextureBinding |
                                               wgpu::TextureUsage::RenderAttachment);
    // Compares handles: the attachment view must be the very same object as the sampled view, not
    // a second view of the texture.
    EXPECT_EQ(render->attachmentView.Get(), render->view.Get());
    EXPECT_EQ(render->gxFormat, u32(GX_TF_RGBA8));

    const auto conv = new_conv_texture(16, 16, GX_TF_C8, "conv");
    EXPECT_EQ(conv->format, wgpu::TextureFormat::R16Sint);
    // Unlike the render texture, a conversion target has no CopyDst usage, so it can be filled
    // only by drawing.
    EXPECT_EQ(conv->texture.GetUsage(), wgpu::TextureUsage::TextureBinding | wgpu::TextureUsage::RenderAttachment);
    EXPECT_EQ(conv->attachmentView.Get(), conv->view.Get());
    EXPECT_EQ(conv->mipCount, 1u);

    const auto dynamic = new_dynamic_texture_2d(4, 4, 3, kRawTextureFormat, "dynamic");
    EXPECT_EQ(dynamic->texture.GetMipLevelCount(), 3u);
    EXPECT_FALSE(dynamic->attachmentView);
}

TEST(SamplerDescriptor, FromTheTextureModeWordsAndTheTexture)
{
    using FM = wgpu::FilterMode;
    using MF = wgpu::MipmapFilterMode;
    using AM = wgpu::AddressMode;
    // `mode0` holds wrap S in bits 0-1, wrap T in bits 2-3, linear magnification in bit 4, the
    // minification code in bits 5-7 and the anisotropy field from bit 19. `mode1` holds the level
    // range in sixteenths: 0x8010 is 16 / 16 = 1 up to 128 / 16 = 8.
    struct Case {
        const char* name;
        u32 mode0, mode1;
        // `texture` tells whether one is bound at all; the other two flags are set on it and mean
        // nothing without it.
        bool texture, replacement, arbitrary;
        FM min, mag;
        MF mip;
        f32 lodMin, lodMax;
        u16 anisotropy;
        AM u, v;
    };
    // Hardware minification codes: 4 linear, 5 linear with nearest mip
    // (GX 3), 6 linear with linear mip (GX 5).
    const Case kCases[] = {
        {"unmipped game texture", 4 << 5 | 0x10, 0x0000, true, false, false, FM::Linear, FM::Linear, MF::Undefined, 0,
         0, 1, AM::ClampToEdge, AM::ClampToEdge},
        {"unmipped replacement uses the pack's levels", 4 << 5 | 0x10, 0x0000, true, true, false, FM::Linear,
         FM::Linear, MF::Nearest, 0, 1000, 1, AM::ClampToEdge, AM::ClampToEdge},
        {"linear mips with forced anisotropy", 6 << 5, 0x8010, true, false, false, FM::Linear, FM::Linear, MF::Linear,
         1, 8, 16, AM::ClampToEdge, AM::ClampToEdge},
        {"arbitrary mips keep their filters", 6 << 5, 0x8010, true, false, true, FM::Linear, FM::Nearest, MF::Linear, 1,
         8, 1, AM::ClampToEdge, AM::ClampToEdge},
        {"replacement ignores the game's clamps", 5 << 5 | 0x10, 0x8010, true, true, true, FM::Linear, FM::Linear,
         MF::Nearest, 0, 1000, 1, AM::ClampToEdge, AM::ClampToEdge},
        {"nearest filters take the game's anisotropy only", 1 << 5 | 1 << 19, 0x2000, true, false, false, FM::Linear,
         FM::Linear, MF::Linear, 0, 2, 8, AM::ClampToEdge, AM::ClampToEdge},
        {"no texture, unmipped", 0, 0xFF00, false, false, false, FM::Nearest, FM::Nearest, MF::Undefined, 0, 0, 1,
         AM::ClampToEdge, AM::ClampToEdge},
        {"wrap S mirror, T clamp", 2 | 0 << 2, 0, true, false, false, FM::Nearest, FM::Nearest, MF::Undefined, 0, 0, 1,
         AM::MirrorRepeat, AM::ClampToEdge},
        {"wrap S clamp, T repeat", 0 | 1 << 2, 0, true, false, false, FM::Nearest, FM::Nearest, MF::Undefined, 0, 0, 1,
         AM::ClampToEdge, AM::Repeat},
        {"a minimum above the maximum is held to it", 1 << 5, 0x1020, true, false, false, FM::Nearest, FM::Nearest,
         MF::Nearest, 1, 1, 1, AM::ClampToEdge, AM::ClampToEdge},
    };
    // Both limits are 16, so forced anisotropy would show wherever it applies. The table expects
    // it for the plain mipmapped texture, where it also turns magnification linear, but not for
    // unmipped, replacement or arbitrary-mip ones.
    TextureBackend backend;
    backend.maxAnisotropy = 16;
    set_texture_backend(backend);
    g_forcedAnisotropy = 16;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        TextureBind bind;
        bind.key.mode0 = c.mode0;
        bind.key.mode1 = c.mode1;
        if (c.texture) {
            // An empty object without GPU resources is enough, since these cases depend only on
            // its flags.
            bind.texture = std::make_shared<TextureRef>();
            bind.texture->isReplacement = c.replacement;
            bind.texture->hasArbitraryMips = c.arbitrary;
        }
        const wgpu::SamplerDescriptor d = bind.get_descriptor();
        EXPECT_EQ(d.minFilter, c.min);
        EXPECT_EQ(d.magFilter, c.mag);
        EXPECT_EQ(d.mipmapFilter, c.mip);
        // With 0x1020 the minimum is 32 / 16 = 2 and the maximum 1. WebGPU rejects a minimum above
        // the maximum, so 1 is expected for both.
        EXPECT_EQ(d.lodMinClamp, c.lodMin);
        EXPECT_EQ(d.lodMaxClamp, c.lodMax);
        EXPECT_EQ(d.maxAnisotropy, c.anisotropy);
        EXPECT_EQ(d.addressModeU, c.u);
        EXPECT_EQ(d.addressModeV, c.v);
        EXPECT_EQ(d.addressModeW, AM::Repeat);
    }
    // Both settings are global to the process, so they are put back for the tests that follow.
    g_forcedAnisotropy = 1;
    set_texture_backend({});
}

TEST(SamplerDescriptor, GameAnisotropyFollowsTheDeviceMaximum)
{
    struct Case {
        u32 field;
        u16 deviceMax, expected;
    };
    // Field 1 asks for 8 and field 2 for 16, while 0 and 3 give 1. The device maximum caps the
    // result, but it never falls below 1, even for a maximum of 0, because WebGPU does not accept
    // zero.
    const Case kCases[] = {{0, 16, 1}, {1, 16, 8}, {1, 1, 1}, {2, 16, 16}, {2, 0, 1}, {3, 16, 1}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "field " << c.field << " device " << c.deviceMax);
        TextureBackend backend;
        backend.maxAnisotropy = c.deviceMax;
        set_texture_backend(backend);
        TextureBind bind;
        bind.key.mode0 = 6 << 5 | c.field << 19;
        bind.key.mode1 = 0xFF00;
        EXPECT_EQ(bind.get_descriptor().maxAnisotropy, c.expected);
    }
    set_texture_backend({});
}

TEST(SamplerDescriptorDeath, WrapModeThreeStops)
{
    TextureBind bind;
    // The wrap field is two bits wide, so it can hold a fourth value that names no wrap mode.
    // `EXPECT_DEATH` makes the call in a child process and matches the message in its error
    // output.
    bind.key.mode0 = 3;
    EXPECT_DEATH(bind.get_descriptor(), "invalid wrap mode 3");
}

}  // namespace
