// The launcher: the menu shown before the game starts, where the user
// chooses the disc images and starts the game, and the disc choice it
// shares with the in-game menu. The renderer's start-up drives it:
//
//   launcherSetDisc(found, note);          // the disc 1 found at start-up
//   if (settings.launcher) {
//       launcherOpen();
//       while (!launcherFrame()) ...       // one call per rendered frame
//   }
//   boot from launcherDisc();
//
// Main thread only.
#pragma once

#include <string>

namespace rt::gfx {

// Stores the disc-1 path and the start-up note (why the image given or
// remembered was not taken), and checks the image.
void launcherSetDisc(const std::string& disc1Path, const std::string& note);
// Shows the launcher (on the disc page when disc 1 is unusable or disc 2
// missing).
void launcherOpen();
// One launcher frame inside the renderer's ImGui frame; true when the game
// is to start now (the launcher has then closed itself).
bool launcherFrame();
std::string launcherDisc();
bool launcherShowing();

// The menu pages and the disc choice put into the menu core's links; the
// start-up calls it once before the first menu frame (launcherOpen does too).
void installMenuPages();

}  // namespace rt::gfx
