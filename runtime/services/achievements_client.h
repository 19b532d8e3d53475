// The achievements client's shared state and calls between its files (the
// client and sign-in, the game, the events, the requests): private to
// runtime/services and its tests. Main thread unless said otherwise.
#pragma once

#include <rc_client.h>

#include <atomic>
#include <string>

#include "runtime/types.h"

namespace rt::ra::detail {

// achievements.cpp: the one rcheevos client, never destroyed.
extern rc_client_t* s_client;
extern std::string s_userAgent;  // written once, before the first request
extern std::string s_message;    // for the menu; empty when all is well
extern bool s_busy;              // a login or a game load is in flight
extern bool s_loginStarted;      // a login started and has neither failed nor been signed out
void ensureClient();
// The value of key in an INI text; section headers are not looked at.
std::string iniValue(const std::string& text, const std::string& key);

// achievements_game.cpp
extern std::string s_discPath;
extern bool s_gameStarted;
extern std::atomic<bool> s_hashReady;  // written by the hash thread
void startHash();
void startGame();
u32 readMemory(u32 address, u8* buffer, u32 count, rc_client_t* client);

// achievements_events.cpp
void popup(const std::string& title, const std::string& text, const std::string& badge);
void onEvent(const rc_client_event_t* event, rc_client_t* client);
// The area of a rich-presence message: the text after the world-map sign
// up to the scales sign.
std::string areaOf(const std::string& message);

// achievements_requests.cpp: rcheevos's server-call hook, and the replies
// of the service run on the main thread.
void serverCall(const rc_api_request_t* request, rc_client_server_callback_t callback, void* data,
                rc_client_t* client);
void runReplies();

// Overwrites a string's bytes, its spare capacity included, then empties it:
// for passwords and tokens.
void wipe(std::string& secret);

}  // namespace rt::ra::detail
