// A cache folder of a test's own, named as both the cache and the base folder
// of the renderer's start-up configuration, and a plain SQLite connection to
// the database files in it for the test's own reads and writes.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lumen/config.h"

namespace lumen::test {

// Gives a test an empty directory, points the start-up configuration at it for the object's
// lifetime, and opens the SQLite files that end up there. CacheFolder must be built before the
// renderer reads its configuration and outlive that use, because g_config holds bare pointers into
// m_text. A Database takes a path from CacheFolder::path() and reports SQL errors as non-fatal
// test failures, so a test carries on after one. Close a Database before its CacheFolder goes,
// since that destructor deletes the directory.
class CacheFolder {
public:
    CacheFolder()
    {
        // Null outside a running test, so the object belongs in a test body or fixture.
        const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
        m_dir = std::filesystem::temp_directory_path() /
                ("lumen-cache-" + std::to_string(getpid()) + "-" + test->test_suite_name() + "-" + test->name());
        // Clears what an earlier process with the same id may have left.
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir);
        m_text = m_dir.string();
        // Saved before the two paths are overwritten, so the destructor puts the whole
        // configuration back.
        m_saved = g_config;
        g_config.cache_path = m_text.c_str();
        g_config.base_path = m_text.c_str();
    }
    ~CacheFolder()
    {
        g_config = m_saved;
        std::filesystem::remove_all(m_dir);
    }
    CacheFolder(const CacheFolder&) = delete;
    CacheFolder& operator=(const CacheFolder&) = delete;

    std::filesystem::path path(const std::string& name) const { return m_dir / name; }

    void write(const std::string& name, const std::string& bytes) const
    {
        std::ofstream(path(name), std::ios::binary) << bytes;
    }

private:
    std::filesystem::path m_dir;
    std::string m_text;
    LumenStartupConfig m_saved;
};

class Database {
public:
    explicit Database(const std::filesystem::path& path)
    {
        // SQLite normally hands back a handle even when opening fails, which is why the message
        // can be read from it and the destructor still closes it.
        if (sqlite3_open(path.string().c_str(), &m_db) != SQLITE_OK)
            ADD_FAILURE() << "cannot open " << path << ": " << sqlite3_errmsg(m_db);
    }
    ~Database() { sqlite3_close(m_db); }
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    sqlite3* get() const { return m_db; }

    void exec(const std::string& sql) const
    {
        char* error = nullptr;
        if (sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK)
            ADD_FAILURE() << sql << ": " << (error ? error : "?");
        sqlite3_free(error);
    }

    // Every row, each column as text ("NULL" for null).
    std::vector<std::vector<std::string>> rows(const std::string& sql) const
    {
        std::vector<std::vector<std::string>> out;
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << sql << ": " << sqlite3_errmsg(m_db);
            return out;
        }
        while (sqlite3_step(statement) == SQLITE_ROW) {
            std::vector<std::string>& row = out.emplace_back();
            for (int i = 0; i < sqlite3_column_count(statement); ++i) {
                const unsigned char* text = sqlite3_column_text(statement, i);
                // Copied at once: SQLite's text pointer lasts only until the next step.
                row.emplace_back(text ? reinterpret_cast<const char*>(text) : "NULL");
            }
        }
        sqlite3_finalize(statement);
        return out;
    }

    long long integer(const std::string& sql) const
    {
        const auto found = rows(sql);
        // -1 stands for no row or a failed query, so a count of 0 stays distinct from it.
        return found.empty() || found[0].empty() ? -1 : std::stoll(found[0][0]);
    }

private:
    sqlite3* m_db = nullptr;
};

}  // namespace lumen::test
