// The CONTROLS page and its live meters of port 1's controller.
#pragma once

namespace rt::settings {
struct Settings;
}

namespace rt::gfx {

void pageControls(rt::settings::Settings& settings);
// The meter of the control stick (true) or of the C-stick.
void stickMeter(bool mainStick);
// The two triggers: raw travel, the game's value, the click point.
void triggerMeter();

}  // namespace rt::gfx
