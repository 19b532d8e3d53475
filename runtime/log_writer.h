// The session log: a writer thread copies every line written to stderr into
// one file per session, time-stamped and with the home folder hidden, while
// the lines still reach the stderr the program started with.
#pragma once

#include <string>
#include <cstdio>
#include <string_view>

#include "runtime/types.h"

namespace rt::logw {

// Chooses the session file as the environment and the user folder say,
// prunes old session files and starts the writer. Returns the file's path,
// or "" when nothing is captured to a file.
std::string openSession();

bool start(const std::string& path);
bool active();
const std::string& path();
void sync(int ms);
void finish(int code);

// Keeps the newest session files of a folder: deletes the oldest so that
// `keep - 1` remain for the new one to join.
void pruneSessions(const std::string& folder, size_t keep);

// The file side of the writer: the size caps, the lines kept after the soft
// cap, the home folder hidden.
class SessionFile {
public:
    bool open(const std::string& path);
    bool isOpen() const { return m_file != nullptr; }
    void setHome(std::string home) { m_home = std::move(home); }
    void writeLine(std::string_view line);
    void close();
    u64 written() const { return m_written; }
    bool capped() const { return m_capped; }

private:
    FILE* m_file = nullptr;
    std::string m_home;
    u64 m_written = 0;
    bool m_capped = false;
};

}  // namespace rt::logw
