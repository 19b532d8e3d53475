// The Discord app's local socket and its frames.
#include "runtime/services/discord_ipc.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "runtime/log.h"

namespace rt::discord {
namespace {

// Where the app's packagings put the socket inside a base folder: the native
// app, the Flatpak of Discord and of Vesktop, the Snap, the Flatpak's own
// runtime folder, the Flatpak and the Snap of the Canary build.
constexpr const char* kSubfolders[] = {
    "",
    "app/com.discordapp.Discord/",
    "app/dev.vencord.Vesktop/",
    "snap.discord/",
    ".flatpak/com.discordapp.Discord/xdg-run/",
    "app/com.discordapp.DiscordCanary/",
    "snap.discord-canary/",
};

// One byte of sun_path is held back for the terminating zero.
constexpr size_t kMaxPath = sizeof(sockaddr_un::sun_path) - 1;
// A frame starts with two 32-bit little-endian words, the opcode and then the payload length,
// which does not count these 8 bytes.
constexpr size_t kHeader = 8;

u32 s_nonce = 0;
// Limits the message about another user's socket to one per process, as connect() may be tried
// again and again.
std::atomic<bool> s_toldForeign{false};

// Lowest byte first whatever the host's byte order: 258 becomes 02 01 00 00.
void putLe32(std::string& out, u32 v)
{
    for (int i = 0; i < 4; ++i)
        out += char(u8(v >> (8 * i)));
}

// The caller must have checked that four bytes exist at this offset. The cast to u8 stops a byte
// such as 0xFF from being sign-extended over the higher bits.
u32 getLe32(const std::string& in, size_t at)
{
    u32 v = 0;
    for (int i = 0; i < 4; ++i)
        v |= u32(u8(in[at + i])) << (8 * i);
    return v;
}

// Splits the time for timespec, whose nanoseconds must stay below one second: 1500 ms becomes 1 s
// and 500000000 ns.
void sleepMs(int ms)
{
    timespec left{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

}  // namespace

// Candidates in the order they are tried: the environment's folders first, /tmp last. Each base
// yields 7 subfolders times 10 digits, up to 70 paths, and a base named by two variables is listed
// twice.
std::vector<std::string> socketPaths()
{
    std::vector<std::string> bases;
    for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR", "TMP", "TEMP"}) {
        const char* value = std::getenv(name);
        // Skipping empty values also keeps base.back() below valid.
        if (value && *value)
            bases.push_back(value);
    }
    bases.push_back("/tmp");

    std::vector<std::string> paths;
    for (const std::string& base : bases) {
        const std::string folder = base.back() == '/' ? base : base + "/";
        for (const char* sub : kSubfolders)
            for (char digit = '0'; digit <= '9'; ++digit) {
                std::string path = folder + sub + "discord-ipc-" + digit;
                // A path too long for sun_path is dropped here; connect() relies on this when it
                // copies without a check of its own.
                if (path.size() <= kMaxPath)
                    paths.push_back(std::move(path));
            }
    }
    return paths;
}

// Anyone can create a socket under /tmp; a presence sent there would tell a
// stranger what this user is doing, so only a peer of this user is taken.
bool peerIsCurrentUser(int fd)
{
    // The kernel fills in these credentials, so the peer cannot claim another user. A failed or
    // short answer counts as a stranger.
    ucred peer{};
    socklen_t size = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer)
        return false;
    return peer.uid == geteuid();
}

// Drops the old connection and its buffered bytes first, then keeps the first socket that accepts
// and belongs to this user. False leaves the object closed.
bool Connection::connect()
{
    close();
    for (const std::string& path : socketPaths()) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        // Zeroed, so the copied path is already terminated.
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.data(), path.size());
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            continue;
        }
        if (!peerIsCurrentUser(fd)) {
            // exchange returns the earlier value, so just the first caller logs.
            if (!s_toldForeign.exchange(true))
                logf("discord", "%s belongs to another user: not used", path.c_str());
            ::close(fd);
            continue;
        }
        m_fd = fd;
        return true;
    }
    return false;
}

// Can be called repeatedly. The buffer goes with the socket, because half a frame from the old
// connection would misalign the frames of the next.
void Connection::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_buffer.clear();
}

// Header and payload go out as one byte run. A stream socket may take only part of it, so the loop
// continues from what was sent; on failure the connection is closed, since a partial frame cannot
// be resumed.
bool Connection::send(u32 opcode, const std::string& payload)
{
    std::string frame;
    frame.reserve(kHeader + payload.size());
    putLe32(frame, opcode);
    putLe32(frame, u32(payload.size()));
    frame += payload;
    for (size_t sent = 0; sent < frame.size();) {
        // MSG_NOSIGNAL turns a peer that has gone into an error return; otherwise SIGPIPE could
        // end the whole program.
        const ssize_t n = ::send(m_fd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
        if (n < 1) {
            close();
            return false;
        }
        sent += size_t(n);
    }
    return true;
}

// Gathers whatever arrives until the sleeps add up to the given time, then returns true even if
// nothing came. With 100 it sleeps five times 20 ms; with 0 it just drains what is waiting. Frames
// are then taken out with next().
bool Connection::read(int milliseconds)
{
    int waited = 0;
    for (;;) {
        pollfd p{m_fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, 0);
        if (ready < 0) {
            close();
            return false;
        }
        if (ready == 0) {
            if (waited >= milliseconds)
                return true;
            sleepMs(20);
            waited += 20;
            continue;
        }
        char chunk[4096];
        const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
        // 0 means that the app closed its end.
        if (n <= 0) {
            close();
            return false;
        }
        m_buffer.append(chunk, size_t(n));
    }
}

// Takes one whole frame off the buffer. False with the connection still open means more bytes are
// needed; the partial frame stays for a later read().
bool Connection::next(u32& opcode, std::string& payload)
{
    if (m_buffer.size() < kHeader)
        return false;
    opcode = getLe32(m_buffer, 0);
    const u32 length = getLe32(m_buffer, 4);
    // Checked before waiting for the payload, so a bad length cannot make the buffer grow without
    // limit.
    if (length > kMaxPayload) {
        close();
        return false;
    }
    if (m_buffer.size() < kHeader + length)
        return false;
    payload.assign(m_buffer, kHeader, length);
    m_buffer.erase(0, kHeader + length);
    return true;
}

// A text search, not a JSON parser: the first occurrence of the quoted name counts, at whatever
// depth. "evt":"READY" gives READY and "code":4000} gives 4000; a missing name gives an empty
// string.
std::string field(const std::string& message, const char* name)
{
    const std::string key = std::string("\"") + name + "\"";
    size_t at = message.find(key);
    if (at == std::string::npos)
        return {};
    at += key.size();
    while (at < message.size() && (message[at] == ':' || message[at] == ' '))
        ++at;
    if (at >= message.size())
        return {};
    if (message[at] == '"') {
        const size_t end = message.find('"', at + 1);
        if (end == std::string::npos)
            return {};
        return message.substr(at + 1, end - at - 1);
    }
    // Numbers, true and null have no quotes and end at the next comma or brace.
    const size_t end = message.find_first_of(",}", at);
    return message.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

std::string json(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') {
            out += "\\\"";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (u8(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", unsigned(u8(c)));
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// The activity must already be JSON, as it is inserted unescaped. An empty one leaves the key out,
// so that just the process id is sent.
std::string command(const std::string& activity)
{
    std::string out = "{\"cmd\":\"SET_ACTIVITY\",\"args\":{\"pid\":" + std::to_string(getpid());
    if (!activity.empty())
        out += ",\"activity\":" + activity;
    // Incremented before use, so the first command carries "1" and each later one a new number.
    out += "},\"nonce\":\"" + std::to_string(++s_nonce) + "\"}";
    return out;
}

std::string handshake(const std::string& applicationId)
{
    return "{\"v\":1,\"client_id\":" + json(applicationId) + "}";
}

}  // namespace rt::discord
