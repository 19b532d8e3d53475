// The device's blob cache on a real dawn_cache.db in a folder of the test's
// own: what the callbacks answer Dawn, what lands in the file, the schema
// stamp, the prune, and damaged files, which turn the cache off (tested in
// child processes, since that lasts for the process).
#include "lumen/gpu/gpu_cache.h"

#include <gtest/gtest.h>
#include <fmt/format.h>
#include <xxhash.h>

#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tests/lumen/gpu/cache_folder.h"
#include "tests/lumen/log_capture.h"

namespace {

using namespace lumen::webgpu;
using Bytes = std::vector<uint8_t>;

Bytes random_bytes(size_t size, uint32_t seed)
{
    std::mt19937 random(seed);
    Bytes bytes(size);
    for (uint8_t& b : bytes)
        b = static_cast<uint8_t>(random());
    return bytes;
}

void store(const std::string& key, const Bytes& value)
{
    store_to_cache(key.data(), key.size(), value.data(), value.size());
}

size_t probe(const std::string& key)
{
    return load_from_cache(key.data(), key.size(), nullptr, 0);
}

// The stored bytes, or empty when the cache has none.
Bytes load(const std::string& key)
{
    Bytes value(probe(key));
    if (value.empty() || load_from_cache(key.data(), key.size(), value.data(), value.size()) != value.size())
        return {};
    return value;
}

std::string key_column(const std::string& key)
{
    const XXH128_hash_t hash = XXH3_128bits_withSeed(key.data(), key.size(), 0);
    uint8_t bytes[16];
    std::memcpy(bytes, &hash.low64, 8);
    std::memcpy(bytes + 8, &hash.high64, 8);
    std::string hex;
    for (uint8_t b : bytes)
        hex += fmt::format("{:02X}", b);
    return hex;
}

class BlobCache : public ::testing::Test {
protected:
    void TearDown() override { cache_shutdown(); }

    lumen::test::Database file() const { return lumen::test::Database(folder.path("dawn_cache.db")); }

    lumen::test::CacheFolder folder;
    lumen::test::LogCapture log{LUMEN_LOG_DEBUG};
};

TEST_F(BlobCache, ValuesZstdCannotShrinkAreStoredRaw)
{
    struct Case {
        const char* name;
        Bytes value;
        const char* compressed;
    };
    const Case kCases[] = {
        {"random bytes", random_bytes(4096, 1), "0"},
        {"zeros", Bytes(4096, 0), "1"},
        {"nothing", Bytes(), "0"},
    };
    for (const Case& c : kCases)
        store(c.name, c.value);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(load(c.name), c.value);
    }
    cache_shutdown();

    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const auto rows = file().rows("SELECT hex(key), size, compressed, length(value) FROM cache WHERE key = x'" +
                                      key_column(c.name) + "'");
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0][1], std::to_string(c.value.size()));
        EXPECT_EQ(rows[0][2], c.compressed);
        if (std::string(c.compressed) == "1")
            EXPECT_LT(std::stoul(rows[0][3]), c.value.size());
        else
            EXPECT_EQ(rows[0][3], std::to_string(c.value.size()));
    }
    EXPECT_EQ(file().rows("PRAGMA journal_mode")[0][0], "wal");
}

TEST_F(BlobCache, ALoadFillsOnlyABufferOfTheStoredSize)
{
    const Bytes value = random_bytes(100, 2);
    store("shader", value);
    Bytes small(50, 0xAA);
    Bytes exact(100, 0xAA);
    EXPECT_EQ(probe("shader"), 100u);
    EXPECT_EQ(load_from_cache("shader", 6, small.data(), small.size()), 100u);
    EXPECT_EQ(small, Bytes(50, 0xAA));
    EXPECT_EQ(load_from_cache("shader", 6, exact.data(), exact.size()), 100u);
    EXPECT_EQ(exact, value);
    EXPECT_EQ(probe("pipeline"), 0u);
}

TEST_F(BlobCache, StoringAKeyAgainReplacesItsRow)
{
    store("key", Bytes(300, 1));
    store("key", random_bytes(20, 3));
    EXPECT_EQ(load("key"), random_bytes(20, 3));
    cache_shutdown();
    EXPECT_EQ(file().integer("SELECT COUNT(*) FROM cache"), 1);
}

TEST_F(BlobCache, AFileOfSchemaOneIsEmptiedAndStampedTwo)
{
    {
        const lumen::test::Database old(folder.path("dawn_cache.db"));
        old.exec("CREATE TABLE lumen_schema(value INTEGER); INSERT INTO lumen_schema VALUES (1);"
                 "CREATE TABLE cache (key BLOB PRIMARY KEY, value BLOB); INSERT INTO cache VALUES (x'01', x'02');");
    }
    EXPECT_EQ(probe("anything"), 0u);
    store("new", Bytes(8, 7));
    cache_shutdown();
    EXPECT_EQ(file().rows("SELECT value FROM lumen_schema"), (std::vector<std::vector<std::string>>{{"2"}}));
    EXPECT_EQ(file().rows("SELECT size, compressed FROM cache"), (std::vector<std::vector<std::string>>{{"8", "0"}}));
}

// Ten 8 KiB values a first run stored; a second run uses some of them, so
// the prune deletes the rest and vacuums when that was a quarter or more.
TEST_F(BlobCache, APruneKeepsExactlyWhatTheRunLoadedOrStored)
{
    struct Case {
        const char* name;
        int filled;  // keys 0 .. filled - 1 loaded with a buffer
        int stored;  // then this many new keys stored
        long long rows;
        bool vacuumed;
    };
    const Case kCases[] = {
        {"three of ten go: vacuumed", 7, 0, 7, true},
        {"two of ten go: not vacuumed", 8, 0, 8, false},
        {"a store counts as a use", 6, 2, 8, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        cache_shutdown();
        std::filesystem::remove(folder.path("dawn_cache.db"));
        for (int k = 0; k < 10; ++k)
            store("key" + std::to_string(k), random_bytes(8192, k));
        cache_shutdown();

        for (int k = 0; k < c.filled; ++k)
            EXPECT_EQ(load("key" + std::to_string(k)), random_bytes(8192, k));
        // A size probe alone is no use.
        EXPECT_EQ(probe("key9"), 8192u);
        for (int k = 0; k < c.stored; ++k)
            store("new" + std::to_string(k), random_bytes(8192, 100 + k));
        cache_prune();
        cache_shutdown();

        EXPECT_EQ(file().integer("SELECT COUNT(*) FROM cache"), c.rows);
        EXPECT_EQ(file().integer("SELECT COUNT(*) FROM cache WHERE key = x'" + key_column("key9") + "'"), 0);
        EXPECT_EQ(file().integer("PRAGMA freelist_count") == 0, c.vacuumed);
    }
    EXPECT_TRUE(log.contains("Pruned 3 stale Dawn cache entries"));
}

TEST_F(BlobCache, APruneWithoutUsedKeysDeletesNothing)
{
    store("key", Bytes(10, 1));
    cache_shutdown();
    EXPECT_EQ(probe("key"), 10u);
    cache_prune();
    EXPECT_TRUE(log.contains("Skipping Dawn cache prune because no cache keys were used"));
    cache_shutdown();
    EXPECT_EQ(file().integer("SELECT COUNT(*) FROM cache"), 1);
}

// Rows the file holds but Dawn must never see: a size that is not the
// value's. Dawn allocates what a probe answers.
TEST_F(BlobCache, ARowWhoseValueContradictsItsSizeIsAMiss)
{
    store("raw", Bytes(10, 1));
    store("packed", Bytes(4000, 0));
    cache_shutdown();
    {
        const lumen::test::Database edit = file();
        edit.exec("UPDATE cache SET size = 1000000000 WHERE key = x'" + key_column("raw") + "'");
        edit.exec("UPDATE cache SET size = 10 WHERE key = x'" + key_column("packed") + "'");
    }
    for (const char* key : {"raw", "packed"}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(probe(key), 0u);
        Bytes buffer(10, 0xAA);
        EXPECT_EQ(load_from_cache(key, std::strlen(key), buffer.data(), buffer.size()), 0u);
        EXPECT_EQ(buffer, Bytes(10, 0xAA));
    }
}

// Runs `body` in a child process, whose exit code says whether it held.
void in_child(const std::function<bool()>& body)
{
    EXPECT_EXIT(std::exit(body() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

// A file that cannot be opened at all turns the cache off, with one message.
TEST_F(BlobCache, AnUnopenableFileTurnsTheCacheOffWithOneMessage)
{
    std::filesystem::create_directory(folder.path("dawn_cache.db"));
    in_child([&] {
        log.clear();
        const bool firstMisses = probe("key") == 0;
        const size_t messages = log.lines().size();
        store("key", Bytes(10, 1));
        cache_prune();
        const bool laterMiss = load("key").empty();
        return firstMisses && laterMiss && log.lines().size() == messages && log.contains("SQLite DB init failed");
    });
}

// A file SQLite finds damaged holds nothing worth keeping: it is replaced
// by a new one, and the cache works on.
TEST_F(BlobCache, ADamagedFileIsReplacedByANewOne)
{
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> damage;
    };
    const Case kCases[] = {
        {"not a database", [](const auto& path) { std::ofstream(path) << std::string(5000, 'x'); }},
        {"cut in the header", [](const auto& path) { std::filesystem::resize_file(path, 50); }},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        store("old", Bytes(100, 1));
        cache_shutdown();
        c.damage(folder.path("dawn_cache.db"));
        log.clear();
        EXPECT_EQ(probe("old"), 0u);
        EXPECT_TRUE(log.contains("is damaged; a new one replaces it"));
        EXPECT_FALSE(log.contains("SQLite DB init failed"));
        store("new", Bytes(8, 7));
        EXPECT_EQ(load("new"), Bytes(8, 7));
        cache_shutdown();
        EXPECT_EQ(file().rows("SELECT value FROM lumen_schema"), (std::vector<std::vector<std::string>>{{"2"}}));
        EXPECT_EQ(file().integer("SELECT COUNT(*) FROM cache"), 1);
    }
}

// Whatever byte the file is cut at, a load gives the stored value or
// nothing, never other bytes, nothing crashes, and a value stored after it
// can be loaded, at the latest once a use has found the damage.
TEST_F(BlobCache, AFileCutAtAnyByteGivesTheValueOrNothing)
{
    for (int k = 0; k < 20; ++k)
        store("key" + std::to_string(k), k % 2 ? random_bytes(3000, k) : Bytes(3000, uint8_t(k)));
    cache_shutdown();
    const std::filesystem::path path = folder.path("dawn_cache.db");
    const uintmax_t size = std::filesystem::file_size(path);
    std::mt19937 random(26);
    for (int cut = 0; cut < 6; ++cut) {
        const uintmax_t at = random() % size;
        SCOPED_TRACE(at);
        const std::filesystem::path copy = folder.path("complete.db");
        std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::resize_file(path, at);
        in_child([&] {
            bool held = true;
            for (int k = 0; k < 20; ++k) {
                const Bytes got = load("key" + std::to_string(k));
                held &= got.empty() || got == (k % 2 ? random_bytes(3000, k) : Bytes(3000, uint8_t(k)));
            }
            cache_prune();
            bool storedAgain = false;
            for (int attempt = 0; attempt < 2 && !storedAgain; ++attempt) {
                store("fresh", Bytes(10, 1));
                storedAgain = load("fresh") == Bytes(10, 1);
            }
            return held && storedAgain;
        });
        // The child's write-ahead log belongs to its file, not to the copy.
        std::filesystem::remove(folder.path("dawn_cache.db-wal"));
        std::filesystem::remove(folder.path("dawn_cache.db-shm"));
        std::filesystem::rename(copy, path);
    }
}

}  // namespace
