// Texture-pack tests: a scratch folder, a guest-memory arena texture objects
// point into, a device that samples BC textures (or none, for tests that
// make no GPU texture), and the registry and its loader threads back at
// their start state after every test.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "lumen/gx/gx_state.h"
#include "lumen/texture/guest_memory.h"
#include "lumen/texture/replacement/registry_state.h"
#include "lumen/texture/replacement/replacement_loader.h"
#include "lumen/texture/replacement/replacement_registry.h"
#include "lumen/texture/replacement_lookups.h"
#include "lumen/texture/texture_backend.h"
#include "lumen/texture/texture_cache.h"
#include "tests/lumen/log_capture.h"
#include "tests/lumen/texture/pack_files.h"

namespace lumen::test {

// What the pack fixtures share: texture objects and the registry.
struct PackObjects {
    // A texture object over guest bytes, its size and format in the image word.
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
};

class PackTest : public testing::Test, protected PackObjects {
protected:
    static constexpr u64 kArenaSize = 1 << 20;

    void SetUp() override
    {
        gx::texture::set_guest_memory(m_arena);
        gx::g_gxState = gx::GXState();
        gfx::TextureBackend backend;
        backend.bcTextures = true;
        gfx::set_texture_backend(backend);
        gfx::texture_replacement::testing::set_worker_count(2);
    }
    void TearDown() override
    {
        gfx::texture_replacement::shutdown();
        texture::set_replacement_priority_floor(texture::kLowestPriorityFloor);
        gx::texture::shutdown();
        gx::texture::set_replacement_lookups(gx::texture::no_replacements());
        gx::texture::set_guest_memory({});
        gx::g_gxState = gx::GXState();
        gfx::set_texture_backend({});
    }

    u8* guest(u64 offset) { return m_arena.data() + offset; }
    void put(u64 offset, const std::vector<u8>& bytes) { std::memcpy(guest(offset), bytes.data(), bytes.size()); }

    // The entry registered under `key` with `id`, copied under the lock.
    static std::optional<texture::detail::ReplacementEntry> entry(const texture::ReplacementKey& key, u64 id)
    {
        std::lock_guard lock(registry().mutex);
        const texture::detail::ReplacementEntry* e = texture::detail::find_entry_locked(key, id);
        return e ? std::optional(*e) : std::nullopt;
    }

    std::vector<u8> m_arena = std::vector<u8>(kArenaSize);
    ScratchFolder scratch;
    LogCapture log;
};

}  // namespace lumen::test
