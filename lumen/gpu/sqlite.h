// The small SQLite helpers both cache databases share: a scoped transaction
// that rolls back unless committed, a script runner with a row callback, and
// the handling of a file SQLite finds damaged.
#pragma once

#include <sqlite3.h>

#include <functional>
#include <string>
#include <system_error>

#include "lumen/log.h"

namespace lumen::sqlite {

class Transaction {
public:
    // "BEGIN IMMEDIATE" takes the write lock at once, "BEGIN" at the first write.
    Transaction(sqlite3* db, const Module& module, bool immediate);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    // True when the transaction began and is not yet committed.
    bool active() const { return m_active; }
    bool commit();

private:
    sqlite3* m_db;
    const Module& m_module;
    bool m_active = false;
};

// The columns of one result row: their count, values (null for NULL) and names.
using RowCallback = std::function<void(int columns, char** values, char** names)>;

// Runs every statement of `sql`; SQLITE_OK or the failing code, the message
// in sqlite3_errmsg(db).
int exec(sqlite3* db, const char* sql, const RowCallback& row = {});

// Whether `code` says the file is no sound database. The caches' files are
// outside input: such a file holds nothing worth keeping, and left in place
// it would turn the cache off in every later run.
bool damaged(int code);

// Deletes the database at `path` with its journal files: the last failure,
// or none when all are gone.
std::error_code remove_database(const std::string& path);

}  // namespace lumen::sqlite
