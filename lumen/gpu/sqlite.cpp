/*
 * Runs SQL scripts and transactions on a connection the caller owns, and sorts out damaged
 * database files. Transaction sends its statements through exec and logs failures to the module it
 * was given.
 */
#include "lumen/gpu/sqlite.h"

#include <filesystem>

#include "lumen/io.h"

namespace lumen::sqlite {
namespace {

// A nonzero return would make sqlite3_exec stop with SQLITE_ABORT.
int call_row(void* callback, int columns, char** values, char** names)
{
    (*static_cast<const RowCallback*>(callback))(columns, values, names);
    return 0;
}

}  // namespace

Transaction::Transaction(sqlite3* db, const Module& module, bool immediate) : m_db(db), m_module(module)
{
    if (exec(db, immediate ? "BEGIN IMMEDIATE" : "BEGIN") != SQLITE_OK) {
        m_module.error("Failed to start transaction: {}", sqlite3_errmsg(db));
        return;
    }
    m_active = true;
}

// A failed commit leaves m_active set, so the rollback still runs here.
Transaction::~Transaction()
{
    if (m_active && exec(m_db, "ROLLBACK") != SQLITE_OK)
        m_module.error("Failed to roll back transaction (uh oh?): {}", sqlite3_errmsg(m_db));
}

bool Transaction::commit()
{
    if (!m_active)
        return false;
    if (exec(m_db, "COMMIT") != SQLITE_OK) {
        m_module.error("Failed to commit transaction: {}", sqlite3_errmsg(m_db));
        return false;
    }
    m_active = false;
    return true;
}

int exec(sqlite3* db, const char* sql, const RowCallback& row)
{
    if (!row)
        return sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    return sqlite3_exec(db, sql, call_row, const_cast<RowCallback*>(&row), nullptr);
}

// Extended codes keep the primary code in the low byte: 267 & 0xFF is 11, SQLITE_CORRUPT.
bool damaged(int code)
{
    const int primary = code & 0xFF;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// A file that is already absent is no error, and one failure does not stop the remaining
// deletions.
std::error_code remove_database(const std::string& path)
{
    std::error_code failed;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        std::error_code error;
        std::filesystem::remove(io::fs_path_from_string(path + suffix), error);
        if (error)
            failed = error;
    }
    return failed;
}

}  // namespace lumen::sqlite
