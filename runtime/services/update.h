// The self-update of the AppImage: the program's version, the check for a
// newer release, and the status the menu shows and acts on. The check and the
// install run on threads of their own; the menu reads copies of the status.
#pragma once

#include <string>

#include "runtime/types.h"

namespace rt::update {

enum class State : s32 {
    Idle = 0,
    Checking = 1,
    UpToDate = 2,
    Available = 3,
    Downloading = 4,
    Verifying = 5,
    Installed = 6,
    Failed = 7,
    Updated = 8,  // this start follows an update
};

struct Status {
    State state = State::Idle;
    std::string latest;  // the latest release's version, its tag without the "v"
    std::string from;    // the version this copy was updated from (Updated)
    std::string page;    // the release's page
    std::string asset;   // the file name of the release's AppImage
    std::string error;   // why the last install failed, for the user
    u64 received = 0, total = 0;
    bool installable = false;  // newer, and can be installed in place
};

// "1.0.1", or QX_UPDATE_VERSION when set (also empty).
const char* version();
// Once at start-up, after the settings: notes a finished update and starts
// the check when the setting check_updates asks for it.
void init();
// A release check on a thread of its own, unless one is asking already.
void check();
// Downloads, verifies and installs the release found by the check, on a
// thread of its own; only when the status is installable, Available or Failed.
void install();
Status status();
// The running AppImage ($APPIMAGE), which a restart executes; "" when the
// program does not run as one.
std::string restartProgram();

}  // namespace rt::update
