// The ACHIEVEMENTS page. The password typed here is sent once to log in and
// then overwritten in place: no copy of it outlives the call.
#include "runtime/ui/page_achievements.h"

#include <SDL3/SDL_error.h>
#include <SDL3/SDL_misc.h>
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "runtime/input/settings.h"
#include "runtime/log.h"
#include "runtime/services/ra_web_login.h"
#include "runtime/ui/look.h"
#include "runtime/ui/menu_state.h"
#include "runtime/ui/widgets.h"

namespace rt::gfx {
namespace {

constexpr const char* kSite = "retroachievements.org";

// The password field, overwritten when the program ends too.
struct SecretField {
    std::string text;
    // Runs at normal program exit, when static objects are destroyed.
    ~SecretField() { wipeSecret(text); }
};

std::string s_raUser;
SecretField s_password;
// An alias of the text inside s_password, which must be declared first so that the reference binds
// to a constructed object.
std::string& s_raPassword = s_password.text;
std::string s_raNote;
bool s_raUserInit = false;

// The page reaches the service through this table, so replacing an entry through achievementLinks
// redirects it without touching the page. achievementsPageReset puts these defaults back.
AchievementLinks makeDefaults()
{
    AchievementLinks l{};
    l.status = ra::status;
    l.setEnabled = ra::setEnabled;
    l.login = ra::login;
    l.logout = ra::logout;
    l.webLoginStart = ra::webLoginStart;
    l.webLoginRunning = ra::webLoginRunning;
    l.dolphinLoginAvailable = ra::dolphinLoginAvailable;
    l.importDolphinLogin = ra::importDolphinLogin;
    l.achievements = ra::achievements;
    l.image = ra::image;
    l.openUrl = [](const std::string& url) { return SDL_OpenURL(url.c_str()); };
    return l;
}

AchievementLinks s_links = makeDefaults();

std::string site(const char* before, const char* after)
{
    return std::string(before) + " " + kSite + " " + after;
}

// The password field with room for the longest text the field takes, so a
// typed value never moves it to a new buffer and leaves the old one behind.
std::string& passwordField()
{
    if (s_raPassword.capacity() < sizeof s_textBuf)
        s_raPassword.reserve(sizeof s_textBuf);
    return s_raPassword;
}

void valueText(const char* text, ImU32 colour)
{
    ImGui::AlignTextToFramePadding();
    // The text goes through "%s" because it can come from outside, and a percent sign in it must
    // not be read as a format.
    ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(colour), "%s", text);
}

void switchOn(settings::Settings& st)
{
    // Leaves s_changed alone when the setting is already on, so nothing is marked as changed for
    // no reason.
    if (st.achievements)
        return;
    st.achievements = true;
    s_changed = true;
}

void loggedInRows(const ra::Status& status)
{
    s_raNote.clear();
    // Repeated in every frame drawn while logged in, so a password typed before a login by another
    // route is wiped as well.
    wipeSecret(s_raPassword);
    char account[192];
    std::snprintf(account, sizeof account, "%s  (%u points)", status.user.c_str(), status.points);
    const std::string help = site("The", "account unlocks go to (softcore points).");
    const bool focused = rowBegin("Account", help.c_str());
    valueText(account, focused ? kLit : kText);

    // Taken before buttonRow runs, for the comparison with the selected row below.
    const int index = s_row;
    const bool activated = buttonRow("Log out", s_confirmLogout ? "PRESS AGAIN: LOG OUT" : "LOG OUT",
                                     "Forget this account's login on this computer.",
                                     s_confirmLogout ? kAccent : kText);
    // Moving to another row cancels the confirmation, so the two presses must come without leaving
    // the button.
    if (s_rowSel[s_section] != index)
        s_confirmLogout = false;
    if (!activated)
        return;
    // The first press only arms the button and changes its label from the next frame on; the
    // second one logs out.
    if (s_confirmLogout) {
        s_confirmLogout = false;
        s_links.logout();
        return;
    }
    s_confirmLogout = true;
}

void signInRows(settings::Settings& st, const ra::Status& status)
{
    // The saved name is copied in once. Doing it in each frame would overwrite what the user is
    // typing.
    if (!s_raUserInit) {
        s_raUserInit = true;
        s_raUser = st.ra_user;
    }
    const bool running = s_links.webLoginRunning();
    const std::string browserHelp =
        running ? "Waiting for you to sign in on the page Quellbrook Recomp opened in your browser (it stays open for "
                  "10 minutes). This button opens it again."
                : site("Opens a sign-in page in your web browser: your password manager or browser can fill in your",
                       "name and password there, and save them for next time. The page comes from Quellbrook Recomp "
                       "on this computer; it keeps only the login token. (On a Steam Deck in Game Mode, type them "
                       "below instead.)");
    if (buttonRow("Log in in your browser", running ? "OPEN THE PAGE AGAIN" : "OPEN BROWSER", browserHelp.c_str(),
                  kAccent)) {
        std::string url;
        std::string error;
        // On success url is used, on failure error becomes the note.
        if (s_links.webLoginStart(url, error)) {
            // Achievements are switched on before the page opens, both in the settings and in the
            // service. If they are already on, neither is touched.
            if (!st.achievements) {
                st.achievements = true;
                s_links.setEnabled(true);
                s_changed = true;
            }
            if (s_links.openUrl(url))
                logf("menu", "opened %s", url.c_str());
            else
                logf("menu", "cannot open %s: %s", url.c_str(), SDL_GetError());
            s_raNote = "Sign in on the page in your browser.";
        } else {
            s_raNote = error;
        }
    }
    const std::string userHelp = site("Your", "user name.");
    textRow("Username", s_raUser, false, userHelp.c_str());
    textRow("Password", passwordField(), true,
            "Only sent to log in: Quellbrook Recomp keeps the login token the server answers with, never the "
            "password.");
    const std::string loginHelp = site("Log in to", "with the name and password above.");
    // The busy test comes after buttonRow so that the row is still drawn during a login, while a
    // press on it is ignored.
    if (buttonRow("Log in", status.busy ? "LOGGING IN..." : "LOG IN", loginHelp.c_str(), kText) && !status.busy) {
        if (!s_raUser.empty() && !s_raPassword.empty()) {
            switchOn(st);
            s_raNote.clear();
            s_links.login(s_raUser, s_raPassword);
            // Wiped as soon as login returns, so login must have taken what it needs from the
            // string by then.
            wipeSecret(s_raPassword);
        } else {
            s_raNote = "Type your user name and password first.";
        }
    }
    // -1 means not asked yet. The answer is kept as 1 or 0, so the check does not run again in
    // each frame.
    if (s_raDolphin == -1)
        s_raDolphin = s_links.dolphinLoginAvailable() ? 1 : 0;
    if (s_raDolphin == 1 &&
        buttonRow("Dolphin's login", "IMPORT",
                  "Dolphin is logged in to RetroAchievements on this computer: use the same account (its login "
                  "token from RetroAchievements.ini).",
                  kText)) {
        s_links.importDolphinLogin(s_raNote);
        // The import saved the settings itself.
        s_changed = false;
    }
}

void achievementList()
{
    // Static, so the string outlives the call and its storage is reused from row to row.
    static std::string help;
    const float s = s_ui;
    const float saved = s_valueX;
    const float widest = ImGui::CalcTextSize("UNLOCKED  -  100 POINTS").x;
    // Moves the value column right to give titles more room, but never left of its usual place.
    // With the content's right edge at 1000, a frame height of 40, a widest value of 300 and scale
    // 1, it lands at 636.
    s_valueX = std::max(s_valueX, ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x -
                                      (ImGui::GetFrameHeight() + widest + 24 * s));
    for (const ra::Achievement& a : s_links.achievements()) {
        // The space for the title: from its start 20 units in to 14 units before the value column.
        // A title wider than that is repeated in full in the help text.
        const float room = s_valueX - (20 * s + ImGui::GetCursorPosX()) - 14 * s;
        help = room > 0 && ImGui::CalcTextSize(a.title.c_str()).x > room ? a.title + ": " + a.description
                                                                          : a.description;
        // Keyed by the achievement's id, since two titles could be equal and would then clash as
        // ImGui ids.
        ImGui::PushID(int(a.id));
        const bool focused = rowBegin(a.title.c_str(), help.c_str());
        const float h = ImGui::GetFrameHeight();
        const ImVec2 at = ImGui::GetCursorScreenPos();
        if (const u64 texture = s_links.image(a.badge))
            ImGui::GetWindowDrawList()->AddImage(ImTextureID(texture), at, ImVec2(at.x + h, at.y + h), ImVec2(0, 0),
                                                 ImVec2(1, 1), a.unlocked ? rgba(255, 255, 255) : rgba(150, 150, 150, 200));
        // Drawing into the window's list does not move ImGui's cursor, so this reserves the
        // badge's square. It is there without an image too, which keeps the values aligned.
        ImGui::Dummy(ImVec2(h, h));
        ImGui::SameLine();
        char value[192];
        // Unlocked wins over progress, so a finished achievement no longer shows its counter.
        if (a.unlocked)
            std::snprintf(value, sizeof value, "UNLOCKED  -  %u POINTS", a.points);
        else if (!a.progress.empty())
            std::snprintf(value, sizeof value, "%s  -  %u POINTS", a.progress.c_str(), a.points);
        else
            std::snprintf(value, sizeof value, "%u POINTS", a.points);
        valueText(value, a.unlocked ? kLit : focused ? kText : kDim);
        ImGui::PopID();
    }
    // Other rows share the value column, so it has to be put back before returning.
    s_valueX = saved;
}

}  // namespace

AchievementLinks& achievementLinks()
{
    return s_links;
}

void wipeSecret(std::string& secret)
{
    // Volatile makes the writes count as observable. Otherwise the compiler could drop them,
    // because the text is cleared right afterwards.
    volatile char* bytes = secret.data();
    // Uses the capacity rather than the size, so the remains of a longer earlier value past the
    // current end are overwritten too.
    const size_t room = secret.capacity();
    for (size_t i = 0; i < room; ++i)
        bytes[i] = 0;
    secret.clear();
}

void achievementsPageReset()
{
    s_links = makeDefaults();
    s_raUser.clear();
    wipeSecret(s_raPassword);
    s_raNote.clear();
    // Makes the next sign-in view copy the user name from the settings again.
    s_raUserInit = false;
}

std::string& achievementsUser()
{
    return s_raUser;
}

const std::string& achievementsPassword()
{
    return s_raPassword;
}

const std::string& achievementsNote()
{
    return s_raNote;
}

void pageAchievements(settings::Settings& st)
{
    heading("RETROACHIEVEMENTS");
    const std::string onHelp = site("Earn achievements from",
                                    "as you play, with your account there. Softcore: save states, cheats and the "
                                    "options stay allowed (hardcore is not offered).");
    if (toggleRow("Achievements", st.achievements, onHelp.c_str())) {
        s_changed = true;
        // Passes on the value toggleRow has just changed, so the service follows the switch in the
        // same frame.
        s_links.setEnabled(st.achievements);
    }
    // One snapshot, taken after the switch above, serves the whole page. A login or logout
    // triggered further down therefore shows in the next frame at the earliest.
    const ra::Status status = s_links.status();
    if (status.loggedIn)
        loggedInRows(status);
    else
        signInRows(st, status);

    if (toggleRow("Notifications", st.ra_notifications, "Pop-ups for unlocks, leaderboards and the game's start."))
        s_changed = true;
    if (toggleRow("Encore mode", st.ra_encore,
                  "Achievements you already have can trigger (and pop up) again. Takes effect when the game's "
                  "achievements load: at the next start or login."))
        s_changed = true;

    // The page's own note takes precedence over the service's message, which shows again once the
    // note is cleared.
    const std::string& text = s_raNote.empty() ? status.message : s_raNote;
    if (!text.empty()) {
        const bool focused = rowBegin("Status", text.c_str());
        valueText(text.c_str(), focused ? kLit : kAccent);
    }

    heading("THIS GAME");
    // The setting is tested first, so while it is off the page says so even if a game is still
    // loaded.
    if (!st.achievements) {
        const bool focused = rowBegin("Achievements", "Switch achievements on above.");
        valueText("Off", focused ? kLit : kDim);
    } else if (status.gameLoaded) {
        char progress[128];
        std::snprintf(progress, sizeof progress, "%u of %u unlocked, %u of %u points", status.achievementsUnlocked,
                      status.achievementsTotal, status.pointsUnlocked, status.pointsTotal);
        const bool focused = rowBegin("Progress", status.game.c_str());
        valueText(progress, focused ? kLit : kText);
        achievementList();
    } else {
        const bool focused = rowBegin("Achievements", nullptr);
        // A plain dash means logged in and idle, but with no game loaded.
        valueText(status.busy ? "Loading..." : status.loggedIn ? "-" : "Log in to see them", focused ? kLit : kDim);
    }
}

}  // namespace rt::gfx
