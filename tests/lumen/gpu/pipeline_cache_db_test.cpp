// The pipeline cache database on real SQLite files in a folder of the test's
// own: the schema stamp, upserts, the prune of old versions, what start-up
// loads, the merge of the shipped seed through the read-only file system,
// the writer's batches, and damaged files, which never stop a start.
#include "lumen/gpu/pipeline_cache_db.h"

#include <gtest/gtest.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "lumen/draw/draw_submission.h"
#include "lumen/draw/gx_pipeline.h"
#include "lumen/draw/pipeline_config.h"
#include "lumen/gpu/frame.h"
#include "lumen/gpu/sdl_vfs.h"
#include "lumen/gx/gx_state.h"
#include "lumen/shader/uber_shader.h"
#include "tests/lumen/gpu/cache_folder.h"
#include "tests/lumen/log_capture.h"

namespace {

namespace gfx = lumen::gfx;
namespace gx = lumen::gx;
using lumen::test::Database;
using Bytes = std::vector<u8>;
using Rows = std::vector<std::vector<std::string>>;
using namespace std::chrono_literals;

// A configuration every check passes, told apart by its alpha-test
// reference: shading only, so all of them share one uber key.
gx::PipelineConfig gx_config(int tag, u32 version = gx::kShaderConfigVersion)
{
    gx::g_gxState = gx::GXState();
    gx::g_gxState.vtxDesc[GX_VA_POS] = GX_DIRECT;
    gx::PipelineConfig config;
    gx::populate_pipeline_config(config, GX_TRIANGLES, 0);
    gx::normalize_pipeline_config(config);
    config.shaderConfig.alphaCompare.ref0 = static_cast<u32>(tag);
    config.version = version;
    return config;
}

// The ids a remembered configuration is compiled for at start-up: the
// scene's layout, then its single-target, single-sample variant.
std::vector<u64> start_up_ids(const gfx::PipelineConfigVariant& config)
{
    const u64 hash = gfx::pipeline_config_hash(config);
    const gfx::RenderTargetLayout scene = gfx::scene_render_target_layout();
    gfx::RenderTargetLayout plain = scene;
    plain.colorCount = 1;
    plain.sampleCount = 1;
    gfx::detail::finalize_render_target_layout(plain);
    std::vector<u64> ids{gfx::pipeline_id(hash, scene)};
    if (plain.hash != scene.hash)
        ids.push_back(gfx::pipeline_id(hash, plain));
    return ids;
}

// Stands in for the device: records the ids it is asked to compile. Without
// workers the first few requests of a start compile at once, the rest queue.
std::vector<u64> s_compiled;

gfx::CompiledPipeline record_build(const gfx::PipelineConfigVariant& config, const gfx::RenderTargetLayout& layout)
{
    s_compiled.push_back(gfx::pipeline_id(gfx::pipeline_config_hash(config), layout));
    return {};
}

// A start without workers: what it compiled or queued, in that order.
std::vector<u64> start_without_workers()
{
    s_compiled.clear();
    gfx::set_stored_gx_handler(gfx::stored_gx_configs, record_build);
    gfx::detail::initialize_pipeline_cache(0);
    std::vector<u64> ids = s_compiled;
    for (u64 id : gfx::detail::queued_pipeline_ids())
        ids.push_back(id);
    return ids;
}

template <typename T>
Bytes bytes_of(const T& record)
{
    Bytes bytes(sizeof record);
    std::memcpy(bytes.data(), &record, sizeof record);
    return bytes;
}

gfx::PipelineCacheWrite gx_row(int tag, u32 frame, u32 version = gx::kShaderConfigVersion)
{
    const gx::PipelineConfig config = gx_config(tag, version);
    gfx::PipelineCacheWrite write;
    write.type = gfx::ShaderType::GX;
    write.hash = gfx::pipeline_config_hash(gfx::PipelineConfigVariant{config});
    write.configVersion = version;
    write.config = bytes_of(config);
    write.firstFrameUsed = frame;
    return write;
}

std::string hex(const Bytes& bytes)
{
    std::string text;
    for (u8 b : bytes)
        text += fmt::format("{:02X}", b);
    return text;
}

// A row as SQL, whatever its values: the damaged rows of a file are written
// this way.
std::string insert_sql(int type, s64 hash, s64 version, s64 size, const Bytes& blob, s64 frame)
{
    return fmt::format("INSERT INTO pipeline_cache VALUES ({}, {}, {}, {}, x'{}', {});", type, hash, version, size,
                       hex(blob), frame);
}

const char* const kSchema =
    "CREATE TABLE lumen_schema(value INTEGER); INSERT INTO lumen_schema VALUES (1);"
    "CREATE TABLE pipeline_cache (type INTEGER NOT NULL, hash INTEGER NOT NULL, config_version INTEGER NOT NULL,"
    " config_size INTEGER NOT NULL, config BLOB NOT NULL, first_frame_used INTEGER NOT NULL,"
    " PRIMARY KEY (type, hash));";

class PipelineCacheDb : public ::testing::Test {
protected:
    void TearDown() override
    {
        gfx::shutdown_pipeline_cache();
        gfx::set_stored_gx_handler(nullptr, nullptr);
    }

    Database file() const { return Database(folder.path("pipeline_cache.db")); }

    // Closes the database, then reopens it as a start-up does.
    static void reopen()
    {
        gfx::stop_pipeline_cache_writer();
        gfx::close_pipeline_cache_db();
        ASSERT_TRUE(gfx::prepare_pipeline_cache_db());
    }

    // The rows start-up hands on: their first frames, in the order given.
    static std::vector<u32> loaded(gfx::ShaderType type, u32 version)
    {
        std::vector<u32> frames;
        EXPECT_TRUE(gfx::load_pipeline_cache_entries(type, version, [&](std::span<const u8>, u32 frame) {
            frames.push_back(frame);
        }));
        return frames;
    }

    lumen::test::CacheFolder folder;
    lumen::test::LogCapture log{LUMEN_LOG_DEBUG};
};

TEST_F(PipelineCacheDb, AFileWithoutTheCurrentSchemaRowIsRebuiltEmpty)
{
    struct Case {
        const char* name;
        const char* before;
        long long rows;
    };
    const Case kCases[] = {
        {"no schema row", "CREATE TABLE lumen_schema(value INTEGER);", 0},
        {"schema 0", "CREATE TABLE lumen_schema(value INTEGER); INSERT INTO lumen_schema VALUES (0);", 0},
        {"schema 1", "", 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(folder.path("pipeline_cache.db"));
        {
            const Database before = file();
            if (*c.before) {
                before.exec(c.before);
                // An older table, with a row, that the new schema replaces.
                before.exec("CREATE TABLE pipeline_cache (type INTEGER, hash INTEGER, config BLOB);"
                            "INSERT INTO pipeline_cache VALUES (1, 2, x'03');");
            } else {
                before.exec(kSchema);
                before.exec(insert_sql(0, 1, 5, 8, bytes_of(gfx::clear::PipelineConfig{}), 1));
            }
        }
        ASSERT_TRUE(gfx::prepare_pipeline_cache_db());
        gfx::close_pipeline_cache_db();
        EXPECT_EQ(file().rows("SELECT value FROM lumen_schema"), (Rows{{"1"}}));
        EXPECT_EQ(file().integer("SELECT COUNT(*) FROM pipeline_cache"), c.rows);
        EXPECT_EQ(file().integer("SELECT COUNT(*) FROM pragma_table_info('pipeline_cache')"), 6);
    }
    EXPECT_EQ(file().rows("PRAGMA journal_mode")[0][0], "wal");
}

TEST_F(PipelineCacheDb, AnUpsertKeepsTheSmallerFirstFrameAndTheNewBytes)
{
    struct Step {
        u32 frame;
        u8 mark;  // the last byte of the stored bytes
        const char* storedFrame;
    };
    const Step kSteps[] = {{50, 1, "50"}, {80, 2, "50"}, {10, 3, "10"}, {10, 4, "10"}};
    ASSERT_TRUE(gfx::prepare_pipeline_cache_db());
    for (const Step& s : kSteps) {
        SCOPED_TRACE(s.frame);
        gfx::PipelineCacheWrite write = gx_row(1, s.frame);
        write.config.back() = s.mark;
        ASSERT_TRUE(gfx::write_pipeline_cache_record(write));
        const Rows rows = file().rows("SELECT first_frame_used, hex(substr(config, -1)), config_size, "
                                      "config_version FROM pipeline_cache");
        EXPECT_EQ(rows, (Rows{{s.storedFrame, fmt::format("{:02X}", s.mark), "2772", "13"}}));
    }
}

// A GX row whose bytes say version 12 is from an older program: pruned at
// start-up, and never handed on. Rows of the current version are handed on
// only when their length and their own version word agree.
TEST_F(PipelineCacheDb, StartUpPrunesOldVersionsAndLoadsOnlyWholeRows)
{
    ASSERT_TRUE(gfx::prepare_pipeline_cache_db());
    gfx::close_pipeline_cache_db();
    const Bytes current = gx_row(1, 0).config;
    const Bytes old = gx_row(2, 0, 12).config;
    const Bytes clear = bytes_of(gfx::clear::PipelineConfig{});
    gfx::clear::PipelineConfig oldClear;
    oldClear.version = 4;
    Bytes selfContradicting = current;
    selfContradicting[0] = 12;
    {
        const Database edit = file();
        edit.exec(insert_sql(1, 1, 13, 2772, current, 30));
        edit.exec(insert_sql(1, 2, 12, 2772, old, 1));
        edit.exec(insert_sql(1, 3, 13, 2771, Bytes(current.begin(), current.end() - 1), 2));
        edit.exec(insert_sql(1, 4, 13, 2772, selfContradicting, 3));
        edit.exec(insert_sql(1, 5, 13, 2772, current, 4294967296));
        edit.exec(insert_sql(1, 6, 13, 2772, gx_row(6, 0).config, 20));
        edit.exec(insert_sql(0, 7, 5, 8, clear, 9));
        edit.exec(insert_sql(0, 8, 4, 8, bytes_of(oldClear), 0));
    }
    ASSERT_TRUE(gfx::prepare_pipeline_cache_db());
    ASSERT_TRUE(gfx::prune_pipeline_cache_db());
    EXPECT_EQ(loaded(gfx::ShaderType::GX, 13), (std::vector<u32>{20, 30}));
    EXPECT_EQ(loaded(gfx::ShaderType::Clear, 5), (std::vector<u32>{9}));
    EXPECT_EQ(loaded(gfx::ShaderType::GX, 12), (std::vector<u32>{}));
    gfx::close_pipeline_cache_db();
    EXPECT_EQ(file().rows("SELECT type, hash FROM pipeline_cache ORDER BY type, hash"),
              (Rows{{"0", "7"}, {"1", "1"}, {"1", "3"}, {"1", "4"}, {"1", "5"}, {"1", "6"}}));
}

// One run remembers configurations; the next starts with them compiled
// ahead of need, oldest first, each for the scene's layout and its plain
// variant, and with the uber shaders on, their shared uber key too.
TEST_F(PipelineCacheDb, AWarmStartCompilesWhatTheLastRunRemembered)
{
    gfx::detail::initialize_pipeline_cache(0);
    for (const auto& [tag, frame] : {std::pair{1, 40u}, {2, 7u}, {3, 12u}})
        gfx::remember_pipeline_config(gfx::PipelineConfigVariant{gx_config(tag)}, record_build, frame, true);
    gfx::shutdown_pipeline_cache();
    ASSERT_EQ(file().integer("SELECT COUNT(*) FROM pipeline_cache"), 3);

    struct Case {
        const char* name;
        u8 uberMode;
        std::vector<gx::PipelineConfig> expected;  // in order of first use
    };
    const gx::PipelineConfig uber = gx::uber_pipeline_config(gx_config(1));
    const Case kCases[] = {
        {"uber shaders off", 0, {gx_config(2), gx_config(3), gx_config(1)}},
        // Frame 7 is first for both the uber key and the second draw.
        {"uber shaders on", 1, {gx_config(2), uber, gx_config(3), gx_config(1)}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        gx::g_uberMode = c.uberMode;
        std::vector<u64> seen = start_without_workers();
        std::vector<u64> expected;
        for (const gx::PipelineConfig& config : c.expected) {
            for (u64 id : start_up_ids(gfx::PipelineConfigVariant{config}))
                expected.push_back(id);
        }
        // The order among equal first frames is free.
        if (c.uberMode) {
            const gfx::PipelineConfigVariant first{c.expected[0]};
            const auto tied = static_cast<std::ptrdiff_t>(2 * start_up_ids(first).size());
            ASSERT_GE(seen.size(), size_t(tied));
            std::sort(seen.begin(), seen.begin() + tied);
            std::sort(expected.begin(), expected.begin() + tied);
        }
        EXPECT_EQ(seen, expected);
        gfx::shutdown_pipeline_cache();
    }
    gx::g_uberMode = 0;
}

TEST_F(PipelineCacheDb, AMissingSeedIsOnlyNoted)
{
    ASSERT_TRUE(gfx::prepare_pipeline_cache_db());
    ASSERT_TRUE(gfx::write_pipeline_cache_record(gx_row(1, 5)));
    log.clear();
    reopen();
    const std::string seed = folder.path("initial_pipeline_cache.db").string();
    EXPECT_TRUE(log.contains(fmt::format("No bundled initial pipeline cache found at '{}'", seed)));
    EXPECT_EQ(log.count(LUMEN_LOG_WARNING), 0u);
    EXPECT_EQ(log.count(LUMEN_LOG_ERROR), 0u);
    gfx::close_pipeline_cache_db();
    EXPECT_EQ(file().rows("SELECT first_frame_used FROM pipeline_cache"), (Rows{{"5"}}));
}

// The shipped seed: its good rows are merged (keeping the user's earlier
// first frame), the rest are counted; old versions go in the prune after.
TEST_F(PipelineCacheDb, TheSeedMergesItsGoodRowsAndCountsTheRest)
{
    ASSERT_TRUE(gfx::prepare_pipeline_cache_db());
    const gfx::PipelineCacheWrite mine = gx_row(1, 3);
    ASSERT_TRUE(gfx::write_pipeline_cache_record(mine));
    gfx::close_pipeline_cache_db();
    const gfx::PipelineCacheWrite shipped = gx_row(2, 8);
    {
        const Database seed(folder.path("initial_pipeline_cache.db"));
        seed.exec(kSchema);
        seed.exec(insert_sql(1, s64(mine.hash), 13, 2772, mine.config, 9));
        seed.exec(insert_sql(1, s64(shipped.hash), 13, 2772, shipped.config, 8));
        seed.exec(insert_sql(1, 20, 12, 2772, gx_row(3, 0, 12).config, 1));
        seed.exec(insert_sql(1, 21, 13, 100, shipped.config, 1));  // a size that is not the blob's
        seed.exec(insert_sql(256, 22, 13, 2772, shipped.config, 1));
        seed.exec(insert_sql(1, 23, -1, 2772, shipped.config, 1));
        seed.exec(insert_sql(1, 24, 13, 2772, shipped.config, -1));
        seed.exec(insert_sql(1, 25, 13, 2772, shipped.config, 4294967296));
    }
    ASSERT_TRUE(gfx::prepare_pipeline_cache_db());
    EXPECT_TRUE(log.contains(fmt::format("Seeded pipeline cache from '{}' (3 rows merged, 5 rows skipped)",
                                         folder.path("initial_pipeline_cache.db").string())));
    ASSERT_TRUE(gfx::prune_pipeline_cache_db());
    gfx::close_pipeline_cache_db();
    EXPECT_EQ(file().rows("SELECT hash, first_frame_used FROM pipeline_cache ORDER BY first_frame_used"),
              (Rows{{std::to_string(s64(mine.hash)), "3"}, {std::to_string(s64(shipped.hash)), "8"}}));
}

// A seed the program cannot use is warned about and changes nothing.
TEST_F(PipelineCacheDb, AnUnusableSeedLeavesTheUsersRowsAlone)
{
    struct Case {
        const char* name;
        std::string bytes;  // empty: made as a database of another schema
        const char* warning;
    };
    const Case kCases[] = {
        {"not a database", std::string(4096, 'x'), "Failed to read bundled pipeline cache schema from"},
        {"schema 2", "", "does not use schema version 1"},
    };
    ASSERT_TRUE(gfx::prepare_pipeline_cache_db());
    ASSERT_TRUE(gfx::write_pipeline_cache_record(gx_row(1, 3)));
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(folder.path("initial_pipeline_cache.db"));
        if (c.bytes.empty()) {
            const Database seed(folder.path("initial_pipeline_cache.db"));
            seed.exec("CREATE TABLE lumen_schema(value INTEGER); INSERT INTO lumen_schema VALUES (2);");
        } else {
            folder.write("initial_pipeline_cache.db", c.bytes);
        }
        log.clear();
        reopen();
        EXPECT_TRUE(log.contains(c.warning));
        EXPECT_EQ(log.count(LUMEN_LOG_ERROR), 0u);
        EXPECT_EQ(loaded(gfx::ShaderType::GX, 13), (std::vector<u32>{3}));
    }
}

// Watches the writer's connection: how many rows each commit wrote, and can
// hold the writer inside a commit while the test queues more.
struct CommitWatch {
    std::mutex mutex;
    std::condition_variable changed;
    bool hold = false;
    int pending = 0;
    std::vector<int> commits;

    void attach(sqlite3* db)
    {
        const auto changed_row = [](void* self, int, const char*, const char*, sqlite3_int64) {
            ++static_cast<CommitWatch*>(self)->pending;
        };
        sqlite3_update_hook(db, changed_row, this);
        sqlite3_commit_hook(
            db,
            [](void* self) {
                auto& watch = *static_cast<CommitWatch*>(self);
                std::unique_lock lock(watch.mutex);
                watch.commits.push_back(std::exchange(watch.pending, 0));
                watch.changed.notify_all();
                watch.changed.wait(lock, [&] { return !watch.hold; });
                return 0;
            },
            this);
    }
    void set_hold(bool on)
    {
        std::lock_guard lock(mutex);
        hold = on;
        changed.notify_all();
    }
    void wait_for_commits(size_t count)
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return commits.size() >= count; }));
    }
};

TEST_F(PipelineCacheDb, RowsQueuedDuringABatchGoIntoTheNextOne)
{
    ASSERT_TRUE(gfx::prepare_pipeline_cache_db());
    CommitWatch watch;
    watch.attach(gfx::detail::pipeline_cache_connection());
    watch.set_hold(true);
    gfx::start_pipeline_cache_writer();
    gfx::enqueue_pipeline_cache_write(gx_row(1, 1));
    watch.wait_for_commits(1);  // the writer is inside its first commit
    gfx::enqueue_pipeline_cache_write(gx_row(2, 2));
    gfx::enqueue_pipeline_cache_write(gx_row(3, 3));
    watch.set_hold(false);
    watch.wait_for_commits(2);
    gfx::stop_pipeline_cache_writer();
    EXPECT_EQ(watch.commits, (std::vector<int>{1, 2}));
    gfx::close_pipeline_cache_db();
    EXPECT_EQ(file().integer("SELECT COUNT(*) FROM pipeline_cache"), 3);
}

TEST_F(PipelineCacheDb, StoppingTheWriterWritesEveryQueuedRowFirst)
{
    ASSERT_TRUE(gfx::prepare_pipeline_cache_db());
    CommitWatch watch;
    watch.attach(gfx::detail::pipeline_cache_connection());
    watch.set_hold(true);
    gfx::start_pipeline_cache_writer();
    gfx::enqueue_pipeline_cache_write(gx_row(0, 0));
    watch.wait_for_commits(1);
    for (int tag = 1; tag <= 50; ++tag)
        gfx::enqueue_pipeline_cache_write(gx_row(tag, tag));
    std::thread stopper(gfx::stop_pipeline_cache_writer);
    std::this_thread::sleep_for(20ms);  // the stop is usually asked for while the rows wait
    watch.set_hold(false);
    stopper.join();
    gfx::close_pipeline_cache_db();
    EXPECT_EQ(file().integer("SELECT COUNT(*) FROM pipeline_cache"), 51);
    // Once stopped, nothing more is queued or written.
    gfx::enqueue_pipeline_cache_write(gx_row(99, 99));
    EXPECT_EQ(file().integer("SELECT COUNT(*) FROM pipeline_cache"), 51);
}

// A file damaged anywhere (the user's pipeline_cache.db is outside input):
// start-up neither crashes nor hands on a configuration that was not
// written whole. A file SQLite finds damaged is replaced by a new one, so
// the pipelines of that run are kept again.
TEST_F(PipelineCacheDb, ADamagedFileStartsWithoutACrash)
{
    ASSERT_TRUE(gfx::prepare_pipeline_cache_db());
    std::set<u64> written;
    for (int tag = 0; tag < 120; ++tag) {
        ASSERT_TRUE(gfx::write_pipeline_cache_record(gx_row(tag, tag)));
        for (u64 id : start_up_ids(gfx::PipelineConfigVariant{gx_config(tag)}))
            written.insert(id);
    }
    gfx::close_pipeline_cache_db();
    file().exec("PRAGMA wal_checkpoint(TRUNCATE);");
    const std::filesystem::path path = folder.path("pipeline_cache.db");
    const std::filesystem::path whole = folder.path("whole.db");
    std::filesystem::copy_file(path, whole);
    const uintmax_t size = std::filesystem::file_size(whole);

    struct Case {
        std::string name;
        uintmax_t cut;       // the length the file is cut to
        bool surelyDamaged;  // else SQLite may not read the lost part
    };
    std::vector<Case> cases = {
        {"nothing left", 0, false},
        {"cut in the header", 50, true},
        {"not a database", size, true},
    };
    std::mt19937 random(108);
    for (int i = 0; i < 8; ++i) {
        const uintmax_t at = random() % size;
        cases.push_back({"cut at " + std::to_string(at), at, false});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::copy_file(whole, path, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::resize_file(path, c.cut);
        if (c.name == "not a database")
            folder.write("pipeline_cache.db", std::string(4096, 'x'));
        log.clear();
        for (u64 id : start_without_workers())
            EXPECT_TRUE(written.contains(id));
        gfx::remember_pipeline_config(gfx::PipelineConfigVariant{gx_config(200)}, record_build, 5000, true);
        gfx::shutdown_pipeline_cache();
        const bool replaced = log.contains("is damaged; a new one replaces it");
        EXPECT_TRUE(replaced || !c.surelyDamaged);

        ASSERT_TRUE(gfx::prepare_pipeline_cache_db());
        const std::vector<u32> frames = loaded(gfx::ShaderType::GX, 13);
        for (u32 frame : frames)
            EXPECT_TRUE(frame < 120 || frame == 5000) << frame;
        if (replaced) {
            EXPECT_EQ(frames, (std::vector<u32>{5000}));
        }
        gfx::close_pipeline_cache_db();
    }
}

// The seed's file system opens files for reading only: no write, truncate
// or delete reaches the file, and SQLite over it refuses to write.
TEST(SdlVfs, RefusesWritesAndDeletes)
{
    lumen::test::CacheFolder folder;
    const std::filesystem::path path = folder.path("seed.db");
    {
        const Database seed(path);
        seed.exec(kSchema);
    }
    const std::string name = path.string();
    const uintmax_t size = std::filesystem::file_size(path);
    ASSERT_EQ(gfx::register_sdl_vfs(), SQLITE_OK);
    sqlite3_vfs* vfs = sqlite3_vfs_find(gfx::kSdlVfsName);
    ASSERT_NE(vfs, nullptr);
    EXPECT_NE(vfs, sqlite3_vfs_find(nullptr));  // not made the default

    std::vector<u8> storage(static_cast<size_t>(vfs->szOsFile));
    auto* file = reinterpret_cast<sqlite3_file*>(storage.data());
    int outFlags = 0;
    EXPECT_EQ(vfs->xOpen(vfs, name.c_str(), file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_MAIN_DB, &outFlags),
              SQLITE_CANTOPEN);
    EXPECT_EQ(vfs->xOpen(vfs, name.c_str(), file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, &outFlags),
              SQLITE_CANTOPEN);
    EXPECT_EQ(vfs->xOpen(vfs, nullptr, file, SQLITE_OPEN_READONLY, &outFlags), SQLITE_CANTOPEN);
    ASSERT_EQ(vfs->xOpen(vfs, name.c_str(), file, SQLITE_OPEN_READONLY | SQLITE_OPEN_MAIN_DB, &outFlags), SQLITE_OK);
    EXPECT_EQ(outFlags, SQLITE_OPEN_READONLY);
    EXPECT_EQ(file->pMethods->xWrite(file, "x", 1, 0), SQLITE_READONLY);
    EXPECT_EQ(file->pMethods->xTruncate(file, 0), SQLITE_READONLY);
    char page[16];
    EXPECT_EQ(file->pMethods->xRead(file, page, 16, 0), SQLITE_OK);
    EXPECT_EQ(std::string(page, 15), "SQLite format 3");
    EXPECT_EQ(file->pMethods->xRead(file, page, 16, static_cast<sqlite3_int64>(size) - 8), SQLITE_IOERR_SHORT_READ);
    EXPECT_EQ(std::string(page + 8, 8), std::string(8, '\0'));
    file->pMethods->xClose(file);
    EXPECT_EQ(vfs->xDelete(vfs, name.c_str(), 0), SQLITE_READONLY);

    int result = -1;
    EXPECT_EQ(vfs->xAccess(vfs, name.c_str(), SQLITE_ACCESS_EXISTS, &result), SQLITE_OK);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(vfs->xAccess(vfs, name.c_str(), SQLITE_ACCESS_READWRITE, &result), SQLITE_OK);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(vfs->xAccess(vfs, (name + "-journal").c_str(), SQLITE_ACCESS_EXISTS, &result), SQLITE_OK);
    EXPECT_EQ(result, 0);

    sqlite3* db = nullptr;
    EXPECT_NE(sqlite3_open_v2(name.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, gfx::kSdlVfsName),
              SQLITE_OK);
    sqlite3_close(db);
    ASSERT_EQ(sqlite3_open_v2(name.c_str(), &db, SQLITE_OPEN_READONLY, gfx::kSdlVfsName), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "SELECT COUNT(*) FROM pipeline_cache", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "INSERT INTO lumen_schema VALUES (2)", nullptr, nullptr, nullptr), SQLITE_READONLY);
    sqlite3_close(db);
    EXPECT_EQ(std::filesystem::file_size(path), size);
    EXPECT_EQ(Database(path).rows("SELECT value FROM lumen_schema"), (Rows{{"1"}}));
}

}  // namespace
