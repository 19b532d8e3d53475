// Texture-pack tests on the CPU Vulkan adapter: the texture fixture's device
// with BC textures, and the registry and its loader threads back at their
// start state after every test.
#pragma once

#include "lumen/texture/replacement/registry_state.h"
#include "lumen/texture/replacement/replacement_loader.h"
#include "lumen/texture/replacement/replacement_registry.h"
#include "tests/lumen/texture/pack_files.h"
#include "tests/lumen/texture/pack_fixture.h"
#include "tests/lumen/texture/texture_fixture.h"

namespace lumen::test {

class PackGpuTest : public TextureTest, protected PackObjects {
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

    ScratchFolder scratch;
};

}  // namespace lumen::test
