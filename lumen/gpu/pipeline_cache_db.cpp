/*
 * Keeps pipeline configurations in an SQLite database through one connection and two prepared
 * statements that the functions below share. Opening, merging the bundled rows, pruning and
 * loading run on the calling thread; later rows are queued under a mutex, and the writer thread
 * takes the whole queue and writes it in one transaction. A failure of the user's database is
 * checked for damage and ends in pipeline_cache_abort, which sets the broken flag, closes the
 * connection and deletes a damaged file. Loading must be over before the writer starts, and the
 * writer joined before the database is closed, because nothing here locks the connection.
 */
#include "lumen/gpu/pipeline_cache_db.h"

#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "lumen/config.h"
#include "lumen/gpu/sdl_vfs.h"
#include "lumen/gpu/sqlite.h"
#include "lumen/io.h"
#include "lumen/log.h"

namespace lumen::gfx {
namespace {

constexpr Module Log{"lumen::gfx::pipeline_cache"};
// Raising this makes validate_schema drop the user's rows and makes seed_pipeline_cache refuse a
// bundled database that still carries the old number.
constexpr int kSchemaVersion = 1;
constexpr const char* kSeedName = "initial_pipeline_cache.db";

// With a write-ahead log and NORMAL syncing, a power cut may lose the last commits but does not
// corrupt the file, which is enough for rows that can be recreated.
constexpr const char* kPragmas = "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;";
constexpr const char* kCreateSchemaTable = "CREATE TABLE IF NOT EXISTS lumen_schema(value INTEGER);";
constexpr const char* kSchemaQuery = "SELECT 1 FROM lumen_schema WHERE value = {}";
// Replaces the table and leaves a single row in lumen_schema. The index holds the two columns
// kLoad compares, then the one it sorts by, so SQLite can read the rows in load order without a
// separate sort.
constexpr const char* kSchemaScript = "DROP TABLE IF EXISTS pipeline_cache;\n"
                                      "CREATE TABLE pipeline_cache (\n"
                                      "  type INTEGER NOT NULL,\n"
                                      "  hash INTEGER NOT NULL,\n"
                                      "  config_version INTEGER NOT NULL,\n"
                                      "  config_size INTEGER NOT NULL,\n"
                                      "  config BLOB NOT NULL,\n"
                                      "  first_frame_used INTEGER NOT NULL,\n"
                                      "  PRIMARY KEY (type, hash)\n"
                                      ");\n"
                                      "CREATE INDEX pipeline_cache_load_order_idx\n"
                                      "  ON pipeline_cache(type, config_version, first_frame_used);\n"
                                      "DELETE FROM lumen_schema;\n"
                                      "INSERT INTO lumen_schema VALUES ({});";
constexpr const char* kLoad = "SELECT config, first_frame_used FROM pipeline_cache WHERE type = ? AND "
                              "config_version = ? ORDER BY first_frame_used ASC, rowid ASC";
// On a conflict the newer bytes win but the smaller frame stays: stored 120 and new 40 gives 40,
// stored 40 and new 300 keeps 40. Merging the same bundled rows on each start therefore cannot
// push a first use later.
constexpr const char* kUpsert =
    "INSERT INTO pipeline_cache (type, hash, config_version, config_size, config, first_frame_used) VALUES (?, ?, "
    "?, ?, ?, ?) ON CONFLICT(type, hash) DO UPDATE SET config_version = excluded.config_version, config_size = "
    "excluded.config_size, config = excluded.config, first_frame_used = MIN(pipeline_cache.first_frame_used, "
    "excluded.first_frame_used)";
constexpr const char* kPrune = "DELETE FROM pipeline_cache WHERE type = {} AND config_version < {}";
constexpr const char* kSeedRead =
    "SELECT type, hash, config_version, config_size, config, first_frame_used FROM pipeline_cache";

// Used by the thread that runs start-up until the writer starts, then by the
// writer alone (and by shutdown once the writer is joined). The pointer and
// the broken flag are also read, without the lock, by producers.
std::atomic<sqlite3*> g_pipelineCacheDb{nullptr};
// Prepared by open_database and finalized by close_connection; both are null while there is no
// usable connection.
sqlite3_stmt* g_pipelineCacheLoadStmt = nullptr;
sqlite3_stmt* g_pipelineCacheUpsertStmt = nullptr;
// Set by an abort or a missing cache folder, and cleared again only by close_pipeline_cache_db.
std::atomic<bool> g_pipelineCacheBroken{false};
std::atomic<bool> g_pipelineCacheReplaced{false};  // a damaged file was deleted

// Guards the queue and the stop flag, not the connection.
std::mutex g_pipelineCacheWriterMutex;
std::condition_variable g_pipelineCacheWriterCv;
std::deque<PipelineCacheWrite> g_pipelineCacheWriteQueue;
bool g_pipelineCacheWriterStop = false;
std::thread g_pipelineCacheWriterThread;

sqlite3* db()
{
    return g_pipelineCacheDb.load();
}

std::atomic<bool> g_pipelineCacheDamaged{false};  // since the last abort

// Whether SQLite found the file damaged is noted as a call fails, before
// anything else (a rollback) runs on the connection and replaces the error.
// A damaged file is deleted, and the next opening starts a new one.
void note_damage()
{
    // The flag is only raised here, never lowered, so a later unrelated error cannot hide damage
    // that was already seen.
    if (sqlite3* connection = g_pipelineCacheDb.load();
        connection && sqlite::damaged(sqlite3_extended_errcode(connection)))
        g_pipelineCacheDamaged = true;
}

// Every failure of the user's database is logged through here.
template <typename... Args>
void fail(fmt::format_string<Args...> format, Args&&... args)
{
    note_damage();
    Log.error(format, std::forward<Args>(args)...);
}

// The length a stored blob must have to be handed out by load_pipeline_cache_entries; any type
// other than Clear is measured as GX.
size_t record_size(ShaderType type)
{
    return type == ShaderType::Clear ? sizeof(clear::PipelineConfig) : sizeof(gx::PipelineConfig);
}

// Statements go first, because sqlite3_close refuses a connection that still has some. Finalizing
// or closing null does nothing, so this also cleans up after an open that failed halfway, and may
// run twice.
void close_connection()
{
    sqlite3_finalize(g_pipelineCacheLoadStmt);
    sqlite3_finalize(g_pipelineCacheUpsertStmt);
    g_pipelineCacheLoadStmt = nullptr;
    g_pipelineCacheUpsertStmt = nullptr;
    sqlite3_close(g_pipelineCacheDb.exchange(nullptr));
}

// A database of another schema version loses its rows: they are recreated
// from use, never migrated.
bool validate_schema()
{
    sqlite3* connection = db();
    // Table creation, version check and script share one transaction, so the dropped table, the
    // new one and the version row take effect together at the commit or not at all.
    sqlite::Transaction transaction(connection, Log, true);
    if (!transaction.active()) {
        fail("Failed to begin pipeline cache schema transaction");
        return false;
    }
    if (sqlite::exec(connection, kCreateSchemaTable) != SQLITE_OK) {
        fail("Failed to create pipeline cache schema table: {}", sqlite3_errmsg(connection));
        return false;
    }
    // The query yields a row only when the stored version matches. A file just created has an
    // empty lumen_schema, gives no row and so gets the script too.
    bool current = false;
    const std::string query = fmt::format(fmt::runtime(kSchemaQuery), kSchemaVersion);
    if (sqlite::exec(connection, query.c_str(), [&](int, char**, char**) { current = true; }) != SQLITE_OK) {
        fail("Failed to read pipeline cache schema version: {}", sqlite3_errmsg(connection));
        return false;
    }
    if (!current) {
        const std::string script = fmt::format(fmt::runtime(kSchemaScript), kSchemaVersion);
        if (sqlite::exec(connection, script.c_str()) != SQLITE_OK) {
            fail("Failed to initialize pipeline cache schema: {}", sqlite3_errmsg(connection));
            return false;
        }
    }
    if (transaction.commit())
        return true;
    // A failed commit does not pass through fail, so damage has to be noted here.
    note_damage();
    return false;
}

std::filesystem::path database_path()
{
    return io::fs_path_from_string(g_config.cache_path) / "pipeline_cache.db";
}

// Runs after the connection is closed. When the file cannot be deleted, false keeps
// g_pipelineCacheReplaced unset, so start-up is not told that a new file is possible.
bool remove_database()
{
    const std::string path = io::fs_path_to_string(database_path());
    if (const std::error_code failed = sqlite::remove_database(path)) {
        Log.error("Failed to remove damaged pipeline cache database '{}': {}", path, failed.message());
        return false;
    }
    Log.warn("Pipeline cache database '{}' is damaged; a new one replaces it", path);
    return true;
}

// On failure the connection and any finished statement are left in the globals; the caller must
// run pipeline_cache_abort to release them.
bool open_database()
{
    const std::string path = io::fs_path_to_string(database_path());
    sqlite3* connection = nullptr;
    const int opened = sqlite3_open(path.c_str(), &connection);
    // Stored before the result is checked: SQLite normally returns a handle even when opening
    // fails, and that handle carries the error text and still has to be closed.
    g_pipelineCacheDb = connection;
    if (opened != SQLITE_OK) {
        fail("Failed to open pipeline cache database: {}", sqlite3_errmsg(connection));
        return false;
    }
    // The journal mode cannot be switched to WAL inside a transaction, so this comes before
    // validate_schema opens one.
    if (sqlite::exec(connection, kPragmas) != SQLITE_OK) {
        fail("Failed to set pipeline cache pragmas: {}", sqlite3_errmsg(connection));
        return false;
    }
    if (!validate_schema())
        return false;
    // Both statements name pipeline_cache, so they can be prepared only after validate_schema has
    // made sure the table exists.
    if (sqlite3_prepare_v3(connection, kLoad, -1, SQLITE_PREPARE_PERSISTENT, &g_pipelineCacheLoadStmt, nullptr) !=
        SQLITE_OK) {
        fail("Failed to prepare pipeline cache load statement: {}", sqlite3_errmsg(connection));
        return false;
    }
    if (sqlite3_prepare_v3(connection, kUpsert, -1, SQLITE_PREPARE_PERSISTENT, &g_pipelineCacheUpsertStmt,
                           nullptr) != SQLITE_OK) {
        fail("Failed to prepare pipeline cache upsert statement: {}", sqlite3_errmsg(connection));
        return false;
    }
    return true;
}

// A base of "/app" and one of "/app/" both give "/app/initial_pipeline_cache.db"; a null or empty
// base gives the bare file name, relative to the working directory.
std::string seed_path()
{
    const std::string base = g_config.base_path ? g_config.base_path : "";
    if (base.empty())
        return kSeedName;
    const bool separated = base.back() == '/' || base.back() == '\\';
    return base + (separated ? "" : "/") + kSeedName;
}

// A seed row worth merging: a shader type, a size that is the blob's, a
// first frame that fits its field. Rows of old versions are merged too; the
// prune that follows drops them.
bool seed_row_valid(sqlite3_stmt* row)
{
    // The column numbers here and in merge_seed_rows follow the SELECT list of kSeedRead, so the
    // three must change together.
    const s64 type = sqlite3_column_int64(row, 0);
    const s64 version = sqlite3_column_int64(row, 2);
    const s64 size = sqlite3_column_int64(row, 3);
    const s64 frame = sqlite3_column_int64(row, 5);
    const s64 bytes = sqlite3_column_bytes(row, 4);
    // SQLite returns a null pointer for a zero-length blob, so null is accepted below only
    // together with size 0. A row that states 64 bytes but holds 60 is refused.
    const bool blob = sqlite3_column_blob(row, 4) != nullptr;
    return type >= 0 && type <= 255 && version >= 0 && version <= 0xFFFFFFFF && size >= 0 && size == bytes &&
           (blob || size == 0) && frame >= 0 && frame <= 0xFFFFFFFF;
}

struct SeedCounts {
    u64 merged = 0;
    u64 skipped = 0;
};

// SQLITE_DONE when every row was read, the failing code otherwise; -1 after
// a failed upsert.
int merge_seed_rows(sqlite3_stmt* read, SeedCounts& counts)
{
    int step;
    while ((step = sqlite3_step(read)) == SQLITE_ROW) {
        if (!seed_row_valid(read)) {
            ++counts.skipped;
            continue;
        }
        PipelineCacheWrite write;
        write.type = static_cast<ShaderType>(sqlite3_column_int64(read, 0));
        write.hash = static_cast<u64>(sqlite3_column_int64(read, 1));
        write.configVersion = static_cast<u32>(sqlite3_column_int64(read, 2));
        const auto* blob = static_cast<const u8*>(sqlite3_column_blob(read, 4));
        // The blob belongs to SQLite and is gone after the next step, so the bytes are copied. An
        // empty blob gives an empty range and an empty vector.
        write.config.assign(blob, blob + sqlite3_column_bytes(read, 4));
        write.firstFrameUsed = static_cast<u32>(sqlite3_column_int64(read, 5));
        // Goes to the user's connection, inside the transaction the caller opened. SQLite's result
        // codes are not negative, so -1 tells a failed write to the user's database from a failed
        // read of the seed.
        if (!write_pipeline_cache_record(write))
            return -1;
        ++counts.merged;
    }
    return step;
}

// Deletes strictly older versions: with version 5, rows of 4 go while rows of 5 and 6 stay. The
// failure text must hold one placeholder for SQLite's message.
bool prune(ShaderType type, u32 version, const char* failure)
{
    const std::string sql = fmt::format(fmt::runtime(kPrune), static_cast<u32>(type), version);
    if (sqlite::exec(db(), sql.c_str()) == SQLITE_OK)
        return true;
    // The message is read before the abort, which closes the connection it comes from.
    fail(fmt::runtime(failure), sqlite3_errmsg(db()));
    pipeline_cache_abort();
    return false;
}

// A stepped statement must be reset before it can be bound again, and a reset alone keeps the old
// values, so the bindings are cleared as well.
void clear_statement(sqlite3_stmt* statement)
{
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
}

// The first record that fails ends the batch before the commit, so a batch is kept whole or not at
// all.
bool write_batch(const std::deque<PipelineCacheWrite>& batch)
{
    sqlite::Transaction transaction(db(), Log, true);
    if (!transaction.active()) {
        fail("Failed to begin pipeline cache write transaction");
        return false;
    }
    for (const PipelineCacheWrite& write : batch) {
        if (!write_pipeline_cache_record(write))
            return false;
    }
    if (transaction.commit())
        return true;
    note_damage();
    return false;
}

void pipeline_cache_writer()
{
    while (true) {
        std::deque<PipelineCacheWrite> batch;
        {
            std::unique_lock lock(g_pipelineCacheWriterMutex);
            g_pipelineCacheWriterCv.wait(
                lock, [] { return g_pipelineCacheWriterStop || !g_pipelineCacheWriteQueue.empty(); });
            // An empty queue after the wait means a stop was asked for. If rows are left when the
            // stop comes, they are written first, and the next turn finds the queue empty and
            // returns.
            if (g_pipelineCacheWriteQueue.empty())
                return;
            // A burst of rows goes into one transaction.
            batch.swap(g_pipelineCacheWriteQueue);
        }
        // The batch is written without the mutex, so callers that queue rows do not wait for the
        // disk. After a failure the thread ends but stays joinable until
        // stop_pipeline_cache_writer.
        if (!write_batch(batch)) {
            pipeline_cache_abort();
            return;
        }
    }
}

}  // namespace

bool prepare_pipeline_cache_db()
{
    // Tested before the connection, so after a failure the answer stays false until
    // close_pipeline_cache_db resets the flag.
    if (g_pipelineCacheBroken)
        return false;
    if (db())
        return true;
    // Without a cache folder (tools and tests) nothing is kept.
    if (!g_config.cache_path || !*g_config.cache_path) {
        Log.debug("No cache folder: pipelines are not remembered across runs");
        g_pipelineCacheBroken = true;
        return false;
    }
    if (!open_database()) {
        pipeline_cache_abort();
        return false;
    }
    seed_pipeline_cache();
    // Seeding returns nothing, but a failed write to the user's database during it aborts, so the
    // flag is read again.
    return !g_pipelineCacheBroken;
}

// Trouble with the bundled file is logged and leaves persistence on, while trouble with the user's
// database sets failed and ends in an abort.
void seed_pipeline_cache()
{
    if (g_pipelineCacheBroken || !db() || !g_pipelineCacheUpsertStmt)
        return;
    const std::string path = seed_path();
    if (register_sdl_vfs() != SQLITE_OK) {
        Log.warn("Failed to register SDL pipeline cache seed VFS");
        return;
    }
    sqlite3* seed = nullptr;
    if (sqlite3_open_v2(path.c_str(), &seed, SQLITE_OPEN_READONLY | SQLITE_OPEN_PRIVATECACHE, kSdlVfsName) !=
        SQLITE_OK) {
        // A failed open can still return a handle, which has to be closed; closing null does
        // nothing.
        sqlite3_close(seed);
        Log.info("No bundled initial pipeline cache found at '{}'", path);
        return;
    }
    bool current = false;
    const std::string query = fmt::format(fmt::runtime(kSchemaQuery), kSchemaVersion);
    if (sqlite::exec(seed, query.c_str(), [&](int, char**, char**) { current = true; }) != SQLITE_OK) {
        Log.warn("Failed to read bundled pipeline cache schema from '{}': {}", path, sqlite3_errmsg(seed));
        sqlite3_close(seed);
        return;
    }
    if (!current) {
        Log.warn("Bundled pipeline cache '{}' does not use schema version {}", path, kSchemaVersion);
        sqlite3_close(seed);
        return;
    }
    sqlite3_stmt* read = nullptr;
    if (sqlite3_prepare_v2(seed, kSeedRead, -1, &read, nullptr) != SQLITE_OK) {
        Log.warn("Failed to read bundled pipeline cache rows from '{}': {}", path, sqlite3_errmsg(seed));
        sqlite3_close(seed);
        return;
    }

    bool failed = false;
    {
        // The block ends the transaction before pipeline_cache_abort can close the connection it
        // runs on.
        sqlite::Transaction transaction(db(), Log, true);
        if (!transaction.active()) {
            fail("Failed to begin pipeline cache seed transaction");
            failed = true;
        } else {
            SeedCounts counts;
            const int end = merge_seed_rows(read, counts);
            if (end == -1) {
                failed = true;
            } else if (end == SQLITE_DONE) {
                // Committed only when the seed was read to its end. A read error in the middle
                // leaves the block without a commit and without an abort, since the user's
                // database did not fail.
                if (transaction.commit())
                    Log.info("Seeded pipeline cache from '{}' ({} rows merged, {} rows skipped)", path,
                             counts.merged, counts.skipped);
                else
                    failed = true, note_damage();
            } else {
                Log.warn("Failed while reading bundled pipeline cache rows from '{}': {}", path,
                         sqlite3_errmsg(seed));
            }
        }
    }
    sqlite3_finalize(read);
    sqlite3_close(seed);
    if (failed)
        pipeline_cache_abort();
}

bool prune_pipeline_cache_db()
{
    if (g_pipelineCacheBroken || !db())
        return false;
    // If the first prune fails it has already aborted and closed the connection, and the && keeps
    // the second from running on it.
    return prune(ShaderType::Clear, clear::kConfigVersion, "Failed to prune clear pipeline cache rows: {}") &&
           prune(ShaderType::GX, gx::kShaderConfigVersion, "Failed to prune GX pipeline cache rows: {}");
}

// Uses the shared load statement, so it must not run beside the writer thread. Rows handed out
// before a read error stay handed out, even though the result is then false.
bool load_pipeline_cache_entries(ShaderType type, u32 version, const PipelineCacheRow& row)
{
    if (g_pipelineCacheBroken || !db())
        return false;
    sqlite3_stmt* load = g_pipelineCacheLoadStmt;
    if (sqlite3_bind_int(load, 1, static_cast<int>(type)) != SQLITE_OK) {
        fail("Failed to bind pipeline cache load type: {}", sqlite3_errmsg(db()));
        clear_statement(load);
        pipeline_cache_abort();
        return false;
    }
    if (sqlite3_bind_int64(load, 2, version) != SQLITE_OK) {
        fail("Failed to bind pipeline cache load config version: {}", sqlite3_errmsg(db()));
        clear_statement(load);
        pipeline_cache_abort();
        return false;
    }
    const size_t size = record_size(type);
    int step;
    while ((step = sqlite3_step(load)) == SQLITE_ROW) {
        const auto* blob = static_cast<const u8*>(sqlite3_column_blob(load, 0));
        const size_t bytes = static_cast<size_t>(sqlite3_column_bytes(load, 0));
        const s64 frame = sqlite3_column_int64(load, 1);
        u32 ownVersion = 0;
        // Rows that do not fit are passed over, not deleted, and do not count as a failure.
        if (!blob || bytes != size || frame < 0 || frame > 0xFFFFFFFF)
            continue;
        // Copied out because a blob has no promised alignment. The query compared the version
        // column; this compares the version inside the bytes.
        std::memcpy(&ownVersion, blob, sizeof ownVersion);
        if (ownVersion != version)
            continue;
        // The span points into SQLite's memory and holds only during the call, so the callback
        // must copy what it keeps.
        row(std::span<const u8>(blob, bytes), static_cast<u32>(frame));
    }
    if (step != SQLITE_DONE) {
        fail("Failed to read pipeline cache rows: {}", sqlite3_errmsg(db()));
        clear_statement(load);
        pipeline_cache_abort();
        return false;
    }
    clear_statement(load);
    return true;
}

// Opens no transaction and does not abort by itself: merge_seed_rows and write_batch run it inside
// theirs, and their callers abort on false.
bool write_pipeline_cache_record(const PipelineCacheWrite& write)
{
    sqlite3_stmt* upsert = g_pipelineCacheUpsertStmt;
    const auto failed = [&](const char* what) {
        fail(fmt::runtime(what), sqlite3_errmsg(db()));
        clear_statement(upsert);
        return false;
    };
    if (sqlite3_bind_int(upsert, 1, static_cast<int>(write.type)) != SQLITE_OK)
        return failed("Failed to bind pipeline cache type: {}");
    // SQLite integers are signed, so the hash is stored by its bits: 0xFFFFFFFFFFFFFFFF goes in as
    // -1, and merge_seed_rows casts it back.
    if (sqlite3_bind_int64(upsert, 2, static_cast<s64>(write.hash)) != SQLITE_OK)
        return failed("Failed to bind pipeline cache hash: {}");
    if (sqlite3_bind_int64(upsert, 3, write.configVersion) != SQLITE_OK)
        return failed("Failed to bind pipeline cache config version: {}");
    if (sqlite3_bind_int64(upsert, 4, static_cast<s64>(write.config.size())) != SQLITE_OK)
        return failed("Failed to bind pipeline cache config size: {}");
    // Binding a null pointer stores NULL, which the NOT NULL column refuses, and an empty vector
    // may have null data. The address of this byte with length 0 stores an empty blob instead.
    static const u8 kEmpty = 0;
    const void* blob = write.config.empty() ? &kEmpty : write.config.data();
    if (sqlite3_bind_blob64(upsert, 5, blob, write.config.size(), SQLITE_TRANSIENT) != SQLITE_OK)
        return failed("Failed to bind pipeline cache config blob: {}");
    if (sqlite3_bind_int64(upsert, 6, write.firstFrameUsed) != SQLITE_OK)
        return failed("Failed to bind pipeline cache first-frame-used: {}");
    if (sqlite3_step(upsert) != SQLITE_DONE)
        return failed("Failed to upsert pipeline cache row: {}");
    clear_statement(upsert);
    return true;
}

// The test is made outside the mutex, so a row may still be queued just as the writer aborts; it
// then stays until stop_pipeline_cache_writer clears the queue.
void enqueue_pipeline_cache_write(PipelineCacheWrite&& write)
{
    if (g_pipelineCacheBroken || !db())
        return;
    {
        std::lock_guard lock(g_pipelineCacheWriterMutex);
        g_pipelineCacheWriteQueue.push_back(std::move(write));
    }
    g_pipelineCacheWriterCv.notify_one();
}

bool pipeline_cache_db_usable()
{
    return !g_pipelineCacheBroken && db();
}

void start_pipeline_cache_writer()
{
    // Assigning over a joinable std::thread ends the program, so a second start does nothing until
    // the first thread has been joined.
    if (!pipeline_cache_db_usable() || g_pipelineCacheWriterThread.joinable())
        return;
    {
        std::lock_guard lock(g_pipelineCacheWriterMutex);
        g_pipelineCacheWriterStop = false;
    }
    g_pipelineCacheWriterThread = std::thread(pipeline_cache_writer);
}

void stop_pipeline_cache_writer()
{
    {
        std::lock_guard lock(g_pipelineCacheWriterMutex);
        g_pipelineCacheWriterStop = true;
    }
    g_pipelineCacheWriterCv.notify_all();
    if (g_pipelineCacheWriterThread.joinable())
        g_pipelineCacheWriterThread.join();
    // Rows still queued after the join were never taken, because the writer had failed or was
    // never started. They are dropped so that they do not reach a database opened later.
    std::lock_guard lock(g_pipelineCacheWriterMutex);
    g_pipelineCacheWriteQueue.clear();
}

void pipeline_cache_abort()
{
    // The flag goes up first so that callers stop queuing. The error code is read while the
    // connection is open, and the file is deleted only once it is closed.
    g_pipelineCacheBroken = true;
    const bool damaged = g_pipelineCacheDamaged.exchange(false) || (db() && sqlite::damaged(sqlite3_extended_errcode(db())));
    close_connection();
    if (damaged && remove_database())
        g_pipelineCacheReplaced = true;
}

bool pipeline_cache_db_replaced()
{
    return g_pipelineCacheReplaced.exchange(false);
}

void close_pipeline_cache_db()
{
    // Callers drop their rows while the connection closes; lowering the flag at the end lets a
    // later prepare open the database again. Damage noted without an abort is forgotten and the
    // file is kept.
    g_pipelineCacheBroken = true;
    g_pipelineCacheDamaged = false;
    close_connection();
    g_pipelineCacheBroken = false;
    std::lock_guard lock(g_pipelineCacheWriterMutex);
    g_pipelineCacheWriterStop = false;
}

sqlite3* detail::pipeline_cache_connection()
{
    return db();
}

}  // namespace lumen::gfx
