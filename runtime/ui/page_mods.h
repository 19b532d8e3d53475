// The MODS page.
#pragma once

namespace rt::settings {
struct Settings;
}

namespace rt::gfx {

void pageMods(rt::settings::Settings& settings);

}  // namespace rt::gfx
