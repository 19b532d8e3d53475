// A stand-in for the achievements service on the loopback interface: the
// calls rcheevos makes (login2, gameid, patch, startsession,
// awardachievement, ping) answered for one user and one small game of the
// test's own. The achievements client is pointed at it with QX_RA_HOST.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "runtime/types.h"
#include "tests/runtime/services/loopback.h"

namespace fake {

struct Achievement {
    u32 id;
    std::string title;
    std::string description;
    u32 points;
    std::string memAddr;  // the trigger, in rcheevos's condition syntax
    std::string badge;    // badge name
};

struct Game {
    u32 id = 4242;
    std::string title = "Vantorr: The Quellbrook";
    std::string icon = "004242";
    std::string richPresence;  // the script; empty: none
    std::vector<Achievement> achievements;
    std::vector<u32> unlocked;  // ids the user has unlocked before
};

struct Service {
    std::string user = "Tess";
    std::string displayName = "Tess R";
    std::string token = "tok-5e1f9a";
    std::string password = "correct horse";
    u32 softcore = 250;
    std::string hash;  // the disc the service knows
    Game game;
    // The error code a login gets ("invalid_credentials", "expired_token",
    // anything else for another failure); empty: logins are checked.
    std::string loginError;

    Service();
    std::string host() const { return server.url(""); }
    // The "r" of every call, in the order they came.
    std::vector<std::string> calls() const;
    // The first request of that call.
    loopback::Request call(const std::string& r) const;

    loopback::Server server;
};

// The game of most tests: two achievements, the second unlocked before.
Game smallGame();

}  // namespace fake

namespace ra_test {

// Runs the achievements client's frame until done() or ten seconds pass.
bool pump(const std::function<bool()>& done);
// A disc image of our own written into dir; its path.
std::string writeDisc(const std::string& dir, const std::string& name);
// The hash rcheevos gives the file with its own file reader.
std::string referenceHash(const std::string& path);

}  // namespace ra_test
