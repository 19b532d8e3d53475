// The disc choice of the launcher and the in-game menu: disc 1 with its
// check, the disc 2 that goes with it, and the disc page's lines. The disc
// page, the file browser and the GAME page read and change it. Main thread
// only.
#pragma once

#include <string>

namespace rt::gfx {

// The disc 2 found for the current disc 1 and the remembered disc 2,
// recomputed when either changes (key).
struct DiscSecond {
    std::string key;   // disc-1 path + "|" + setting disc2_path
    std::string path;  // empty when none was found
    std::string what;
    std::string note;  // why the remembered disc 2 cannot be used now
};

inline std::string s_discPath;
inline std::string s_discWhat;
inline std::string s_discProblem;
inline std::string s_discNote;
inline bool s_discChanged = false;
inline DiscSecond s_disc2;

// The disc page: its refusal and information lines, the Path rows' text,
// and the disc the browser picks for.
inline std::string s_discError;
inline std::string s_discInfo;
inline std::string s_discEdit;
inline std::string s_disc2Edit;
inline int s_browseDisc = 0;

// Disc 1 has a path and passed the check.
bool discUsable();
void openDiscPage();
// Brings s_disc2 up to date.
void discSecond();
// Checks an image offered for disc (0 = disc 1, 1 = disc 2) and takes it as
// the disc it really is; true when taken. The page's lines say what happened.
bool discPick(const std::string& path, int disc);
void discTakeFirst(const std::string& path, const std::string& what);
// The folder of the disc's current image; empty for none or an inherited
// descriptor ("fd:").
std::string discFolder(int disc);
// The update test hook (QX_UPDATE_TEST=install), every launcher and menu frame.
void updatePoll();

}  // namespace rt::gfx
