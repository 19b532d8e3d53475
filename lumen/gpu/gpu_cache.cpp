/*
 * Keeps blobs in an SQLite table between runs, opened lazily by the first load, store or prune
 * rather than by a start-up call. The three public operations share one pattern: take the mutex,
 * let an internal function do the work through cache_init, then replace the file if a call
 * reported damage. Successful loads and stores note their key hashes, and the prune deletes rows
 * outside that list, so it has to run before cache_shutdown empties it. The connection, the two
 * prepared statements and the compression buffer are shared state, which the internal functions
 * use on the assumption that the lock is held.
 */
#include "lumen/gpu/gpu_cache.h"

#include <sqlite3.h>
#include <xxhash.h>
#include <zstd.h>

#include <array>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "lumen/config.h"
#include "lumen/gpu/sqlite.h"
#include "lumen/io.h"
#include "lumen/log.h"

namespace lumen::webgpu {
namespace {

constexpr Module Log{"lumen::gpu::cache"};
// Raise this whenever the table layout or the meaning of a stored column changes; files carrying
// another number are then emptied on opening instead of being misread.
constexpr int kSchemaVersion = 2;

// With WAL and synchronous=NORMAL a commit does not normally wait for a disk sync. A power cut may
// lose the latest entries, which a cache can afford, but leaves the database consistent.
constexpr const char* kPragmas = "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;";
constexpr const char* kCreateSchemaTable = "CREATE TABLE IF NOT EXISTS lumen_schema(value INTEGER);";
constexpr const char* kSchemaQuery = "SELECT * FROM lumen_schema WHERE value = {}";
constexpr const char* kSchemaScript = "DROP TABLE IF EXISTS cache;\n"
                                      "CREATE TABLE cache (\n"
                                      "  key BLOB PRIMARY KEY NOT NULL,\n"
                                      "  value BLOB NOT NULL,\n"
                                      "  size INTEGER NOT NULL,\n"
                                      "  compressed INTEGER NOT NULL\n"
                                      ");\n"
                                      "DELETE FROM lumen_schema;\n"
                                      "INSERT INTO lumen_schema VALUES ({});";
constexpr const char* kLoad = "SELECT value, size, compressed FROM cache WHERE key = ?";
constexpr const char* kStore = "REPLACE INTO cache (key, value, size, compressed) VALUES (?, ?, ?, ?)";
// A temporary table belongs to the connection and outlives one prune, so the DELETE clears what an
// earlier prune on the same connection left in it.
constexpr const char* kPruneKeyTable = "CREATE TEMP TABLE IF NOT EXISTS cache_keys_used (key BLOB PRIMARY KEY NOT "
                                       "NULL);DELETE FROM cache_keys_used;";
// OR IGNORE absorbs the duplicates s_keysUsed may hold, for example a key that was stored and
// later loaded.
constexpr const char* kPruneKeyInsert = "INSERT OR IGNORE INTO cache_keys_used (key) VALUES (?)";
constexpr const char* kCount = "SELECT COUNT(*) FROM cache";
constexpr const char* kPrune = "DELETE FROM cache WHERE NOT EXISTS (  SELECT 1 FROM cache_keys_used WHERE "
                               "cache_keys_used.key = cache.key)";

// XXH128 (XXH3's 128-bit hash, seed 0) of Dawn's key as the hash record
// lies in memory: the low half first, each half little-endian (the host's).
using KeyHash = std::array<u8, 16>;

std::mutex s_cacheMutex;
sqlite3* s_db = nullptr;
sqlite3_stmt* s_loadStmt = nullptr;
sqlite3_stmt* s_storeStmt = nullptr;
// Once set it stays set for the process; cache_init then refuses every operation.
bool s_cacheBroken = false;
bool s_damaged = false;  // SQLite found the file damaged since it was opened
std::vector<u8> s_compressBuffer;  // only grows, so steady stores allocate nothing
std::vector<KeyHash> s_keysUsed;   // loaded or stored in this run; duplicates allowed

// Noted when a call fails, before a rollback can replace the error. A
// damaged file is deleted, and the next use starts a new one.
void note_damage()
{
    // The extended code belongs to the connection's most recent failed call, so this must run
    // before another SQLite call on the same handle.
    if (s_db && sqlite::damaged(sqlite3_extended_errcode(s_db)))
        s_damaged = true;
}

template <typename... Args>
void fail(fmt::format_string<Args...> format, Args&&... args)
{
    note_damage();
    Log.error(format, std::forward<Args>(args)...);
}

KeyHash key_hash(const void* key, size_t size)
{
    const XXH128_hash_t hash = XXH3_128bits_withSeed(key, size, 0);
    KeyHash out;
    std::memcpy(out.data(), &hash.low64, 8);
    std::memcpy(out.data() + 8, &hash.high64, 8);
    return out;
}

// For calls whose failure does not stop the operation: the error is logged and execution goes on.
// The flag is OR-ed so that a later harmless error cannot clear damage already seen.
void check(int code)
{
    if (code == SQLITE_OK)
        return;
    s_damaged |= sqlite::damaged(code);
    Log.error("SQLite operation failed: {}", sqlite3_errstr(code));
}

// Statements are finalized before the connection, because sqlite3_close refuses with SQLITE_BUSY
// while any remain. Resetting the pointers makes repeated calls harmless and lets cache_init open
// the file again.
void close_cache()
{
    if (s_loadStmt)
        check(sqlite3_finalize(s_loadStmt));
    if (s_storeStmt)
        check(sqlite3_finalize(s_storeStmt));
    s_loadStmt = nullptr;
    s_storeStmt = nullptr;
    if (s_db)
        check(sqlite3_close(s_db));
    s_db = nullptr;
}

// A cache of another schema version is emptied, never migrated.
bool validate_schema()
{
    // The write lock is taken at the start, so the version check and the rebuild form one step and
    // another process cannot change the schema between them.
    sqlite::Transaction transaction(s_db, Log, true);
    if (!transaction.active()) {
        fail("Failed to open schema check transaction");
        return false;
    }
    if (sqlite::exec(s_db, kCreateSchemaTable) != SQLITE_OK) {
        fail("Failed to create schema table: {}", sqlite3_errmsg(s_db));
        return false;
    }
    // The callback runs once per returned row, so a single row holding the current version is
    // enough to set this.
    bool current = false;
    const std::string query = fmt::format(fmt::runtime(kSchemaQuery), kSchemaVersion);
    if (sqlite::exec(s_db, query.c_str(), [&](int, char**, char**) { current = true; }) != SQLITE_OK) {
        fail("Failed to check schema table: {}", sqlite3_errmsg(s_db));
        return false;
    }
    if (current)
        return true;  // nothing to write: the transaction rolls back
    // Reached by a new file and by one of another version. With version 1 on disk the query for 2
    // finds no row, so the cache table is dropped and recreated and 2 becomes the only version
    // row, all in one commit.
    const std::string script = fmt::format(fmt::runtime(kSchemaScript), kSchemaVersion);
    if (sqlite::exec(s_db, script.c_str()) != SQLITE_OK) {
        fail("Failed to update schema: {}", sqlite3_errmsg(s_db));
        return false;
    }
    return transaction.commit();
}

// The persistent flag tells SQLite that the statement will be kept and reused many times. On
// failure the caller gives up opening, and close_cache later finalizes whatever was prepared.
bool prepare(const char* sql, sqlite3_stmt** statement)
{
    if (sqlite3_prepare_v3(s_db, sql, -1, SQLITE_PREPARE_PERSISTENT, statement, nullptr) == SQLITE_OK)
        return true;
    fail("Failed to prepare statement: {}", sqlite3_errmsg(s_db));
    return false;
}

// The order matters: the journal mode cannot be switched to WAL inside a transaction, and the
// statements only compile once validate_schema has made sure the cache table exists. A failure
// leaves the handle partly set up; cache_init does the closing.
bool open_cache(const std::string& path)
{
    // SQLite usually hands back a handle even when opening fails, which is why the message can be
    // read from it and why it still has to be closed.
    if (sqlite3_open(path.c_str(), &s_db) != SQLITE_OK) {
        fail("Failed to open database: {}", sqlite3_errmsg(s_db));
        return false;
    }
    if (sqlite::exec(s_db, kPragmas) != SQLITE_OK) {
        fail("Failed to set pragmas: {}", sqlite3_errmsg(s_db));
        return false;
    }
    if (!validate_schema()) {
        Log.error("Failed to validate schema");
        return false;
    }
    return prepare(kLoad, &s_loadStmt) && prepare(kStore, &s_storeStmt);
}

std::string cache_file()
{
    return io::fs_path_to_string(io::fs_path_from_string(g_config.cache_path) / "dawn_cache.db");
}

// Closes and deletes a file SQLite found damaged; true when it is gone.
bool remove_damaged(const std::string& path)
{
    s_damaged = false;
    // The connection has to be closed before the files are deleted, since it still holds them
    // open.
    close_cache();
    if (const std::error_code failed = sqlite::remove_database(path)) {
        Log.error("Failed to remove damaged dawn cache '{}': {}", path, failed.message());
        return false;
    }
    Log.warn("Dawn cache '{}' is damaged; a new one replaces it", path);
    return true;
}

// Runs under the lock at the start of every operation. A failed opening
// turns the cache off for the rest of the process, without further
// messages; a damaged file is replaced once first.
bool cache_init()
{
    if (s_cacheBroken)
        return false;
    // An open handle means a complete opening, because every failed one ends in close_cache.
    if (s_db)
        return true;
    // Without a cache folder (tools and tests) nothing is kept.
    if (!g_config.cache_path || !*g_config.cache_path) {
        Log.debug("No cache folder: Dawn's blobs are not kept");
        s_cacheBroken = true;
        return false;
    }
    Log.debug("SQLite version {}", sqlite3_libversion());
    const std::string path = cache_file();
    Log.debug("Using dawn cache at {}", path);
    bool opened = open_cache(path);
    // Only damage earns a second attempt. Other failures, such as a folder that cannot be written,
    // would just repeat.
    if (!opened && s_damaged && remove_damaged(path))
        opened = open_cache(path);
    if (!opened) {
        Log.error("SQLite DB init failed");
        s_cacheBroken = true;
        s_damaged = false;
        close_cache();
        return false;
    }
    Log.debug("SQLite cache init succeeded");
    return true;
}

// After an operation: a file found damaged on the way goes, and the next
// operation starts a new one.
void replace_if_damaged()
{
    // When the file cannot be deleted the cache is switched off; otherwise the next operation
    // would open the same damaged file again.
    if (s_damaged && !remove_damaged(cache_file()))
        s_cacheBroken = true;
}

// The stored size of the row the load statement stands on, or -1 when the
// row contradicts itself (a value of another length than it claims), which
// must never reach Dawn: it allocates what this returns.
s64 checked_size(sqlite3_stmt* row)
{
    // Columns follow kLoad: 0 is the value, 1 its uncompressed size, 2 the compressed flag. The
    // blob is fetched before its byte count, the order SQLite recommends.
    const s64 size = sqlite3_column_int64(row, 1);
    const void* value = sqlite3_column_blob(row, 0);
    const s64 bytes = sqlite3_column_bytes(row, 0);
    if (size < 0)
        return -1;
    if (sqlite3_column_int(row, 2) == 0) {
        // SQLite returns a null pointer for an empty blob, so null is accepted when the claimed
        // size is 0.
        if ((!value && size != 0) || bytes != size) {
            Log.error("Cache entry is missing raw value data");
            return -1;
        }
        return size;
    }
    // The size is read from the zstd frame header without decompressing. The unknown and error
    // results are the two highest unsigned values, which a non-negative size can never equal, so
    // both fall into the mismatch branch.
    const unsigned long long content = value ? ZSTD_getFrameContentSize(value, bytes) : ZSTD_CONTENTSIZE_ERROR;
    if (content != static_cast<unsigned long long>(size)) {
        Log.error("zstd decompression size mismatch: expected {}, got {}", size, static_cast<s64>(content));
        return -1;
    }
    return size;
}

// Expects a row that checked_size accepted and a buffer of exactly that size; the raw copy relies
// on this and does not compare lengths again.
bool fill(sqlite3_stmt* row, void* out, size_t size)
{
    const void* value = sqlite3_column_blob(row, 0);
    const size_t bytes = static_cast<size_t>(sqlite3_column_bytes(row, 0));
    if (sqlite3_column_int(row, 2) == 0) {
        // An empty blob comes back as a null pointer, which must not be handed to memcpy even for
        // zero bytes.
        if (size != 0)
            std::memcpy(out, value, size);
        return true;
    }
    // The result is either the number of bytes written or an error code in the same type, so the
    // error test comes before the comparison.
    const size_t got = ZSTD_decompress(out, size, value, bytes);
    if (ZSTD_isError(got)) {
        Log.error("zstd decompression error: {}", ZSTD_getErrorName(got));
        return false;
    }
    if (got != size) {
        Log.error("zstd decompression size mismatch: expected {}, got {}", size, got);
        return false;
    }
    return true;
}


// Serves both a size query and a read. For a stored value of 4096 bytes, a null buffer returns
// 4096, a 4096-byte buffer is filled and returns 4096, and a 1024-byte buffer is left untouched
// but still returns 4096.
size_t load(const void* key, size_t keySize, void* value, size_t valueSize)
{
    if (!cache_init())
        return 0;
    // Deferred: a load only reads, so it never waits for the write lock.
    sqlite::Transaction transaction(s_db, Log, false);
    if (!transaction.active()) {
        fail("Failed to open load transaction");
        return 0;
    }
    const KeyHash hash = key_hash(key, keySize);
    // SQLITE_STATIC makes SQLite keep the pointer instead of copying, so the hash must stay alive
    // until the statement has been stepped.
    check(sqlite3_bind_blob(s_loadStmt, 1, hash.data(), static_cast<int>(hash.size()), SQLITE_STATIC));
    size_t result = 0;
    bool filled = false;
    const int step = sqlite3_step(s_loadStmt);
    if (step == SQLITE_ROW) {
        const s64 size = checked_size(s_loadStmt);
        result = size < 0 ? 0 : static_cast<size_t>(size);
        if (size >= 0 && value && valueSize == result) {
            filled = fill(s_loadStmt, value, valueSize);
            if (!filled)
                result = 0;
        }
    } else if (step != SQLITE_DONE) {
        fail("Looking up cache key failed: {}", sqlite3_errmsg(s_db));
    }
    // The reset ends the read and readies the shared statement for the next load. After a failed
    // step it returns that same error again, so its code is checked only when the step succeeded.
    const int reset = sqlite3_reset(s_loadStmt);
    if (step == SQLITE_ROW || step == SQLITE_DONE)
        check(reset);
    // Only a delivered value counts as used. A size query alone does not protect its row from the
    // prune.
    if (filled)
        s_keysUsed.push_back(hash);
    return result;
}

void store(const void* key, size_t keySize, const void* value, size_t valueSize)
{
    if (!cache_init())
        return;
    sqlite::Transaction transaction(s_db, Log, true);
    if (!transaction.active()) {
        fail("Failed to open store transaction");
        return;
    }
    // This is the worst-case compressed size, so compression into a buffer this large cannot run
    // out of room. Inputs beyond zstd's limit yield an error code instead.
    const size_t bound = ZSTD_compressBound(valueSize);
    if (ZSTD_isError(bound)) {
        Log.error("Failed to calculate ZSTD_compressBound: {}", ZSTD_getErrorName(bound));
        return;
    }
    if (s_compressBuffer.size() < bound)
        s_compressBuffer.resize(bound);
    // Level 0 selects zstd's default level.
    const size_t packed = ZSTD_compress(s_compressBuffer.data(), bound, value, valueSize, 0);
    if (ZSTD_isError(packed)) {
        Log.error("ZSTD compression error: {}", ZSTD_getErrorName(packed));
        return;
    }
    // Values zstd cannot shrink are kept raw, which spares their loads a
    // decompression.
    const bool compressed = packed < valueSize;
    // Binding a null pointer would store SQL NULL, which the NOT NULL value column rejects. An
    // empty value therefore points at this byte with length 0.
    static const u8 kEmpty = 0;
    const void* bytes = compressed ? s_compressBuffer.data() : valueSize != 0 ? value : &kEmpty;
    const size_t length = compressed ? packed : valueSize;

    const KeyHash hash = key_hash(key, keySize);
    check(sqlite3_bind_blob(s_storeStmt, 1, hash.data(), static_cast<int>(hash.size()), SQLITE_STATIC));
    check(sqlite3_bind_blob64(s_storeStmt, 2, bytes, length, SQLITE_STATIC));
    check(sqlite3_bind_int64(s_storeStmt, 3, static_cast<s64>(valueSize)));
    check(sqlite3_bind_int(s_storeStmt, 4, compressed ? 1 : 0));
    if (sqlite3_step(s_storeStmt) != SQLITE_DONE) {
        fail("Failed to insert row: {}", sqlite3_errmsg(s_db));
        // Without the reset the shared statement would refuse the next store's bindings. The
        // message is taken first, while the error is still current.
        sqlite3_reset(s_storeStmt);
        return;
    }
    check(sqlite3_reset(s_storeStmt));
    // The bound value points into the caller's memory or the shared buffer without a copy, so the
    // statement lets go of it before this function returns.
    check(sqlite3_bind_null(s_storeStmt, 2));
    check(sqlite3_bind_null(s_storeStmt, 4));
    // The key is noted only after the commit, so a store that was rolled back does not count as
    // used.
    if (transaction.commit())
        s_keysUsed.push_back(hash);
    else
        note_damage();
}

void prune()
{
    if (!cache_init())
        return;
    // With no used keys the delete would match every row and empty the cache.
    if (s_keysUsed.empty()) {
        Log.warn("Skipping Dawn cache prune because no cache keys were used");
        return;
    }
    // Both counts outlive the inner block, because VACUUM cannot run inside a transaction and the
    // block ends it first. With 100 rows, 25 deleted gives 2500 >= 2500 and triggers the vacuum;
    // 24 gives 2400 and does not.
    s64 total = 0;
    int deleted = 0;
    {
        sqlite::Transaction transaction(s_db, Log, true);
        if (!transaction.active()) {
            fail("Failed to open dawn cache prune transaction");
            return;
        }
        if (sqlite::exec(s_db, kPruneKeyTable) != SQLITE_OK) {
            fail("Failed to prepare dawn cache prune key table: {}", sqlite3_errmsg(s_db));
            return;
        }
        sqlite3_stmt* insert = nullptr;
        if (sqlite3_prepare_v2(s_db, kPruneKeyInsert, -1, &insert, nullptr) != SQLITE_OK) {
            fail("Failed to prepare dawn cache prune key insert: {}", sqlite3_errmsg(s_db));
            return;
        }
        bool inserted = true;
        for (const KeyHash& hash : s_keysUsed) {
            if (sqlite3_bind_blob(insert, 1, hash.data(), static_cast<int>(hash.size()), SQLITE_STATIC) != SQLITE_OK) {
                fail("Failed to bind dawn cache prune key: {}", sqlite3_errmsg(s_db));
                inserted = false;
                break;
            }
            if (sqlite3_step(insert) != SQLITE_DONE) {
                fail("Failed to insert dawn cache prune key: {}", sqlite3_errmsg(s_db));
                inserted = false;
                break;
            }
            // SQLite rejects new bindings on a statement that was stepped but not reset, so this
            // must happen before the next key is bound.
            sqlite3_reset(insert);
            sqlite3_clear_bindings(insert);
        }
        // Finalized on success and failure alike, before the early return, so no statement is left
        // to keep the connection from closing.
        sqlite3_finalize(insert);
        if (!inserted)
            return;

        // Counted before the delete, so that the share of removed rows is measured against the
        // full table.
        sqlite3_stmt* count = nullptr;
        if (sqlite3_prepare_v2(s_db, kCount, -1, &count, nullptr) != SQLITE_OK) {
            fail("Failed to prepare statement '{}': {}", kCount, sqlite3_errmsg(s_db));
            return;
        }
        const int step = sqlite3_step(count);
        if (step == SQLITE_ROW)
            total = sqlite3_column_int64(count, 0);
        else
            fail("Failed to execute statement '{}': {}", kCount, sqlite3_errmsg(s_db));
        sqlite3_finalize(count);
        if (step != SQLITE_ROW)
            return;

        if (sqlite::exec(s_db, kPrune) != SQLITE_OK) {
            fail("Failed to prune dawn cache rows: {}", sqlite3_errmsg(s_db));
            return;
        }
        // This reports the rows of the latest completed delete, so it is read before any other
        // statement changes data.
        deleted = sqlite3_changes(s_db);
        if (!transaction.commit()) {
            note_damage();
            return;
        }
    }
    if (deleted == 0) {
        Log.debug("Dawn cache prune completed; no stale entries found");
        return;
    }
    Log.info("Pruned {} stale Dawn cache entries", deleted);
    // Space goes back to the file system only when a quarter or more went.
    if (total != 0 && s64(deleted) * 100 >= total * 25 && sqlite::exec(s_db, "VACUUM;") != SQLITE_OK) {
        Log.warn("Failed to vacuum dawn cache after pruning: {}", sqlite3_errmsg(s_db));
        return;
    }
    // Moves the logged pages into the main file and cuts the WAL file to zero length. The prune is
    // already committed, so a failure here costs only disk space.
    if (sqlite::exec(s_db, "PRAGMA wal_checkpoint(TRUNCATE);") != SQLITE_OK)
        Log.warn("Failed to checkpoint dawn cache WAL: {}", sqlite3_errmsg(s_db));
}

}  // namespace

size_t load_from_cache(const void* key, size_t keySize, void* value, size_t valueSize, void*)
{
    std::lock_guard lock(s_cacheMutex);
    const size_t result = load(key, keySize, value, valueSize);
    // Still under the lock, so no other thread can use the connection while it is closed and its
    // file deleted.
    replace_if_damaged();
    return result;
}

void store_to_cache(const void* key, size_t keySize, const void* value, size_t valueSize, void*)
{
    std::lock_guard lock(s_cacheMutex);
    store(key, keySize, value, valueSize);
    replace_if_damaged();
}

void cache_prune()
{
    std::lock_guard lock(s_cacheMutex);
    prune();
    replace_if_damaged();
}

// Does not mark the cache as broken: a later load or store would open the file again.
void cache_shutdown()
{
    std::lock_guard lock(s_cacheMutex);
    s_compressBuffer = {};
    s_keysUsed = {};
    close_cache();
}

}  // namespace lumen::webgpu
