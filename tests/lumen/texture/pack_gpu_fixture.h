// Texture-pack tests on the CPU Vulkan adapter: the texture fixture's device
// with BC textures, and the registry and its loader threads back at their
// start state after every test.
#pragma once

#include "lumen/texture/replacement/registry_state.h"
#include "lumen/texture/replacement/replacement_loader.h"
#include "lumen/texture/replacement/replacement_registry.h"
#include "tests/lumen/texture/pack_files.h"
#include "tests/lumen/texture/texture_fixture.h"

namespace lumen::test {

class PackGpuTest : public TextureTest {
protected:
    void SetUp() override
    {
        TextureTest::SetUp();
        use_device(true);
        gfx::texture_replacement::testing::set_worker_count(2);
    }
    void TearDown() override
    {
        gfx::texture_replacement::shutdown();
        texture::set_replacement_priority_floor(texture::kLowestPriorityFloor);
        TextureTest::TearDown();
    }

    static gx::TexMapState object(const u8* data, u32 width, u32 height, u32 format, u32 id = 0, u32 tlut = 0)
    {
        gx::TexMapState o;
        o.image0 = (width - 1) | (height - 1) << 10 | format << 20;
        o.data = data;
        o.id = id;
        o.tlut = tlut;
        return o;
    }

    static texture::detail::Registry& registry() { return texture::detail::registry(); }

    ScratchFolder scratch;
};

}  // namespace lumen::test
