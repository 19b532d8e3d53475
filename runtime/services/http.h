// The program's one HTTP client: a blocking request on libcurl, which is
// opened at run time, so that a system without it still runs the game with
// the network features off. Called from worker threads only.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "runtime/types.h"

namespace rt::http {

struct Request {
    std::string url;          // scheme included; only http and https are fetched
    std::string body;         // empty: a GET; else a POST of exactly these bytes
    std::string contentType;  // empty: application/x-www-form-urlencoded
    std::string userAgent;
    std::vector<std::string> headers;  // whole lines, "Name: value", sent in order
    s32 timeout = 30;                  // seconds for the whole transfer; 0 or less: none
    FILE* file = nullptr;              // not owned; when set the body goes here
    // Called as body bytes arrive (received so far, announced size or 0);
    // false cancels the transfer.
    std::function<bool(u64 received, u64 total)> progress;
};

struct Response {
    bool ok = false;  // the transfer completed, whatever the HTTP status
    s32 status = 0;   // of the final response when ok
    std::string body;  // when no file was given; what arrived before a failure stays
};

// A body kept in memory larger than this ends the transfer as failed;
// downloads of large files pass a file.
constexpr u64 kMaxBodyInMemory = 64ull << 20;
// Redirects followed before the request counts as failed. Only a redirect to
// an HTTPS address is followed, or, from a loopback address, to another one.
constexpr int kMaxRedirects = 5;

Response fetch(const Request& request);

// An http or https URL whose host is this computer (localhost, 127.x.y.z, [::1]).
bool isLoopbackUrl(const std::string& url);

// The library file names tried at the first request, in order; for tests of
// a system without libcurl. Effective only before the first request.
void setLibraryNamesForTesting(std::vector<std::string> names);

}  // namespace rt::http
