// The Discord desktop app's local socket: finding and connecting it, the
// frames both sides send, and the few JSON texts the presence reads and
// writes. Used from one thread at a time; nothing here locks.
#pragma once

#include <string>
#include <vector>

#include "runtime/types.h"

namespace rt::discord {

// A frame is the opcode and the payload's length, each 4 bytes little-endian,
// then the payload (UTF-8 JSON).
enum Opcode : u32 { kHandshake = 0, kFrame = 1, kClose = 2, kPing = 3, kPong = 4 };

// A longer announced payload ends the connection.
constexpr u32 kMaxPayload = 0x100000;

class Connection {
public:
    Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() { close(); }

    // The first socket of socketPaths() that takes the connection and whose
    // peer runs as this user.
    bool connect();
    // One whole frame; false when the connection broke (it is then closed).
    bool send(u32 opcode, const std::string& payload);
    // Moves what has arrived into the buffer until the socket has been quiet
    // for the given time (0: only what is waiting); false when the connection
    // broke (it is then closed).
    bool read(int milliseconds);
    // Takes the first whole frame out of the buffer; false when there is none
    // yet, or when it announces more than kMaxPayload (which closes).
    bool next(u32& opcode, std::string& payload);
    void close();
    bool connected() const { return m_fd >= 0; }

private:
    int m_fd = -1;
    std::string m_buffer;
};

// Every path connect() tries, in order: each base folder (XDG_RUNTIME_DIR,
// TMPDIR, TMP, TEMP when set, then /tmp), each sub-folder where the app's
// packagings put it, each digit 0-9; paths too long for a socket address left out.
std::vector<std::string> socketPaths();

// Whether the process listening on the other end of fd runs as this user.
bool peerIsCurrentUser(int fd);

// The value of the member `name` of a flat JSON message, by text search:
// a string without its quotes (escapes kept), else the text up to "," or "}".
std::string field(const std::string& message, const char* name);
// text as a JSON string literal, quotes included.
std::string json(const std::string& text);
// The set-activity command carrying `activity` (a JSON object), or clearing
// the activity when it is empty. Each command takes the next nonce.
std::string command(const std::string& activity);
// The first message of a connection.
std::string handshake(const std::string& applicationId);

}  // namespace rt::discord
