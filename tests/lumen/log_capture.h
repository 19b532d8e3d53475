// Collects the renderer's log lines for the duration of a test.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "lumen/config.h"

namespace lumen::test {

struct LogLine {
    LumenLogLevel level;
    std::string module;
    std::string message;
};

// Redirects the global log configuration to a list while it lives and puts the old one back at its
// end. The list is shared by all instances and emptied by each constructor, so use one capture at
// a time.
class LogCapture {
public:
    explicit LogCapture(LumenLogLevel level = LUMEN_LOG_DEBUG)
    {
        s_lines().clear();
        // The copy must be taken before the two fields below are replaced, or the destructor would
        // restore the capture itself.
        m_saved = g_config;
        g_config.log_callback = record;
        g_config.log_level = level;
    }
    ~LogCapture() { g_config = m_saved; }

    const std::vector<LogLine>& lines() const { return s_lines(); }
    bool contains(const std::string& text) const
    {
        for (const LogLine& line : s_lines()) {
            if (line.message.find(text) != std::string::npos)
                return true;
        }
        return false;
    }
    size_t count(LumenLogLevel level) const
    {
        size_t n = 0;
        for (const LogLine& line : s_lines())
            n += line.level == level;
        return n;
    }
    void clear() { s_lines().clear(); }

private:
    // The callback receives no user pointer, so the lines live in a static that record can reach
    // without an instance.
    static std::vector<LogLine>& s_lines()
    {
        static std::vector<LogLine> lines;
        return lines;
    }
    static void record(LumenLogLevel level, const char* module, const char* message, uint32_t length)
    {
        static std::mutex s_mutex;
        std::lock_guard lock(s_mutex);
        // The message is copied by its length, not up to a terminator.
        s_lines().push_back({level, module, std::string(message, length)});
    }

    LumenStartupConfig m_saved;
};

}  // namespace lumen::test
