// The renderer's log: one named logger per source unit, all ending in one sink
// that hands each line to the host's callback or, without one, to stderr.
#pragma once

#include <fmt/format.h>

#include <string_view>

#include "lumen/config.h"
#include "lumen/types.h"

namespace lumen {
// "debug", "info", "warning", "error", "fatal"; anything else "unknown".
std::string_view log_level_name(LumenLogLevel level);
}  // namespace lumen

template <>
struct fmt::formatter<LumenLogLevel> : fmt::formatter<std::string_view> {
    template <typename Context>
    auto format(LumenLogLevel level, Context& ctx) const
    {
        return fmt::formatter<std::string_view>::format(lumen::log_level_name(level), ctx);
    }
};

namespace lumen {

// The sink. It does no level filtering; a null module counts as "".
void log_internal(LumenLogLevel level, const char* module, const char* message, u32 length);

// Logs the CPU model, memory, architecture and operating system.
void log_system_information();

struct Module {
    const char* name;

    // The level test comes first, so a filtered message formats nothing.
    template <typename... Args>
    void report(LumenLogLevel level, fmt::format_string<Args...> format, Args&&... args) const
    {
        if (level < g_config.log_level)
            return;
        fmt::memory_buffer text;
        fmt::vformat_to(std::back_inserter(text), format, fmt::make_format_args(args...));
        log_internal(level, name, text.data(), static_cast<u32>(text.size()));
    }

    template <typename... Args>
    void debug(fmt::format_string<Args...> format, Args&&... args) const
    {
        report(LUMEN_LOG_DEBUG, format, std::forward<Args>(args)...);
    }
    template <typename... Args>
    void info(fmt::format_string<Args...> format, Args&&... args) const
    {
        report(LUMEN_LOG_INFO, format, std::forward<Args>(args)...);
    }
    template <typename... Args>
    void warn(fmt::format_string<Args...> format, Args&&... args) const
    {
        report(LUMEN_LOG_WARNING, format, std::forward<Args>(args)...);
    }
    template <typename... Args>
    void error(fmt::format_string<Args...> format, Args&&... args) const
    {
        report(LUMEN_LOG_ERROR, format, std::forward<Args>(args)...);
    }
    // Aborts even when the level filter dropped the message.
    template <typename... Args>
    [[noreturn]] void fatal(fmt::format_string<Args...> format, Args&&... args) const
    {
        report(LUMEN_LOG_FATAL, format, std::forward<Args>(args)...);
        abort_process();
    }

    bool admits(LumenLogLevel level) const { return level >= g_config.log_level; }

private:
    [[noreturn]] static void abort_process();
};

}  // namespace lumen
