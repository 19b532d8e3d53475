// The 4x MSAA safety marker.
#include "runtime/gfx/msaa_check.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "runtime/gfx/gx_bridge.h"
#include "runtime/gfx/startup.h"
#include "runtime/host.h"
#include "runtime/input/settings.h"
#include "runtime/log.h"
#include "runtime/user_dir.h"

namespace rt::gfx {
namespace {

// Leaves a file on disk while a start with 4x multisampling is unproven and removes it once 180
// frames have ended, so finding it at a start means the last one did not get that far.
// msaaCheckStart runs once before the renderer, then msaaFrameEnded and msaaFatalLine decide the
// outcome. s_marker holds the path while the check runs; when it is empty, the later steps of the
// check do nothing.
constexpr u64 kFramesShown = 180;
constexpr const char* kMarkerText =
    "Quellbrook Recomp: a start with 4x MSAA has not shown the game's first pictures yet. If this file\n"
    "is still here at the next start, that start turns anti-aliasing off.\n";

std::string s_marker;
std::string s_note;

void endCheck()
{
    if (s_marker.empty())
        return;
    // A failed removal is ignored, but the check ends in any case.
    std::error_code ignored;
    std::filesystem::remove(s_marker, ignored);
    s_marker.clear();
}

void turnMsaaOff(const char* reason)
{
    settings::get().msaa = 1;
    settings::save();
    logf("gfx", "anti-aliasing turned off for the next starts: %s (issue #14; DISPLAY > Anti-aliasing turns it on again)",
         reason);
}

}  // namespace

// An empty path means no check. The user folder is joined without a slash, so it has to end in
// one.
std::string msaaMarkerPath()
{
    if (const char* dir = std::getenv("QX_MSAA_CHECK_DIR"))
        return std::string(dir) + "/msaa_check.txt";
    if (mods::automatedRun())
        return {};
    const std::string user = mods::userDir();
    return user.empty() ? std::string() : user + "msaa_check.txt";
}

void msaaCheckStart()
{
    const std::string path = msaaMarkerPath();
    if (path.empty())
        return;
    std::error_code error;
    if (std::filesystem::exists(path, error)) {
        // The old marker is used up first, so it counts once, even if MSAA was lowered in the
        // meantime. This start writes no new one.
        std::filesystem::remove(path, error);
        if (settings::get().msaa >= 4) {
            turnMsaaOff("the last start with 4x MSAA ended before the game's first pictures (the graphics driver may "
                        "have hung, or the PC froze)");
            s_note = "4x MSAA was turned off: the last start with it stopped at the first pictures";
        }
        return;
    }
    if (settings::get().msaa < 4)
        return;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return;
    // The check runs only if the text was written and the file closed without error.
    const bool written = std::fputs(kMarkerText, f) >= 0;
    if (std::fclose(f) == 0 && written)
        s_marker = path;
}

void msaaFrameEnded(u64 frames)
{
    if (frames == 1) {
        // The note is held until the first frame has ended.
        if (!s_note.empty()) {
            host().toast(s_note, 8);
            s_note.clear();
        }
        static const char* test = std::getenv("QX_MSAA_CHECK_TEST");
        if (!s_marker.empty() && test) {
            if (std::strcmp(test, "hang") == 0) {
                logf("gfx", "QX_MSAA_CHECK_TEST: ending as a frozen PC would (the marker stays)");
                quit(3);
            }
            if (std::strcmp(test, "lost") == 0) {
                const char* line = "Device lost: QX_MSAA_CHECK_TEST (as DXGI_ERROR_DEVICE_HUNG)";
                logCallback(LUMEN_LOG_FATAL, "lumen::gpu", line, u32(std::strlen(line)));
            }
        }
    }
    if (frames >= kFramesShown && !s_marker.empty()) {
        endCheck();
        logf("gfx", "4x MSAA: the game's first pictures shown");
    }
}

void msaaFatalLine(const char* message, u32 length)
{
    if (s_marker.empty())
        return;
    if (std::string_view(message, length).find("Device lost") == std::string_view::npos)
        return;
    // Ending the check first makes a second fatal line return early, so the setting is saved and
    // logged once.
    endCheck();
    turnMsaaOff("the graphics device was lost with 4x MSAA before the game's first pictures");
}

bool msaaCheckRunning() { return !s_marker.empty(); }

void msaaCheckCleanExit() { endCheck(); }

void msaaResetForTest()
{
    s_marker.clear();
    s_note.clear();
}

}  // namespace rt::gfx
