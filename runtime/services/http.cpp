// The HTTP client on libcurl, opened with dlopen at the first request.
// Redirects are followed here rather than by the library, so that each new
// address is checked before anything is sent to it: a redirect may go to an
// HTTPS address, and from a loopback address to another loopback address;
// plain HTTP to the outside is never the target of one.
#include "runtime/services/http.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>

#include "runtime/log.h"
#include "runtime/user_dir.h"

namespace rt::http {
namespace {

// The entry points used here, typed from curl's own header by decltype but filled in at run time,
// so no curl symbol is linked. A table with available false must not be called through: fetch
// checks that flag before anything else, and some of the pointers may still be null.
struct CurlApi {
    void* library = nullptr;
    decltype(&::curl_easy_init) easy_init = nullptr;
    decltype(&::curl_easy_setopt) easy_setopt = nullptr;
    decltype(&::curl_easy_perform) easy_perform = nullptr;
    decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&::curl_slist_append) slist_append = nullptr;
    decltype(&::curl_slist_free_all) slist_free_all = nullptr;
    decltype(&::curl_global_init) global_init = nullptr;
    bool available = false;
};

std::vector<std::string> s_libraryNames = {"libcurl.so.4", "libcurl-gnutls.so.4", "libcurl.so",
                                           "/usr/lib/libcurl.4.dylib"};

template <class F>
bool lookUp(void* library, const char* name, F& out)
{
    out = reinterpret_cast<F>(dlsym(library, name));
    return out != nullptr;
}

CurlApi makeApi()
{
    CurlApi api;
    for (const std::string& name : s_libraryNames) {
        api.library = dlopen(name.c_str(), RTLD_NOW);
        if (api.library)
            break;
    }
    if (!api.library) {
        logf("http", "libcurl not found: no internet requests (RetroAchievements, updates)");
        return api;
    }
    // The single & keeps evaluating after a failure, unlike &&, so each pointer is looked up and
    // the result is true only when none is missing. A library that lacks even one function leaves
    // the table unavailable.
    const bool all = lookUp(api.library, "curl_easy_init", api.easy_init) &
                     lookUp(api.library, "curl_easy_setopt", api.easy_setopt) &
                     lookUp(api.library, "curl_easy_perform", api.easy_perform) &
                     lookUp(api.library, "curl_easy_getinfo", api.easy_getinfo) &
                     lookUp(api.library, "curl_easy_cleanup", api.easy_cleanup) &
                     lookUp(api.library, "curl_slist_append", api.slist_append) &
                     lookUp(api.library, "curl_slist_free_all", api.slist_free_all) &
                     lookUp(api.library, "curl_global_init", api.global_init);
    if (!all)
        return api;
    api.available = true;
    api.global_init(CURL_GLOBAL_ALL);
    return api;
}

// Several workers may arrive together: the first one loads the library while the others wait in
// call_once, and afterwards the table is only read. A failed load is kept too, so later requests
// fail without trying again.
const CurlApi& curl()
{
    static std::once_flag s_once;
    static CurlApi s_api;
    std::call_once(s_once, [] { s_api = makeApi(); });
    return s_api;
}

// --- Addresses -------------------------------------------------------------

struct Address {
    std::string scheme;  // lower case
    std::string host;    // lower case; "[::1]" keeps its brackets
};

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// The scheme and host of an absolute URL; false for anything this client
// does not understand, which it then does not fetch.
bool parseAddress(const std::string& url, Address& out)
{
    const size_t colon = url.find("://");
    if (colon == std::string::npos || colon == 0)
        return false;
    out.scheme.clear();
    for (size_t i = 0; i < colon; ++i)
        out.scheme += lower(url[i]);
    const size_t start = colon + 3;
    // The authority ends at the first slash, question mark or hash, or at the end of the text:
    // npos is the largest size_t, so min turns it into the length. An authority "Example.com:8080"
    // gives the host "example.com"; the port is not kept.
    const size_t end = std::min(url.find_first_of("/?#", start), url.size());
    std::string authority = url.substr(start, end - start);
    // Characters outside this set, such as a space or a backslash, end the parse. Another parser
    // could split such an address at a different place, and the host checked here would then not
    // be the one connected to.
    for (char c : authority) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!plain && !std::strchr(".-_~%:@[]!$&'()*+,;=", c))
            return false;
    }
    const size_t at = authority.rfind('@');
    if (at != std::string::npos)
        authority.erase(0, at + 1);
    size_t hostEnd;
    if (!authority.empty() && authority[0] == '[') {
        hostEnd = authority.find(']');
        if (hostEnd == std::string::npos)
            return false;
        ++hostEnd;
    } else {
        hostEnd = std::min(authority.find(':'), authority.size());
    }
    out.host.clear();
    for (size_t i = 0; i < hostEnd; ++i)
        out.host += lower(authority[i]);
    return !out.host.empty() && (out.scheme == "http" || out.scheme == "https");
}

bool isLoopback(const Address& a)
{
    if (a.host == "localhost" || a.host == "[::1]")
        return true;
    if (a.host.rfind("127.", 0) != 0)
        return false;
    return a.host.find_first_not_of("0123456789.") == std::string::npos;
}

// An automated run sends nothing beyond this computer.
bool automated()
{
    static const bool s_automated = rt::mods::automatedRun();
    return s_automated;
}

bool mayFetch(const std::string& url, Address& address)
{
    if (!parseAddress(url, address))
        return false;
    if (automated() && !isLoopback(address)) {
        static std::atomic<bool> s_logged{false};
        if (!s_logged.exchange(true))
            logf("http", "automated run: no requests leave this computer");
        return false;
    }
    return true;
}

// HTTPS is accepted from anywhere. A plain HTTP target needs loopback on both sides, so a loopback
// server may send the client to another local port but not out over HTTP, and an outside server
// cannot send it to a plain HTTP address on this computer.
bool mayRedirect(const Address& from, const Address& to)
{
    if (to.scheme == "https")
        return true;
    return isLoopback(from) && isLoopback(to);
}

bool isRedirect(long status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// --- One transfer ----------------------------------------------------------

struct TransferContext {
    const Request& request;
    Response& response;
    u64 received = 0;
    u64 total = 0;
    bool cancelled = false;
    // The response being received: its status line's code and whether it
    // names a Location; the body of a redirect to be followed is dropped.
    long lineStatus = 0;
    bool hasLocation = false;
};

// A redirect status without a Location cannot be followed, so its body belongs to the final answer
// and is kept.
bool dropsBody(const TransferContext& t) { return isRedirect(t.lineStatus) && t.hasLocation; }

// libcurl takes a return value other than the block's size as an error and ends the transfer, so 0
// is the way to stop for a failed write, a full buffer or a cancel. Dropped redirect bodies report
// n, as if stored, and do not count as received.
size_t curlWrite(char* data, size_t size, size_t count, void* context)
{
    auto& t = *static_cast<TransferContext*>(context);
    const size_t n = size * count;
    if (dropsBody(t))
        return n;
    if (t.request.file) {
        if (std::fwrite(data, 1, n, t.request.file) < n)
            return 0;
    } else {
        if (t.response.body.size() + n > kMaxBodyInMemory)
            return 0;
        t.response.body.append(data, n);
    }
    t.received += n;
    if (t.request.progress && !t.request.progress(t.received, t.total)) {
        t.cancelled = true;
        return 0;
    }
    return n;
}

size_t curlHeader(char* data, size_t size, size_t count, void* context)
{
    auto& t = *static_cast<TransferContext*>(context);
    const size_t n = size * count;
    const std::string_view line(data, n);
    // A status line begins a new response, and one transfer can bring several, such as 100
    // Continue before the real answer. What an earlier one set is cleared; "HTTP/1.1 302 Found"
    // gives 302.
    if (line.rfind("HTTP/", 0) == 0) {
        const size_t space = line.find(' ');
        t.lineStatus = space == std::string_view::npos ? 0 : std::strtol(data + space + 1, nullptr, 10);
        t.hasLocation = false;
        t.total = 0;
        return n;
    }
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos)
        return n;
    std::string name(line.substr(0, colon));
    std::transform(name.begin(), name.end(), name.begin(), lower);
    if (name == "location") {
        t.hasLocation = true;
    } else if (name == "content-length") {
        // The announced size, known before the first block of the body.
        const std::string value(line.substr(colon + 1));
        const long long size = std::strtoll(value.c_str(), nullptr, 10);
        if (size > 0)
            t.total = u64(size);
    }
    return n;
}

int curlProgress(void* context, curl_off_t downloadTotal, curl_off_t, curl_off_t, curl_off_t)
{
    auto& t = *static_cast<TransferContext*>(context);
    if (downloadTotal > 0)
        t.total = u64(downloadTotal);
    return t.cancelled;
}

struct Hop {
    bool performed = false;  // the library reported success
    long status = 0;
    std::string redirect;  // the absolute address a redirect names
};

Hop performHop(const CurlApi& api, TransferContext& t, const std::string& url, bool post, long timeoutMs)
{
    Hop hop;
    CURL* handle = api.easy_init();
    if (!handle)
        return hop;
    const Request& r = t.request;
    api.easy_setopt(handle, CURLOPT_URL, url.c_str());
    api.easy_setopt(handle, CURLOPT_USERAGENT, r.userAgent.c_str());
    api.easy_setopt(handle, CURLOPT_WRITEFUNCTION, curlWrite);
    api.easy_setopt(handle, CURLOPT_WRITEDATA, &t);
    api.easy_setopt(handle, CURLOPT_HEADERFUNCTION, curlHeader);
    api.easy_setopt(handle, CURLOPT_HEADERDATA, &t);
    api.easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    api.easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, curlProgress);
    api.easy_setopt(handle, CURLOPT_XFERINFODATA, &t);
    api.easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    api.easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    api.easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, 10L);
    if (timeoutMs > 0)
        api.easy_setopt(handle, CURLOPT_TIMEOUT_MS, timeoutMs);
    // Less than 1 byte per second for 30 seconds ends the transfer, which also covers requests
    // with timeout 0 that have no deadline.
    api.easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    api.easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, 30L);

    curl_slist* headers = nullptr;
    if (post) {
        const std::string type =
            "Content-Type: " + (r.contentType.empty() ? std::string("application/x-www-form-urlencoded") : r.contentType);
        headers = api.slist_append(headers, type.c_str());
        api.easy_setopt(handle, CURLOPT_POST, 1L);
        // libcurl keeps this pointer and does not copy the bytes, so the request's body must stay
        // alive and unchanged until easy_perform returns. The explicit size lets the body contain
        // zero bytes.
        api.easy_setopt(handle, CURLOPT_POSTFIELDS, r.body.data());
        api.easy_setopt(handle, CURLOPT_POSTFIELDSIZE, long(r.body.size()));
    }
    for (const std::string& line : r.headers)
        headers = api.slist_append(headers, line.c_str());
    if (headers)
        api.easy_setopt(handle, CURLOPT_HTTPHEADER, headers);

    t.total = 0;
    t.lineStatus = 0;
    t.hasLocation = false;
    hop.performed = api.easy_perform(handle) == CURLE_OK;
    if (hop.performed) {
        api.easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &hop.status);
        char* target = nullptr;
        // The library resolves a relative Location against the current URL. The text belongs to
        // the handle, so it is copied before easy_cleanup frees it.
        if (isRedirect(hop.status) && api.easy_getinfo(handle, CURLINFO_REDIRECT_URL, &target) == CURLE_OK &&
            target)
            hop.redirect = target;
    }
    api.slist_free_all(headers);
    api.easy_cleanup(handle);
    return hop;
}

}  // namespace

bool isLoopbackUrl(const std::string& url)
{
    Address address;
    return parseAddress(url, address) && isLoopback(address);
}

void setLibraryNamesForTesting(std::vector<std::string> names) { s_libraryNames = std::move(names); }

Response fetch(const Request& request)
{
    Response response;
    const CurlApi& api = curl();
    if (!api.available)
        return response;
    Address address;
    if (!mayFetch(request.url, address))
        return response;

    using Clock = std::chrono::steady_clock;
    // One deadline for the whole chain: with a timeout of 30 and a first hop of 12 seconds, the
    // second hop gets 18000 ms. A timeout of 0 or less leaves timeoutMs at 0, which sets no limit.
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(std::max(request.timeout, 0));
    TransferContext t{request, response};
    std::string url = request.url;
    bool post = !request.body.empty();
    for (int redirects = 0;; ++redirects) {
        long timeoutMs = 0;
        if (request.timeout > 0) {
            timeoutMs = long(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
            // Zero would mean no limit to performHop, so an expired deadline returns here with ok
            // still false.
            if (timeoutMs <= 0)
                return response;
        }
        const Hop hop = performHop(api, t, url, post, timeoutMs);
        if (!hop.performed)
            return response;
        if (hop.redirect.empty()) {
            response.ok = true;
            response.status = s32(hop.status);
            return response;
        }
        Address next;
        // With kMaxRedirects at 5, redirects counts 0 to 4 for the ones followed, and a sixth
        // redirect answer fails. The refusals here leave ok false and status 0.
        if (redirects == kMaxRedirects || !mayFetch(hop.redirect, next) || !mayRedirect(address, next))
            return response;
        // The answers that turn a POST into a GET, as browsers do; 307 and
        // 308 repeat the POST.
        if (hop.status == 301 || hop.status == 302 || hop.status == 303)
            post = false;
        url = hop.redirect;
        // The next target is judged against the hop just left, not the original URL: after a move
        // from loopback to an outside HTTPS host, a redirect back to plain HTTP loopback is
        // refused.
        address = next;
    }
}

}  // namespace rt::http
