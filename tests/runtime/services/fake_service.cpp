/*
 * Answers the achievements client's HTTP calls with JSON built from a handful of public fields,
 * and supplies the helpers that drive the client against it. The handler which the Service
 * constructor gives to the loopback server picks an answer by the form field "r" and reads the
 * fields when the request comes in, so a value set before a call shapes its reply. The server
 * keeps the requests, and calls() and call() search that record afterwards. writeDisc() and
 * referenceHash() yield a disc image and its hash, which gameid compares with Service::hash, while
 * pump() runs client frames until a condition holds.
 */
#include "tests/runtime/services/fake_service.h"

#include <rc_consoles.h>
#include <rc_hash.h>

#include <chrono>
#include <thread>

#include "runtime/services/achievements.h"
#include "tests/disc/fixtures/disc_builder.h"

namespace fake {
namespace {

// Puts a backslash before quotes and backslashes: a"b becomes "a\"b", outer quotes included. Other
// characters, newline aside, pass through as they are.
std::string quoted(const std::string& s)
{
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\')
            out += '\\';
        // JSON allows no raw line break inside a string. The continue keeps the break itself from
        // being appended after its escape.
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out + "\"";
}

std::string failure(const std::string& error, const std::string& code)
{
    return "{\"Success\":false,\"Error\":" + quoted(error) + ",\"Code\":" + quoted(code) + "}";
}

// Whatever Game does not hold, such as dates, author and rarity, is a fixed value, and the
// leaderboard list stays empty.
std::string patchData(const Game& g)
{
    std::string list;
    for (const Achievement& a : g.achievements) {
        // The comma goes before each entry but the first, so a game without achievements still
        // gives a valid "[]".
        if (!list.empty())
            list += ",";
        list += "{\"ID\":" + std::to_string(a.id) + ",\"Title\":" + quoted(a.title) +
                ",\"Description\":" + quoted(a.description) + ",\"Flags\":3,\"Points\":" + std::to_string(a.points) +
                ",\"MemAddr\":" + quoted(a.memAddr) + ",\"Author\":\"qx\",\"BadgeName\":" + quoted(a.badge) +
                ",\"Created\":1700000000,\"Modified\":1700000000,\"Type\":\"\",\"Rarity\":50.0,"
                "\"RarityHardcore\":25.0}";
    }
    return "{\"Success\":true,\"PatchData\":{\"ID\":" + std::to_string(g.id) + ",\"Title\":" + quoted(g.title) +
           ",\"ConsoleID\":16,\"ImageIcon\":" + quoted("/Images/" + g.icon + ".png") +
           ",\"ImageIconURL\":" + quoted("") + ",\"RichPresencePatch\":" + quoted(g.richPresence) +
           ",\"Achievements\":[" + list + "],\"Leaderboards\":[]}}";
}

}  // namespace

// The handler captures this, so a Service must stay at its address while the server runs. The
// server is the last member: it is built after the fields the handler reads and destroyed before
// them.
Service::Service()
    : server([this](const loopback::Request& r) {
          using loopback::reply;
          const std::string call = r.form("r");
          if (call == "login2") {
              // A set loginError wins over the credentials: even the right password is refused
              // with that code.
              if (!loginError.empty())
                  return reply(401, failure("The login was refused", loginError));
              // The password or the token will do, but the user name has to match in both cases.
              const bool known = r.form("u") == user && (r.form("p") == password || r.form("t") == token);
              if (!known)
                  return reply(401, failure("Invalid User/Password combination. Please try again",
                                            "invalid_credentials"));
              return reply(200, "{\"Success\":true,\"User\":" + quoted(user) + ",\"DisplayName\":" +
                                    quoted(displayName) + ",\"Token\":" + quoted(token) +
                                    ",\"Score\":0,\"SoftcoreScore\":" + std::to_string(softcore) + ",\"Messages\":0}");
          }
          if (call == "gameid") {
              // An unknown hash is no failure: the reply is still a success, with game id 0.
              const u32 id = r.form("m") == hash ? game.id : 0;
              return reply(200, "{\"Success\":true,\"GameID\":" + std::to_string(id) + "}");
          }
          if (call == "patch")
              return reply(200, patchData(game));
          if (call == "startsession") {
              std::string unlocks;
              // The std::string in the middle makes this a string concatenation; two character
              // pointers could not be added.
              for (u32 id : game.unlocked)
                  unlocks += (unlocks.empty() ? "" : ",") + std::string("{\"ID\":") + std::to_string(id) +
                             ",\"When\":1700000000}";
              return reply(200, "{\"Success\":true,\"Unlocks\":[" + unlocks +
                                    "],\"HardcoreUnlocks\":[],\"ServerNow\":1700000100}");
          }
          // Adds a fixed 5, the points of achievement 101 in smallGame(): 250 is reported as 255.
          // The field softcore itself does not change.
          if (call == "awardachievement")
              return reply(200, "{\"Success\":true,\"Score\":0,\"SoftcoreScore\":" + std::to_string(softcore + 5) +
                                    ",\"AchievementID\":" + r.form("a") + ",\"AchievementsRemaining\":0}");
          if (call == "ping")
              return reply(200, "{\"Success\":true}");
          return reply(404, "");
      })
{
}

std::vector<std::string> Service::calls() const
{
    std::vector<std::string> out;
    for (const loopback::Request& r : server.requests())
        out.push_back(r.form("r"));
    return out;
}

// Returns a copy. If no request matches, the result is a default Request rather than an error.
loopback::Request Service::call(const std::string& r) const
{
    for (const loopback::Request& request : server.requests())
        if (request.form("r") == r)
            return request;
    return {};
}

Game smallGame()
{
    Game g;
    g.achievements = {
        {101, "First Steps", "Raise the flag at 0x20", 5, "0xH000020=1", "00101"},
        {102, "Old Hand", "Unlocked before", 10, "0xH000021=1", "00102"},
    };
    // Achievement 102 is thus reported by startsession as unlocked, while 101 is still to be
    // earned.
    g.unlocked = {102};
    return g;
}

}  // namespace fake

namespace ra_test {

// done() is asked before the clock, so a condition that already holds runs no frame, and one met
// by the last frame still counts.
bool pump(const std::function<bool()>& done)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        rt::ra::frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

std::string writeDisc(const std::string& dir, const std::string& name)
{
    // The text section ends at 0x80003100 + 0x2000 = 0x80005100, well below the data at
    // 0x80010000.
    fixtures::DiscPlan plan;
    plan.text.push_back({0x80003100, fixtures::pattern(0x2000, 7)});
    plan.data.push_back({0x80010000, fixtures::pattern(0x800, 9)});
    plan.files.push_back({"shared/vtro.rel", fixtures::pattern(0x1000, 3)});
    const fixtures::Disc disc = fixtures::buildDisc(plan);
    const std::string path = dir + "/" + name;
    fixtures::writeFile(path, disc.bytes);
    return path;
}

std::string referenceHash(const std::string& path)
{
    // Room for 32 hex digits and the closing NUL. A file that cannot be hashed gives an empty
    // string.
    char hash[33] = {};
    if (!rc_hash_generate_from_file(hash, RC_CONSOLE_GAMECUBE, path.c_str()))
        return {};
    return hash;
}

}  // namespace ra_test
