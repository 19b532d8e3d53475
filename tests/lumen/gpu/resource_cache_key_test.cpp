// Cache keys come from descriptor bytes; nothing here needs a device.
#include <gtest/gtest.h>

#include <cstring>

#include "lumen/gpu/resource_cache.h"

namespace {

namespace detail = lumen::gfx::detail;

// Stand-ins for object handles: the keys only read their values.
template <typename Handle>
Handle fake(uintptr_t value)
{
    // Raw C handles own no reference, so nothing tries to release these made-up addresses when a
    // descriptor goes out of scope.
    return reinterpret_cast<Handle>(value);
}

TEST(BindGroupKey, PaddingAndLabelsDoNotCount)
{
    // The same two entries, one set written over bytes of 0xAB (so its
    // padding after `binding` is not zero), the other over zeros.
    WGPUBindGroupEntry dirty[2];
    WGPUBindGroupEntry clean[2];
    // The fill has to come before the fields are written. The loop below then assigns each field
    // in both sets, which leaves the padding as the only place where 0xAB survives.
    std::memset(static_cast<void*>(dirty), 0xAB, sizeof(dirty));
    std::memset(static_cast<void*>(clean), 0, sizeof(clean));
    for (WGPUBindGroupEntry* entries : {dirty, clean}) {
        entries[0].nextInChain = nullptr;
        entries[0].binding = 0;
        entries[0].buffer = nullptr;
        entries[0].offset = 0;
        entries[0].size = 0;
        entries[0].sampler = fake<WGPUSampler>(0x1000);
        entries[0].textureView = nullptr;
        entries[1].nextInChain = nullptr;
        entries[1].binding = 1;
        entries[1].buffer = nullptr;
        entries[1].offset = 0;
        entries[1].size = 0;
        entries[1].sampler = nullptr;
        entries[1].textureView = fake<WGPUTextureView>(0x2000);
    }
    WGPUBindGroupDescriptor a = WGPU_BIND_GROUP_DESCRIPTOR_INIT;
    a.label = {"first", WGPU_STRLEN};
    a.layout = fake<WGPUBindGroupLayout>(0x3000);
    a.entryCount = 2;
    a.entries = dirty;
    // The copy keeps the layout and the count but points to the other array, so equal keys also
    // show that the address of the entries is not part of the key, only what they hold.
    WGPUBindGroupDescriptor b = a;
    b.label = {"second", WGPU_STRLEN};
    b.entries = clean;
    EXPECT_EQ(detail::bind_group_key(a), detail::bind_group_key(b));

    struct Case {
        const char* name;
        void (*change)(WGPUBindGroupDescriptor& desc, WGPUBindGroupEntry* entries);
    };
    // Each case changes one thing that must give a new key. The offset case changes entry 1, which
    // has a texture view and no buffer, so an offset counts even there.
    const Case kChanges[] = {
        {"layout", [](WGPUBindGroupDescriptor& d, WGPUBindGroupEntry*) { d.layout = fake<WGPUBindGroupLayout>(0x3001); }},
        {"entry count", [](WGPUBindGroupDescriptor& d, WGPUBindGroupEntry*) { d.entryCount = 1; }},
        {"binding", [](WGPUBindGroupDescriptor&, WGPUBindGroupEntry* e) { e[1].binding = 3; }},
        {"sampler", [](WGPUBindGroupDescriptor&, WGPUBindGroupEntry* e) { e[0].sampler = fake<WGPUSampler>(0x1001); }},
        {"offset", [](WGPUBindGroupDescriptor&, WGPUBindGroupEntry* e) { e[1].offset = 256; }},
    };
    const u64 base = detail::bind_group_key(b);
    for (const Case& c : kChanges) {
        SCOPED_TRACE(c.name);
        // Each case gets a new copy, so changes do not add up from one case to the next. Copying
        // the bytes keeps the zeroed padding, which leaves the change itself as the only
        // difference from the base. The copy is passed separately because the descriptor sees its
        // entries as const.
        WGPUBindGroupEntry entries[2];
        std::memcpy(static_cast<void*>(entries), clean, sizeof(entries));
        WGPUBindGroupDescriptor changed = b;
        changed.entries = entries;
        c.change(changed, entries);
        EXPECT_NE(detail::bind_group_key(changed), base);
    }
}

TEST(SamplerKey, EveryFieldButTheLabelCounts)
{
    wgpu::SamplerDescriptor base{};
    base.label = "one";
    // Set explicitly so that the anisotropy case, which uses 16, is sure to differ from it.
    base.maxAnisotropy = 1;
    wgpu::SamplerDescriptor relabelled = base;
    relabelled.label = "two";
    EXPECT_EQ(detail::sampler_key(base), detail::sampler_key(relabelled));

    struct Case {
        const char* name;
        void (*change)(wgpu::SamplerDescriptor& desc);
    };
    // A case proves something only if its value differs from the one in base. A field left out of
    // the key would let two different samplers share one cache entry.
    const Case kChanges[] = {
        {"address U", [](wgpu::SamplerDescriptor& d) { d.addressModeU = wgpu::AddressMode::Repeat; }},
        {"mag filter", [](wgpu::SamplerDescriptor& d) { d.magFilter = wgpu::FilterMode::Linear; }},
        {"lod max", [](wgpu::SamplerDescriptor& d) { d.lodMaxClamp = 1000; }},
        {"compare", [](wgpu::SamplerDescriptor& d) { d.compare = wgpu::CompareFunction::Less; }},
        {"anisotropy", [](wgpu::SamplerDescriptor& d) { d.maxAnisotropy = 16; }},
    };
    for (const Case& c : kChanges) {
        SCOPED_TRACE(c.name);
        wgpu::SamplerDescriptor changed = base;
        c.change(changed);
        EXPECT_NE(detail::sampler_key(changed), detail::sampler_key(base));
    }
}

}  // namespace
