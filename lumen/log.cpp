/*
 * Names the levels and delivers each finished line that Module::report has formatted and filtered.
 */
#include "lumen/log.h"

#include <cstdio>
#include <cstdlib>

namespace lumen {

std::string_view log_level_name(LumenLogLevel level)
{
    switch (level) {
    case LUMEN_LOG_DEBUG: return "debug";
    case LUMEN_LOG_INFO: return "info";
    case LUMEN_LOG_WARNING: return "warning";
    case LUMEN_LOG_ERROR: return "error";
    case LUMEN_LOG_FATAL: return "fatal";
    }
    return "unknown";
}

void log_internal(LumenLogLevel level, const char* module, const char* message, u32 length)
{
    if (!module)
        module = "";
    if (g_config.log_callback) {
        // The text comes from a fmt::memory_buffer, which adds no terminating zero, so the
        // callback must go by length. With a callback set, nothing is printed to stderr.
        g_config.log_callback(level, module, message, length);
        return;
    }
    // One formatted print per line, so lines of several threads do not mix.
    fmt::print(stderr, "[{}] [{}] {}\n", level, module, std::string_view(message, length));
}

void Module::abort_process()
{
    std::abort();
}

}  // namespace lumen
