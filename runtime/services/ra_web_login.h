// The achievements sign-in page in the user's web browser: a small HTTP
// server on 127.0.0.1 with a thread of its own, which answers only requests
// that carry its random key, name the loopback host and, for the login, come
// from the page's own origin. The user name and password it takes reach the
// main thread, which logs in with them.
#pragma once

#include <string>

namespace rt::ra {

// True with the page's address in url (the same while the page is open),
// false with a message for the user in error.
bool webLoginStart(std::string& url, std::string& error);
bool webLoginRunning();
// Closes the page and waits for its thread.
void webLoginStop();
// Main thread, every frame: hands a login from the page to the client.
void webLoginPoll();
// The outcome of every login, for the page to show.
void webLoginResult(bool ok, const std::string& text);

}  // namespace rt::ra
