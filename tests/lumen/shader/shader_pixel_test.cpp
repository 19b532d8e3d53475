// Generated shaders compute what the console computes: a full-target quad is
// drawn through a tiny pipeline on Dawn's CPU Vulkan device, with the uniform
// block built from the GX state, and the pixel is compared with the value
// worked out by hand for the TEV stages (in units of 1/255).
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <optional>

#include "lumen/shader/shader.h"
#include "lumen/shader/shader_info.h"
#include "lumen/shader/uniform.h"
#include "tests/lumen/log_capture.h"
#include "tests/lumen/shader/configs.h"
#include "tests/lumen/shader/shader_gpu.h"

namespace {

using namespace lumen::gx;
using lumen::test::basic_config;
using lumen::test::direct_attr;
using lumen::test::tev_stage;
using Rgba = std::array<u8, 4>;

constexpr u32 kSize = 4;
// Differs from every pixel that a case expects to be drawn, so a discarded quad can be told from a
// drawn one.
constexpr Rgba kClear = {1, 2, 3, 4};
constexpr Rgba kVertexColor = {11, 22, 33, 44};

// Takes colours in units of 1/255 and does not clamp, because the wrapping cases need 306 to reach
// the registers as 1.2.
void set_color(f32 (&to)[4], f32 r, f32 g, f32 b, f32 a)
{
    to[0] = r / 255;
    to[1] = g / 255;
    to[2] = b / 255;
    to[3] = a / 255;
}

// Two triangles over the whole target, as indices of four corners.
constexpr f32 kCorners[4][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
// There is no index buffer, so the corners are written out six times in this order. Both triangles
// have the same winding.
constexpr u32 kQuad[6] = {0, 1, 2, 1, 3, 2};

void put_be(std::vector<u8>& bytes, u32 value, u32 size)
{
    // Counts down to put the highest byte first: 0x1234 with size 2 gives 0x12, 0x34. Bytes above
    // size are dropped.
    for (u32 i = size; i-- > 0;)
        bytes.push_back(static_cast<u8>(value >> (8 * i)));
}

void put_f32(std::vector<u8>& bytes, f32 value, bool littleEndian = false)
{
    u32 bits;
    std::memcpy(&bits, &value, 4);
    // put_be writes the high byte first, so swapping beforehand yields little-endian bytes. 1.0 is
    // 0x3F800000 and comes out as 00 00 80 3F instead of 3F 80 00 00.
    if (littleEndian)
        bits = __builtin_bswap32(bits);
    put_be(bytes, bits, 4);
}

// Each vertex: the position as `position` writes it, then the colour bytes.
std::vector<u8> vertices(const std::function<void(std::vector<u8>&, u32 corner)>& position,
                         const std::array<u8, 4>& color, u32 colorBytes = 4)
{
    std::vector<u8> bytes;
    for (u32 corner : kQuad) {
        position(bytes, corner);
        // Short colour formats use the first colorBytes of the four, which must not exceed 4.
        // Position bytes plus colorBytes have to equal the case's vertexStride; three floats and
        // two colour bytes make 14.
        bytes.insert(bytes.end(), color.begin(), color.begin() + colorBytes);
    }
    return bytes;
}

// Big-endian floats at z 0.
std::vector<u8> quad(const std::array<u8, 4>& color, u32 colorBytes = 4)
{
    return vertices(
        [](std::vector<u8>& bytes, u32 corner) {
            for (f32 v : {kCorners[corner][0], kCorners[corner][1], 0.0f})
                put_f32(bytes, v);
        },
        color, colorBytes);
}

std::vector<u8> s16_quad()
{
    return vertices(
        [](std::vector<u8>& bytes, u32 corner) {
            // With 14 fraction bits 1.0 is 16384, which fits 16 signed bits. −1.0 becomes −16384,
            // and the cast to u16 keeps its two bytes 0xC000 free of sign extension.
            for (f32 v : {kCorners[corner][0], kCorners[corner][1], 0.0f})
                put_be(bytes, static_cast<u16>(static_cast<s16>(v * 16384)), 2);
        },
        kVertexColor);
}

std::vector<u8> xy_quad()
{
    return vertices(
        [](std::vector<u8>& bytes, u32 corner) {
            put_f32(bytes, kCorners[corner][0]);
            put_f32(bytes, kCorners[corner][1]);
        },
        kVertexColor);
}

// A 16-bit index per vertex into an array of little-endian positions.
std::vector<u8> indexed_quad()
{
    return vertices([](std::vector<u8>& bytes, u32 corner) { put_be(bytes, corner, 2); }, kVertexColor);
}

std::vector<u8> corner_array()
{
    // Corner n starts at byte 12n, the array stride that the indexed case declares.
    std::vector<u8> bytes;
    for (const auto& corner : kCorners) {
        for (f32 v : {corner[0], corner[1], 0.0f})
            put_f32(bytes, v, true);
    }
    return bytes;
}

// An 8-bit colour index after each position; the colours start 12 bytes
// into the arrays.
std::vector<u8> color_array()
{
    // Twelve zero bytes, then colour 0 in zeros and colour 1 at 12 + 4 = 16. Ignoring either the
    // array start or the index would read zeros instead of the expected colour.
    std::vector<u8> bytes(12);
    for (u8 b : {0, 0, 0, 0, 11, 22, 33, 44})
        bytes.push_back(b);
    return bytes;
}

struct Case {
    const char* name;
    // Runs on basic_config, while state runs on a GXState that has just been reset; draw calls
    // config first.
    std::function<void(ShaderConfig&)> config;
    std::function<void(GXState&)> state;
    Rgba expected;
    DstAlphaMode mode = DstAlphaMode::Plain;
    std::array<u8, 4> vertexColor = kVertexColor;
    // The single texel behind all eight maps; without a value it is zero.
    std::optional<Rgba> texture = {};
    std::vector<u8> vertexBytes = {};  // when empty, the quad in vertexColor
    std::vector<u8> arrays = {};
    u32 arrayStart[4] = {};  // of position, normal, colour 0, colour 1
};

// konst colour 0, TEV registers 0 and 1.
void registers(GXState& s)
{
    set_color(s.kColors[0], 40, 80, 120, 0);
    // Index 0 is the register that stages write by default, so TEV register 0 is at index 1 and
    // register 1 at index 2.
    set_color(s.colorRegs[1], 10, 20, 30, 0);
    set_color(s.colorRegs[2], 200, 0, 60, 0);
}

void one_stage(ShaderConfig& c, TevStage stage)
{
    // Replaces whatever channel the caller set, so stage 0 reads the vertex or lit colour. Stages
    // that a case writes directly keep their own channel.
    stage.channel = GX_COLOR0A0;
    c.tevStages[0] = stage;
    c.numTevStages = 1;
}

// Expected values are worked out by hand from the inputs. The two alpha tests compare the vertex
// alpha 44: 44 > 200 fails and leaves the clear colour, while 44 >= 44 passes.
const Case kCases[] = {
    {"passes the vertex colour", [](ShaderConfig&) {}, [](GXState&) {}, kVertexColor},
    {"zero stages draw transparent black", [](ShaderConfig& c) { c.numTevStages = 0; }, [](GXState&) {},
     {0, 0, 0, 0}},
    {"konst, register and half: (mix(k0, c1, 1/2) + c0)",
     [](ShaderConfig& c) {
         // The inputs a, b, c, d are konst, c1, one half and c0. Halfway between (40, 80, 120) and
         // (200, 0, 60) is (120, 40, 90), and adding (10, 20, 30) gives (130, 60, 120).
         TevStage s = tev_stage({14, 4, 13, 2}, {7, 7, 7, 6});
         s.kcSel = 12;
         s.kaSel = 16;  // konst 0's red
         one_stage(c, s);
     },
     registers, {130, 60, 120, 40}},
    {"subtract, bias and halve: ((c1 - c0) + 1/2) / 2",
     [](ShaderConfig& c) {
         TevStage s = tev_stage({2, 15, 15, 4}, {7, 7, 7, 6});
         // c1 − c0 is (190, −20, 30). Adding 127.5 gives (317.5, 107.5, 157.5), and half of that
         // rounds to (159, 54, 79). Red shows that the clamp must come after the halving, not
         // before.
         s.colorOp = {1, 1, 3, 0, 1};
         one_stage(c, s);
     },
     registers, {159, 54, 79, 255}},
    {"per-component greater-than selects konst 0",
     [](ShaderConfig& c) {
         TevStage s = tev_stage({2, 4, 14, 15}, {1, 2, 6, 7});
         // Operation 14 compares each component: 10 > 200 and 30 > 60 fail, 20 > 0 holds, so green
         // alone gets konst 80. Operation 15 tests the alphas for equality; both are 0, so alpha
         // gets konst 0's green, also 80.
         s.colorOp.op = 14;
         s.alphaOp.op = 15;
         s.kcSel = 12;
         s.kaSel = 20;  // konst 0's green
         one_stage(c, s);
     },
     registers, {0, 80, 0, 80}},
    {"an unclamped result wraps on output: 306 comes out as 50",
     [](ShaderConfig& c) {
         TevStage s = tev_stage({15, 15, 15, 2}, {7, 7, 7, 6});
         // With clamping the result would stop at 255; without it the low eight bits remain, 306 −
         // 256 = 50.
         s.colorOp.clamp = 0;
         one_stage(c, s);
     },
     [](GXState& s) { set_color(s.colorRegs[1], 306, 0, 0, 0); }, {50, 0, 0, 255}},
    {"an unclamped register wraps as input a of the next stage",
     [](ShaderConfig& c) {
         one_stage(c, tev_stage({15, 15, 15, 2}, {7, 7, 7, 6}));
         c.tevStages[0].colorOp = {0, 0, 0, 1, 0};  // register 0, unclamped
         // Reads the register as input a, with b, c and d zero, so the 50 comes from a being cut
         // to eight bits on entry.
         c.tevStages[1] = tev_stage({2, 15, 15, 15}, {7, 7, 7, 6});
         c.numTevStages = 2;
     },
     [](GXState& s) { set_color(s.colorRegs[1], 306, 0, 0, 0); }, {50, 0, 0, 255}},
    {"a texture through a swap table",
     [](ShaderConfig& c) {
         TevStage s = tev_stage({15, 15, 15, 8}, {7, 7, 7, 4});
         s.texMap = 0;
         s.texCoord = 0;
         s.swapTex = 1;
         one_stage(c, s);
         // Red takes the texel's blue and blue its red, so (10, 20, 30, 40) becomes (30, 20, 10,
         // 40).
         c.tevSwapTable[1] = {2, 1, 0, 3};
         c.texGens[0].src = 0;
     },
     [](GXState&) {}, {30, 20, 10, 40}, DstAlphaMode::Plain, kVertexColor, Rgba{10, 20, 30, 40}},
    {"linear orthographic fog halfway to the fog colour",
     [](ShaderConfig& c) {
         TevStage s = tev_stage({15, 15, 15, 14}, {7, 7, 7, 7});
         s.kcSel = 12;
         one_stage(c, s);
         c.fogType = 10;
     },
     [](GXState& s) {
         registers(s);
         // These parameters give a fog factor of one half: (40 + 240) / 2 = 140, (80 + 160) / 2 =
         // 120 and (120 + 0) / 2 = 60. Alpha stays 0 although the fog colour has 255, since fog
         // leaves it alone.
         s.fogA = 0.5f;
         s.fogC = 0.0f;
         set_color(s.fogColor, 240, 160, 0, 255);
     },
     {140, 120, 60, 0}},
    {"an alpha test that fails discards", [](ShaderConfig& c) { c.alphaCompare = {4, 200, 0, 7, 0}; },
     [](GXState&) {}, kClear},
    {"an alpha test that passes keeps the pixel", [](ShaderConfig& c) { c.alphaCompare = {6, 44, 0, 7, 0}; },
     [](GXState&) {}, kVertexColor},
    {"destination alpha forced to one", [](ShaderConfig&) {}, [](GXState&) {}, {11, 22, 33, 255},
     DstAlphaMode::ForceOne},
    {"material colours from the registers",
     [](ShaderConfig& c) {
         // Entry 0 is the colour half of channel 0 and entry 2 the alpha half, so the pixel joins
         // the RGB of one register to the alpha of the other.
         c.colorChannels[0].matSrc = 0;
         c.colorChannels[2].matSrc = 0;
     },
     [](GXState& s) {
         set_color(s.channelColors[0].matColor, 50, 100, 150, 0);
         set_color(s.channelColors[2].matColor, 0, 0, 0, 77);
     },
     {50, 100, 150, 77}},
    {"a lit channel adds its enabled light to the ambient",
     [](ShaderConfig& c) {
         c.colorChannels[0] = {0, 0, 0, 2, 1};
         c.colorChannels[2].matSrc = 0;
     },
     [](GXState& s) {
         set_color(s.channelColors[0].matColor, 255, 255, 255, 255);
         set_color(s.channelColors[0].ambColor, 20, 40, 60, 0);
         // Bit 3 selects light 3. The white material leaves the sum as it is: (20, 40, 60) + (100,
         // 0, 40) = (120, 40, 100). Light 0 would drive it to white if the mask were ignored.
         s.channelColors[0].lightMask = 0x08;
         set_color(s.lights[3].color, 100, 0, 40, 255);
         set_color(s.lights[0].color, 255, 255, 255, 255);  // not in the mask
         set_color(s.channelColors[2].matColor, 0, 0, 0, 90);
     },
     {120, 40, 100, 90}},
    {"an RGB565 vertex colour",
     [](ShaderConfig& c) {
         // The bytes FF E0 split into 5, 6 and 5 bits as 31, 63 and 0, which widen to 255, 255 and
         // 0. The format has no alpha, so 255 is expected.
         c.attrs[GX_VA_CLR0] = direct_attr(1, GX_RGB565, 12);
         c.vertexStride = 14;
     },
     [](GXState&) {}, {255, 255, 0, 255}, DstAlphaMode::Plain, {}, {}, quad({0xFF, 0xE0, 0, 0}, 2)},
    {"an RGBA4 vertex colour",
     [](ShaderConfig& c) {
         // Each 4-bit digit of F048 is multiplied by 17: 15, 0, 4 and 8 become 255, 0, 68 and 136.
         c.attrs[GX_VA_CLR0] = direct_attr(1, GX_RGBA4, 12);
         c.vertexStride = 14;
     },
     [](GXState&) {}, {255, 0, 68, 136}, DstAlphaMode::Plain, {}, {}, quad({0xF0, 0x48, 0, 0}, 2)},
    {"an RGBA6 vertex colour",
     [](ShaderConfig& c) {
         // FC 0F C0 holds four 6-bit fields: 63, 0, 63 and 0.
         c.attrs[GX_VA_CLR0] = direct_attr(1, GX_RGBA6, 12);
         c.vertexStride = 15;
     },
     [](GXState&) {}, {255, 0, 255, 0}, DstAlphaMode::Plain, {}, {}, quad({0xFC, 0x0F, 0xC0, 0}, 3)},
    {"signed 16-bit positions with 14 fraction bits",
     [](ShaderConfig& c) {
         c.attrs[GX_VA_POS] = direct_attr(3, GX_S16, 0, 14);
         // Three 16-bit components take 6 bytes, so the colour moves up to offset 6 and the stride
         // is 6 + 4.
         c.attrs[GX_VA_CLR0].offset = 6;
         c.vertexStride = 10;
     },
     [](GXState&) {}, kVertexColor, DstAlphaMode::Plain, kVertexColor, {}, s16_quad()},
    {"two-component positions",
     [](ShaderConfig& c) {
         c.attrs[GX_VA_POS] = direct_attr(2, GX_F32, 0);
         c.attrs[GX_VA_CLR0].offset = 8;
         c.vertexStride = 12;
     },
     [](GXState&) {}, kVertexColor, DstAlphaMode::Plain, kVertexColor, {}, xy_quad()},
    {"positions by 16-bit index from a little-endian array",
     [](ShaderConfig& c) {
         c.attrs[GX_VA_POS] = lumen::test::indexed_attr(GX_INDEX16, 3, GX_F32, 0, 12, 1);
         // The vertex now holds a 2-byte index in place of the position, followed by the colour.
         c.attrs[GX_VA_CLR0].offset = 2;
         c.vertexStride = 6;
     },
     [](GXState&) {}, kVertexColor, DstAlphaMode::Plain, kVertexColor, {}, indexed_quad(), corner_array()},
    {"colours by 8-bit index",
     [](ShaderConfig& c) {
         // The vertex holds one index byte at offset 12, and the entries it selects are 4 bytes
         // long. The array start of 12 goes in slot 2, the one for colour 0.
         c.attrs[GX_VA_CLR0] = lumen::test::indexed_attr(GX_INDEX8, 1, GX_RGBA8, 12, 4);
         c.vertexStride = 13;
     },
     [](GXState&) {}, kVertexColor, DstAlphaMode::Plain, {}, {}, quad({1, 0, 0, 0}, 1), color_array(), {0, 0, 12, 0}},
};

class ShaderPixels : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so draw never works with a missing
    // device.
    void SetUp() override { ASSERT_TRUE(gpu) << gpu.error; }

    wgpu::Buffer buffer(wgpu::BufferUsage usage, const void* data, size_t size) const
    {
        std::vector<u8> padded(static_cast<const u8*>(data), static_cast<const u8*>(data) + size);
        // Rounds up to 16 bytes with zeros, because WriteBuffer needs a multiple of 4 and strides
        // such as 13 do not give one: 6 × 13 = 78 becomes 80.
        padded.resize((size + 15) / 16 * 16);
        wgpu::BufferDescriptor desc;
        desc.size = padded.size();
        desc.usage = usage | wgpu::BufferUsage::CopyDst;
        const wgpu::Buffer made = gpu.device.CreateBuffer(&desc);
        gpu.queue.WriteBuffer(made, 0, padded.data(), padded.size());
        return made;
    }

    wgpu::Texture texture(wgpu::TextureUsage usage, u32 size) const
    {
        wgpu::TextureDescriptor desc;
        desc.size = {size, size, 1};
        desc.format = wgpu::TextureFormat::RGBA8Unorm;
        desc.usage = usage;
        return gpu.device.CreateTexture(&desc);
    }

    // Draws one case from start to finish and returns one pixel. The GX state has to be complete
    // before the uniform block is built, and the shader, the block and the layouts must all come
    // from the same configuration.
    Rgba draw(const Case& c)
    {
        ShaderConfig config = basic_config();
        c.config(config);
        GXState& state = g_gxState;
        // The state is global and would otherwise carry the previous case's registers into this
        // one.
        state = GXState();
        for (u32 i = 0; i < 3; ++i) {
            // Identity matrices let the corner positions pass through unchanged and fill the
            // target.
            state.pnMatrices[0].pos[i][i] = 1;
            state.projection[i][i] = 1;
        }
        state.projection[3][3] = 1;
        c.state(state);
        // Runs after the case has set both the configuration and the state, since the case may
        // change the channels in either.
        lumen::test::sync_channels(config);

        const ShaderInfo info = build_shader_info(config);
        // The block is built from the global state; the call is given just the info. The span does
        // not own its bytes, which are copied to a buffer below.
        const std::span<const u8> block = build_uniform_block(info);
        const wgpu::ShaderModule module = build_shader(config, lumen::test::makeLayout(kNoNormalLocation), c.mode);
        EXPECT_EQ(lumen::test::compileErrors(gpu, module), "");
        // Using the block's real size as the minimum makes validation catch a shader that declares
        // a larger block.
        const lumen::test::GxLayout layout = lumen::test::makeGxLayout(gpu.device, block.size());
        const wgpu::RenderPipeline pipeline =
            lumen::test::makeGxPipeline(gpu.device, layout.pipeline, module, c.mode, kNoNormalLocation, false);

        const std::vector<u8> vertexBytes = c.vertexBytes.empty() ? quad(c.vertexColor) : c.vertexBytes;
        std::vector<u8> arrays = c.arrays;
        // Most cases have no arrays, but the layout still requires binding 1, and an empty buffer
        // cannot be bound.
        arrays.resize(std::max<size_t>(arrays.size(), 16));
        const wgpu::Buffer vbuf = buffer(wgpu::BufferUsage::Storage, vertexBytes.data(), vertexBytes.size());
        const wgpu::Buffer abuf = buffer(wgpu::BufferUsage::Storage, arrays.data(), arrays.size());
        const wgpu::Buffer ubuf = buffer(wgpu::BufferUsage::Uniform, block.data(), block.size());

        const wgpu::BindGroupEntry storageEntries[] = {{.binding = 0, .buffer = vbuf}, {.binding = 1, .buffer = abuf}};
        const wgpu::BindGroupDescriptor storageDesc{.layout = layout.storage, .entryCount = 2, .entries = storageEntries};
        const wgpu::BindGroupEntry uniformEntry{.binding = 0, .buffer = ubuf, .size = block.size()};
        const wgpu::BindGroupDescriptor uniformDesc{.layout = layout.uniform, .entryCount = 1, .entries = &uniformEntry};

        const wgpu::Texture image = texture(wgpu::TextureUsage::TextureBinding | wgpu::TextureUsage::CopyDst, 1);
        const Rgba texel = c.texture.value_or(Rgba{});
        const wgpu::TexelCopyTextureInfo imageCopy{.texture = image};
        const wgpu::TexelCopyBufferLayout texelLayout{.bytesPerRow = 4, .rowsPerImage = 1};
        const wgpu::Extent3D one{1, 1, 1};
        gpu.queue.WriteTexture(&imageCopy, texel.data(), 4, &texelLayout, &one);
        const wgpu::TextureView view = image.CreateView();
        const wgpu::Sampler sampler = gpu.device.CreateSampler();
        wgpu::BindGroupEntry textureEntries[16];
        // Follows makeGxLayout: even bindings are textures, odd ones samplers. All 16 must be
        // filled even when the shader samples none, so they share one view and one sampler.
        for (u32 i = 0; i < 16; ++i) {
            textureEntries[i].binding = i;
            if (i % 2 == 0)
                textureEntries[i].textureView = view;
            else
                textureEntries[i].sampler = sampler;
        }
        const wgpu::BindGroupDescriptor texturesDesc{.layout = layout.textures, .entryCount = 16,
                                                     .entries = textureEntries};

        const wgpu::Texture target =
            texture(wgpu::TextureUsage::RenderAttachment | wgpu::TextureUsage::CopySrc, kSize);
        wgpu::RenderPassColorAttachment attachment;
        attachment.view = target.CreateView();
        attachment.loadOp = wgpu::LoadOp::Clear;
        attachment.storeOp = wgpu::StoreOp::Store;
        // Dividing by 255 lets the 8-bit target store exactly the bytes of kClear.
        attachment.clearValue = {kClear[0] / 255.0, kClear[1] / 255.0, kClear[2] / 255.0, kClear[3] / 255.0};
        wgpu::RenderPassDescriptor passDesc;
        passDesc.colorAttachmentCount = 1;
        passDesc.colorAttachments = &attachment;

        // Vertices from byte 0, position matrix 0, then where the arrays start.
        u32 immediates[16] = {};
        // The starts take words 4 to 7, so arrayStart[2], for colour 0, lands in word 6. The other
        // words stay zero.
        std::copy(std::begin(c.arrayStart), std::end(c.arrayStart), immediates + 4);
        const wgpu::CommandEncoder encoder = gpu.device.CreateCommandEncoder();
        const wgpu::RenderPassEncoder pass = encoder.BeginRenderPass(&passDesc);
        pass.SetPipeline(pipeline);
        pass.SetBindGroup(0, gpu.device.CreateBindGroup(&storageDesc));
        pass.SetBindGroup(1, gpu.device.CreateBindGroup(&uniformDesc));
        pass.SetBindGroup(2, gpu.device.CreateBindGroup(&texturesDesc));
        // The 16 words are the 64 bytes that the pipeline layout reserves for immediates.
        pass.SetImmediates(0, immediates, sizeof immediates);
        // Six vertices without a vertex buffer; the shader fetches them from the storage buffer in
        // group 0.
        pass.Draw(6);
        pass.End();
        const wgpu::CommandBuffer commands = encoder.Finish();
        gpu.queue.Submit(1, &commands);

        const std::vector<uint8_t> pixels = readPixels(gpu, target);
        Rgba pixel{};
        // Expects 4 × 4 × 4 = 64 bytes without row padding. The pixel taken is column 1 of row 1,
        // at byte (4 + 1) × 4 = 20, away from the target's border.
        if (pixels.size() == size_t(kSize) * kSize * 4)
            std::memcpy(pixel.data(), &pixels[(kSize + 1) * 4], 4);
        return pixel;
    }

    lumen::test::LogCapture log{LUMEN_LOG_WARNING};
    // The order of these members matters: renderer is built from gpu, and it is destroyed first,
    // so the global lets go of the device before gpu does.
    CpuGpu gpu = lumen::test::makeShaderGpu();
    lumen::test::RendererDevice renderer{gpu};
};

TEST_F(ShaderPixels, TevStagesComputeTheConsolesValues)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // An EXPECT, so one wrong pixel does not hide the cases after it. All of them share the
        // fixture's one device.
        EXPECT_EQ(draw(c), c.expected);
    }
}

}  // namespace
