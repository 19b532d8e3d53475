// The ACHIEVEMENTS page: achievements on or off, the three ways to sign in,
// the account, the status and this game's list with its badges. It reaches
// the achievements service through links that default to the real one, so
// its tests can stand in for the service.
#pragma once

#include <string>
#include <vector>

#include "runtime/services/achievements.h"
#include "runtime/types.h"

namespace rt::settings {
struct Settings;
}

namespace rt::gfx {

void pageAchievements(rt::settings::Settings& settings);

struct AchievementLinks {
    rt::ra::Status (*status)();
    void (*setEnabled)(bool on);
    void (*login)(const std::string& user, const std::string& password);
    void (*logout)();
    bool (*webLoginStart)(std::string& url, std::string& error);
    bool (*webLoginRunning)();
    bool (*dolphinLoginAvailable)();
    bool (*importDolphinLogin)(std::string& note);
    std::vector<rt::ra::Achievement> (*achievements)();
    u64 (*image)(const std::string& url);
    bool (*openUrl)(const std::string& url);  // false with SDL's error text set
};

AchievementLinks& achievementLinks();

// The page's fields, back at their start values (the password wiped).
void achievementsPageReset();
// The fields as the page holds them, for tests and the self-tests.
std::string& achievementsUser();
const std::string& achievementsPassword();
const std::string& achievementsNote();

// Overwrites every byte the string holds, its spare room included, then
// empties it.
void wipeSecret(std::string& secret);

}  // namespace rt::gfx
