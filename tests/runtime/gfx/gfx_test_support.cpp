// The shared test helpers; the dump and preview folders are set here.
#include "tests/runtime/gfx/gfx_test_support.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>

#include "lumen/texture/replacement/png.h"
#include "lumen/texture/replacement/registry_state.h"

namespace gfxtest {
namespace {

// The dump and preview folders are read once per run, so they are set
// before any test starts.
const bool s_folders = [] {
    // Only the variable's presence counts, not its value; the folders then stay as the environment
    // has them.
    if (std::getenv("QX_GFX_TEST_OWN_FOLDERS"))
        return false;
    const std::filesystem::path dir = QX_GFX_OUTPUT;
    setenv("QX_TEX_DUMP", (dir / "dumps").c_str(), 1);
    setenv("QX_BUTTON_PREVIEW", (dir / "buttons").c_str(), 1);
    return true;
}();

}  // namespace

Bytes noise(size_t size, u32 seed)
{
    Bytes out(size);
    // The + 1 keeps seed 0 from starting at zero, a state that the shifts below could not leave.
    u32 x = seed * 2654435761u + 1;
    for (u8& b : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = u8(x >> 7);
    }
    return out;
}

std::filesystem::path outputDir()
{
    const std::filesystem::path dir = QX_GFX_OUTPUT;
    std::filesystem::create_directories(dir);
    return dir;
}

Bytes fileBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty result, not an error.
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void putFile(const std::filesystem::path& path, const Bytes& bytes)
{
    // An output stream does not make folders, so the parent has to exist first.
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::optional<Image> readPng(const std::filesystem::path& path)
{
    const Bytes bytes = fileBytes(path);
    std::optional<lumen::gfx::ConvertedTexture> t = lumen::gfx::png::parse_png_bytes(bytes);
    if (!t)
        return std::nullopt;
    return Image{t->width, t->height, t->data};
}

std::vector<Entry> entries(const lumen::texture::TextureSourceKey& key)
{
    using namespace lumen::texture::detail;
    std::vector<Entry> out;
    std::vector<ReplacementEntry> copies;
    {
        // The lock covers only the lookup and the copying. Reads of virtual files come after it is
        // released and work on the copies, so a read callback does not run under the registry's
        // mutex.
        std::lock_guard lock(registry().mutex);
        auto it = registry().entriesByKey.find(lumen::texture::ReplacementKey(key));
        if (it == registry().entriesByKey.end())
            return out;
        copies = it->second;
        for (const ReplacementEntry& e : copies) {
            Entry x{e.id, e.priority, u32(e.kind), e.width, e.height, e.mip_count, e.gx_format, e.label,
                    e.virtual_name, Bytes(e.data.begin(), e.data.end())};
            out.push_back(std::move(x));
        }
    }
    // Each copy pushed one entry, so index i means the same replacement in both lists.
    for (size_t i = 0; i < copies.size(); ++i) {
        const ReplacementEntry& e = copies[i];
        if (e.kind == kVirtualFile && e.source.read)
            e.source.read(e.source.user, e.virtual_name.c_str(), out[i].data);
    }
    return out;
}

size_t registeredKeys()
{
    using namespace lumen::texture::detail;
    std::lock_guard lock(registry().mutex);
    // Counts keys, so several replacements under one key count once.
    return registry().entriesByKey.size();
}

void isolated(const std::function<void()>& body)
{
    // Text still buffered at the fork would be in both processes and could be printed twice.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A failed ASSERT in body only returns from it, so the child still reaches the exit below
        // and reports the failure.
        body();
        std::fflush(stdout);
        std::fflush(stderr);
        // _exit ends the child without returning into the test runner or running exit handlers. It
        // does not flush stdio either, hence the two calls before it.
        _exit(testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child ended by a signal has no exit code and fails here too.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the scenario failed (status " << status << ")";
}

std::optional<Entry> programEntry(const lumen::texture::TextureSourceKey& key)
{
    // The list is a temporary of copies, so moving an entry out leaves the registry as it was.
    for (Entry& e : entries(key))
        if (e.priority == 1000)
            return std::move(e);
    return std::nullopt;
}

}  // namespace gfxtest
