// The browser sign-in page: typing a password with a controller is tedious
// and a password manager cannot fill the menu's text boxes, so the menu can
// open this page instead. The server listens on 127.0.0.1 only, answers one
// connection at a time and closes 8 seconds after a successful login or
// after 10 minutes. The password crosses to the main thread only through
// s_pass and is overwritten with zeros on every path that drops it.
#include "runtime/services/ra_web_login.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <thread>

#include "runtime/hex.h"
#include "runtime/input/settings.h"
#include "runtime/log.h"
#include "runtime/services/achievements.h"
#include "runtime/services/achievements_client.h"

namespace rt::ra {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPreferredPort = 47863;
// The sizes fit together so that the request buffer does not have to grow. The header loop can
// leave up to 16383 + 4096 = 20479 bytes; with at most 4095 body bytes still counted as
// incomplete, one more piece of 4096 makes 28670, within the 16384 + 4096 + 8192 = 28672 that
// handle reserves. Changing one of them means checking this sum again.
constexpr size_t kPiece = 4096;
constexpr size_t kMaxHeaders = 16384;
constexpr size_t kMaxBody = 4096;
constexpr size_t kMaxSend = 1 << 20;
constexpr auto kLifetime = std::chrono::seconds(600);
constexpr auto kAfterSuccess = std::chrono::seconds(8);

// The state moves from waiting to busy when a form is accepted, and to ok or failed when
// webLoginResult reports; after a failure a new form makes it busy again. The page learns it by
// name through stateName.
enum PageState { kWaiting = 0, kBusy = 1, kOk = 2, kFailed = 3 };

// Guards the login state that the server thread and the main thread share: s_state, s_text,
// s_pending, s_user, s_pass and s_okAt. s_secret and s_port are written only while no server
// thread runs, which is why the server and webLoginStart can read them without the lock.
std::mutex s_mu;
std::string s_secret;
int s_port = 0;
int s_state = kWaiting;
std::string s_text;
bool s_pending = false;
std::string s_user;
std::string s_pass;
Clock::time_point s_okAt;
std::atomic<bool> s_running{false};
std::atomic<bool> s_stop{false};
// Must be joined before it is assigned again and before the program ends, since std::thread calls
// std::terminate when a joinable one is overwritten or destroyed.
std::thread s_thread;

const char* stateName(int state)
{
    switch (state) {
    case kBusy: return "busy";
    case kOk: return "ok";
    case kFailed: return "failed";
    default: return "waiting";
    }
}

const char* reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 202: return "Accepted";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    default: return "Not Found";
    }
}

// The script asks for /status as soon as it loads, so a reloaded page picks up a login already
// under way, and it repeats every half second only while the state is busy. Messages are shown
// through textContent, so markup in them stays plain text. Request paths are built from the page's
// own address, which carries the key.
constexpr char kPage[] = R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Quellbrook Recomp - RetroAchievements sign-in</title>
<style>
:root { color-scheme: dark; }
body { margin: 0; min-height: 100vh; display: flex; align-items: center; justify-content: center;
       background: #101317; color: #e4e6ea; font: 16px/1.45 system-ui, sans-serif; }
.panel { width: min(360px, 90vw); padding: 28px; background: #1a1e25; border: 1px solid #2c323d; border-radius: 10px; }
h1 { margin: 0; font-size: 22px; letter-spacing: 4px; }
h2 { margin: 4px 0 18px; font-size: 13px; letter-spacing: 2px; color: #9aa3b2; font-weight: 600; }
label { display: block; margin: 14px 0 6px; font-size: 12px; letter-spacing: 2px; color: #9aa3b2; }
input { box-sizing: border-box; width: 100%; padding: 10px; border-radius: 6px; border: 1px solid #3a4150;
        background: #0e1013; color: #fff; font-size: 16px; }
button { margin-top: 20px; width: 100%; padding: 11px; border: 0; border-radius: 6px; background: #d9a441;
         color: #111; font-weight: 700; letter-spacing: 2px; font-size: 15px; cursor: pointer; }
button:disabled { opacity: .5; cursor: default; }
#m { min-height: 1.4em; margin-top: 16px; }
.error { color: #ff7070; }
.ok { color: #6fdc8c; }
small { display: block; margin-top: 18px; color: #7d8595; font-size: 12px; }
</style>
</head>
<body>
<div class="panel">
<h1>QUELLBROOK</h1>
<h2>RETROACHIEVEMENTS SIGN-IN</h2>
<form id="f">
<label for="u">USER NAME</label>
<input id="u" name="username" autocomplete="username" required autofocus>
<label for="p">PASSWORD</label>
<input id="p" name="password" type="password" autocomplete="current-password" required>
<button id="b" type="submit">LOG IN</button>
</form>
<div id="m"></div>
<small>Your password manager or browser can fill in and save this form: the page is always at this address on
this computer. Quellbrook Recomp sends your user name and password to RetroAchievements once and keeps only the
login token it gets back. This page comes from Quellbrook Recomp on your own computer and closes down after you
have signed in.</small>
</div>
<script>
const base = location.pathname.replace(/\/$/, '');
const form = document.getElementById('f'), button = document.getElementById('b'), line = document.getElementById('m');
function show(text, kind) { line.textContent = text; line.className = kind || ''; }
function lost() {
  button.disabled = false;
  show('Quellbrook Recomp is not answering. Is it still running? Open this page again from its ACHIEVEMENTS tab.', 'error');
}
function poll() {
  fetch(base + '/status', { cache: 'no-store' }).then(r => r.json()).then(s => {
    if (s.state === 'busy') { button.disabled = true; show('Signing in...'); setTimeout(poll, 500); }
    else if (s.state === 'ok') { form.hidden = true; show(s.message, 'ok'); }
    else { button.disabled = false; if (s.state === 'failed') show(s.message, 'error'); }
  }).catch(lost);
}
form.addEventListener('submit', e => {
  e.preventDefault();
  button.disabled = true;
  show('Signing in...');
  const body = new URLSearchParams({ username: document.getElementById('u').value,
                                     password: document.getElementById('p').value });
  fetch(base + '/login', { method: 'POST', headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
                           body: body.toString() })
    .then(r => r.json().then(s => { if (!r.ok) { button.disabled = false; show(s.message, 'error'); } else poll(); }))
    .catch(lost);
});
poll();
</script>
</body>
</html>
)html";

std::string lowerCase(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return out;
}

// Writes a whole answer, with its length and Connection: close, since each connection serves one
// request. If the browser goes away, the rest is dropped without a report to the caller.
void respond(int socket, int status, const char* contentType, const std::string& body)
{
    char head[640];
    const int n = std::snprintf(head, sizeof head,
                                "HTTP/1.1 %d %s\r\n"
                                "Content-Type: %s\r\n"
                                "Content-Length: %zu\r\n"
                                "Cache-Control: no-store\r\n"
                                "X-Frame-Options: DENY\r\n"
                                "Referrer-Policy: no-referrer\r\n"
                                "X-Content-Type-Options: nosniff\r\n"
                                "Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'; "
                                "script-src 'unsafe-inline'; connect-src 'self'; form-action 'self'; "
                                "frame-ancestors 'none'\r\n"
                                "Connection: close\r\n"
                                "\r\n",
                                status, reason(status), contentType, body.size());
    const std::string whole = std::string(head, size_t(std::min(n, int(sizeof head) - 1))) + body;
    for (size_t sent = 0; sent < whole.size();) {
        // send may take only part of the data, so the loop goes on from where it stopped.
        // MSG_NOSIGNAL turns a closed connection into an error return; otherwise SIGPIPE would by
        // default end the whole program.
        const ssize_t k = ::send(socket, whole.data() + sent, std::min(kMaxSend, whole.size() - sent), MSG_NOSIGNAL);
        if (k <= 0)
            return;
        sent += size_t(k);
    }
}

void respondText(int socket, int status, const char* text)
{
    respond(socket, status, "text/plain; charset=utf-8", text);
}

void respondJson(int socket, int status, const char* state, const std::string& message)
{
    std::string body = std::string("{\"state\":\"") + state + "\",\"message\":\"";
    // unsigned matters: as a signed char, a UTF-8 byte of 0x80 or above would be negative and fall
    // under the control character test.
    for (unsigned char c : message) {
        if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            body += escaped;
        } else {
            if (c == '"' || c == '\\')
                body += '\\';
            body += char(c);
        }
    }
    body += "\"}";
    respond(socket, status, "application/json; charset=utf-8", body);
}

// One field of a form body, decoded. The result is reserved at its full
// size up front, so no half-built copy of a password is left in freed memory.
std::string formValue(std::string_view body, std::string_view name)
{
    // Cuts one name=value pair off at each ampersand until the name matches. The first match wins,
    // a name without = has an empty value, and a missing name also gives an empty string, which
    // handleLogin treats the same way.
    while (true) {
        const size_t amp = body.find('&');
        const std::string_view part = body.substr(0, amp);
        const size_t eq = part.find('=');
        if (part.substr(0, eq) == name) {
            const std::string_view value = eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1);
            std::string out;
            out.reserve(value.size());
            for (size_t i = 0; i < value.size(); ++i) {
                // A % counts as an escape only with two hex digits after it, else it stays as
                // typed: "a%40b+c" becomes "a@b c", and "5%" stays "5%". Decoding does not
                // lengthen the text, so the reserved size is enough.
                if (value[i] == '%' && i + 2 < value.size() && hexDigit(value[i + 1]) >= 0 && hexDigit(value[i + 2]) >= 0) {
                    out += char(hexDigit(value[i + 1]) * 16 + hexDigit(value[i + 2]));
                    i += 2;
                } else {
                    out += value[i] == '+' ? ' ' : value[i];
                }
            }
            return out;
        }
        if (amp == std::string_view::npos)
            return {};
        body.remove_prefix(amp + 1);
    }
}

struct Headers {
    long long contentLength = 0;
    std::string origin;
    std::string host;
};

// block holds the header lines without the request line, and a line without a colon is skipped. Of
// a repeated header the last one counts. Origin and host are put in lower case so that handle and
// handleLogin can compare them directly.
Headers readHeaders(std::string_view block)
{
    Headers h;
    while (!block.empty()) {
        const size_t end = std::min(block.find("\r\n"), block.size());
        const std::string_view line = block.substr(0, end);
        block.remove_prefix(std::min(end + 2, block.size()));
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        const std::string name = lowerCase(line.substr(0, colon));
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ')
            value.remove_prefix(1);
        if (name == "content-length") {
            const long long n = std::strtoll(std::string(value).c_str(), nullptr, 10);
            h.contentLength = n < 0 ? 0 : n;
        } else if (name == "origin") {
            h.origin = lowerCase(value);
        } else if (name == "host") {
            h.host = lowerCase(value);
        }
    }
    return h;
}

// The login form. request holds the whole request received so far (with
// room reserved for the body), headerEnd the offset of its empty line.
void handleLogin(int socket, const std::string& method, const Headers& h, std::string& request, size_t headerEnd,
                 char (&piece)[kPiece])
{
    const std::string port = std::to_string(s_port);
    if (method != "POST") {
        respondText(socket, 405, "Method Not Allowed");
        return;
    }
    // Browsers name the site a POST comes from in Origin, so a form sent from another site is
    // refused. A client that sends no Origin passes this test, but it still needed the key in the
    // path to get here.
    if (!h.origin.empty() && h.origin != "http://127.0.0.1:" + port && h.origin != "http://localhost:" + port) {
        respondText(socket, 403, "Forbidden");
        return;
    }
    if (h.contentLength > static_cast<long long>(kMaxBody)) {
        respondJson(socket, 400, "failed", "That is too long for a user name and password.");
        return;
    }
    const size_t bodyAt = headerEnd + 4;
    while (request.size() - bodyAt < size_t(h.contentLength) && request.size() + kPiece <= request.capacity()) {
        const ssize_t n = ::recv(socket, piece, kPiece, 0);
        if (n <= 0)
            break;
        request.append(piece, size_t(n));
    }
    const std::string_view body = std::string_view(request).substr(bodyAt);
    std::string user = formValue(body, "username");
    std::string pass = formValue(body, "password");
    // The fields are copies of their own by now, so the raw request and the receive buffer can be
    // overwritten. body still points into request and must not be used below.
    detail::wipe(request);
    explicit_bzero(piece, sizeof piece);

    if (user.empty() || pass.empty()) {
        detail::wipe(pass);
        respondJson(socket, 400, "failed", "Type your user name and password.");
        return;
    }
    bool busy;
    {
        std::lock_guard lock(s_mu);
        // Both are tested because s_pending ends when the main thread picks the login up, while
        // its result is still to come. One login runs at a time, and a second form gets 409
        // without touching the first one's data.
        busy = s_pending || s_state == kBusy;
        if (!busy) {
            s_user = user;
            detail::wipe(s_pass);
            s_pass = pass;
            s_pending = true;
            s_state = kBusy;
            s_text = "Signing in...";
        }
    }
    detail::wipe(pass);
    if (busy)
        respondJson(socket, 409, "busy", "Signing in already...");
    else
        respondJson(socket, 202, "busy", "Signing in...");
}

void handle(int socket)
{
    timeval timeout{5, 0};
    setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

    // Reserved once and never grown past: a reallocation would leave a copy
    // of the password behind in freed memory.
    std::string request;
    request.reserve(kMaxHeaders + kMaxBody + 2 * kPiece);
    char piece[kPiece];
    size_t headerEnd;
    while ((headerEnd = request.find("\r\n\r\n")) == std::string::npos) {
        if (request.size() >= kMaxHeaders)
            return;
        const ssize_t n = ::recv(socket, piece, kPiece, 0);
        if (n <= 0)
            return;
        request.append(piece, size_t(n));
    }
    const size_t lineEnd = request.find("\r\n");
    const std::string_view line = std::string_view(request).substr(0, lineEnd);
    const size_t space1 = line.find(' ');
    const size_t space2 = space1 == std::string_view::npos ? space1 : line.find(' ', space1 + 1);
    if (space2 == std::string_view::npos) {
        detail::wipe(request);
        return;
    }
    const std::string method(line.substr(0, space1));
    const std::string target(line.substr(space1 + 1, space2 - space1 - 1));
    // The length keeps the line break of the last header and drops the empty line: with lineEnd 14
    // and headerEnd 40 the block runs from 16 up to 42. Without headers both offsets are equal and
    // the block is empty.
    const Headers h = readHeaders(std::string_view(request).substr(lineEnd + 2, headerEnd - lineEnd));

    const std::string port = std::to_string(s_port);
    const std::string root = "/" + s_secret;
    // The Host test comes before the path: a request made under another name that resolves to this
    // computer gets 403 whatever it asks for.
    if (h.host != "127.0.0.1:" + port && h.host != "localhost:" + port) {
        respondText(socket, 403, "Forbidden");
    } else if (target == root || target == root + "/") {
        if (method == "GET")
            respond(socket, 200, "text/html; charset=utf-8", kPage);
        else
            respondText(socket, 405, "Method Not Allowed");
    } else if (target == root + "/status") {
        int state;
        std::string text;
        {
            std::lock_guard lock(s_mu);
            state = s_state;
            text = s_text;
        }
        respondJson(socket, 200, stateName(state), text);
    } else if (target == root + "/login") {
        handleLogin(socket, method, h, request, headerEnd, piece);
    } else {
        respondText(socket, 404, "Not Found");
    }
    detail::wipe(request);
    explicit_bzero(piece, sizeof piece);
}

// Runs on s_thread and owns listenSocket from here on. Three things end the loop: s_stop, the
// lifetime, or the delay after a success. They are looked at between connections, not during one.
void serve(int listenSocket)
{
    const Clock::time_point start = Clock::now();
    while (!s_stop && Clock::now() - start <= kLifetime) {
        {
            std::lock_guard lock(s_mu);
            if (s_state == kOk && Clock::now() - s_okAt > kAfterSuccess)
                break;
        }
        // Waiting at most 250 ms instead of blocking in accept lets the loop notice s_stop and the
        // time limits when nobody connects.
        pollfd p{listenSocket, POLLIN, 0};
        if (::poll(&p, 1, 250) > 0 && (p.revents & POLLIN)) {
            const int connection = ::accept4(listenSocket, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection >= 0) {
                handle(connection);
                ::close(connection);
            }
        }
    }
    ::close(listenSocket);
    {
        std::lock_guard lock(s_mu);
        detail::wipe(s_pass);
        s_pending = false;
    }
    logf("ra", "browser sign-in page closed");
    // This comes last, since webLoginStart may then begin a new server; its join waits for this
    // thread to return first.
    s_running = false;
}

bool bindLoopback(int socket, int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(u16(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

std::string pageAddress(int port, const std::string& key)
{
    return "http://127.0.0.1:" + std::to_string(port) + "/" + key;
}

}  // namespace

bool webLoginStart(std::string& url, std::string& error)
{
    if (s_running) {
        url = pageAddress(s_port, s_secret);
        return true;
    }
    if (s_thread.joinable())
        s_thread.join();
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = "Could not open the sign-in page (no socket).";
        return false;
    }
    // The page keeps its address from one opening to the next (a password
    // manager files the login under it), also while the last one's
    // connections linger in TIME_WAIT.
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    bool bound = bindLoopback(fd, kPreferredPort);
    if (!bound) {
        logf("ra", "port %d is taken: the sign-in page gets another one", kPreferredPort);
        bound = bindLoopback(fd, 0);
    }
    sockaddr_in address{};
    socklen_t length = sizeof address;
    u32 random[4];
    if (!bound || ::listen(fd, 8) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        getrandom(random, sizeof random, 0) != ssize_t(sizeof random)) {
        ::close(fd);
        error = "Could not open the sign-in page (no free port on this computer).";
        return false;
    }
    const int port = ntohs(address.sin_port);
    char key[33];
    // Four 32-bit numbers of eight hex digits each make 32 characters, and the 33rd is the closing
    // zero.
    std::snprintf(key, sizeof key, "%08x%08x%08x%08x", random[0], random[1], random[2], random[3]);
    {
        std::lock_guard lock(s_mu);
        s_secret = key;
        s_port = port;
        s_state = kWaiting;
        s_text.clear();
        s_pending = false;
    }
    // Both flags are set before the thread starts: a leftover s_stop would end the new server at
    // once, and setting s_running later could overwrite the false that serve writes when it ends.
    s_stop = false;
    s_running = true;
    s_thread = std::thread(serve, fd);
    url = pageAddress(port, key);
    logf("ra", "browser sign-in page open on 127.0.0.1 port %d (for 10 minutes)", port);
    return true;
}

bool webLoginRunning() { return s_running; }

// Waits for the thread, so it can block for a poll interval or until the current connection is
// answered. A login still pending is dropped by serve on its way out. Without an open page the
// call has no lasting effect, because webLoginStart clears s_stop.
void webLoginStop()
{
    s_stop = true;
    if (s_thread.joinable())
        s_thread.join();
}

// The main thread's half of the sign-in, meant to be called again and again: it takes what
// handleLogin left and starts the login, whose outcome reaches the page through webLoginResult.
void webLoginPoll()
{
    static bool s_first = true;
    if (s_first) {
        s_first = false;
        if (envFlag("QX_RA_WEB_TEST") && (envFlag("QX_HEADLESS") || envFlag("QX_BACKGROUND"))) {
            std::string url, error;
            const bool ok = webLoginStart(url, error);
            logf("ra", "web login test: %s", ok ? url.c_str() : error.c_str());
        }
    }
    if (!s_running)
        return;
    std::string user, pass;
    {
        std::lock_guard lock(s_mu);
        if (!s_pending)
            return;
        s_pending = false;
        // The swap leaves the shared strings empty, and the login runs outside the lock:
        // webLoginResult takes the same mutex, so a result delivered from inside login would
        // otherwise deadlock.
        user.swap(s_user);
        pass.swap(s_pass);
    }
    settings::Settings& s = settings::get();
    if (!s.achievements) {
        s.achievements = true;
        settings::save();
        setEnabled(true);
    }
    logf("ra", "browser sign-in: logging in");
    login(user, pass);
    detail::wipe(pass);
}

// A success counts in every state, also for a login that was not started from the page. A failure
// counts only while the page waits for a result, so it cannot replace the waiting or ok state.
void webLoginResult(bool ok, const std::string& text)
{
    std::lock_guard lock(s_mu);
    if (ok) {
        s_state = kOk;
        s_text = text;
        // Starts the kAfterSuccess delay, after which serve closes the page; until then the
        // script, which asks every 500 ms while busy, can still fetch the ok state.
        s_okAt = Clock::now();
    } else if (s_state == kBusy) {
        s_state = kFailed;
        s_text = text;
    }
}

}  // namespace rt::ra
