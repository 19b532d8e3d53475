// What the tests of the program's own images share: made-up texture bytes,
// the output folder, PNG reading through libpng, and a look into the
// renderer's replacement registry.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "lumen/texture/replacement/replacement_key.h"
#include "runtime/types.h"

namespace gfxtest {

using Bytes = std::vector<u8>;

// Deterministic bytes from a seed.
Bytes noise(size_t size, u32 seed);

// The folder the tests leave their pictures in (made on first use).
std::filesystem::path outputDir();

Bytes fileBytes(const std::filesystem::path& path);
void putFile(const std::filesystem::path& path, const Bytes& bytes);

struct Image {
    u32 width = 0;
    u32 height = 0;
    Bytes rgba;
};
// Decoded by libpng (through the renderer's pack reader).
std::optional<Image> readPng(const std::filesystem::path& path);

// One registered replacement as the registry holds it.
struct Entry {
    u64 id = 0;
    s32 priority = 0;
    u32 kind = 0;  // 0 in memory, 2 virtual file
    u32 width = 0, height = 0, mips = 0, format = 0;
    std::string label;
    std::string virtualName;
    Bytes data;  // in-memory entries; virtual ones: the bytes their read gives
};
std::vector<Entry> entries(const lumen::texture::TextureSourceKey& key);
size_t registeredKeys();

inline lumen::texture::TextureSourceKey sourceKey(u64 hash, u32 width, u32 height, u32 format)
{
    return {hash, 0, width, height, format, false};
}

}  // namespace gfxtest

#include <functional>

namespace gfxtest {

// Runs `body` in a child process: the button icons and prompt texts keep
// what they saw for the whole run, so each scenario starts from nothing.
// Failures inside are printed by the child and fail the calling test.
void isolated(const std::function<void()>& body);

// The RGBA texel at (x, y) of an image `width` wide.
inline Bytes texelAt(const Bytes& rgba, u32 width, u32 x, u32 y)
{
    const size_t i = (size_t(y) * width + x) * 4;
    return Bytes(rgba.begin() + std::ptrdiff_t(i), rgba.begin() + std::ptrdiff_t(i + 4));
}

// The first entry the program registered itself (priority 1000), if any.
std::optional<Entry> programEntry(const lumen::texture::TextureSourceKey& key);

}  // namespace gfxtest
