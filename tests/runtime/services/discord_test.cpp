// Rich Presence against a Discord app of the test's own: a Unix socket in a
// temporary XDG_RUNTIME_DIR, answering the handshake as the app does. The
// presence thread's passes run on a clock the test sets.
#include "runtime/services/discord.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/input/settings.h"
#include "runtime/services/discord_ipc.h"
#include "runtime/services/discord_presence.h"
#include "runtime/services/update.h"
#include "tests/disc/fixtures/disc_builder.h"

using namespace rt::discord;
using namespace std::chrono_literals;

namespace {

// One message on the socket without its 8-byte header; the length is not kept, as payload.size()
// gives it.
struct Frame {
    u32 opcode;
    std::string payload;
};

// The length is a parameter of its own so that a header can promise more bytes than follow, which
// the size limit test needs. The overload below fills in the true size.
std::string frameBytes(u32 opcode, const std::string& payload, u32 length)
{
    std::string out;
    // Both header numbers go out lowest byte first, whatever the host's byte order: a length of
    // 0x100001 becomes 01 00 10 00.
    for (u32 v : {opcode, length})
        for (int i = 0; i < 4; ++i)
            out += char(u8(v >> (8 * i)));
    return out + payload;
}
std::string frameBytes(u32 opcode, const std::string& payload)
{
    return frameBytes(opcode, payload, u32(payload.size()));
}

// send() may take only part of the bytes, so the rest is sent in further rounds. MSG_NOSIGNAL
// turns a peer that has gone away into a false result; without it SIGPIPE would end the whole test
// program.
bool writeAll(int fd, const std::string& bytes)
{
    for (size_t at = 0; at < bytes.size();) {
        const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        at += size_t(n);
    }
    return true;
}

// False on an error and also when the peer closes before size bytes have come, so a cut-off frame
// is never taken for a whole one. A size of 0 succeeds without reading, as an empty payload needs.
bool readAll(int fd, char* to, size_t size)
{
    for (size_t at = 0; at < size;) {
        const ssize_t n = ::recv(fd, to + at, size - at, 0);
        if (n <= 0)
            return false;
        at += size_t(n);
    }
    return true;
}

// Blocks until the whole frame is there. The top byte is widened to u32 before its shift, because
// a u8 is promoted to int and 0x80 << 24 does not fit in one.
bool readFrame(int fd, Frame& frame)
{
    u8 header[8];
    if (!readAll(fd, reinterpret_cast<char*>(header), sizeof header))
        return false;
    frame.opcode = header[0] | header[1] << 8 | header[2] << 16 | u32(header[3]) << 24;
    const u32 length = header[4] | header[5] << 8 | header[6] << 16 | u32(header[7]) << 24;
    frame.payload.resize(length);
    return readAll(fd, frame.payload.data(), length);
}

// Returns the listening socket, or -1. The backlog lets a connect() finish before anyone calls
// accept(), which is why tests can do both in turn on one thread. The copy stops one byte short of
// sun_path, so the zeroed last byte ends the path.
int listenAt(const std::string& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0)
        return -1;
    return fd;
}

// The runtime folder searched first, with nothing else in the search but /tmp.
class RuntimeDir {
public:
    RuntimeDir()
    {
        setenv("XDG_RUNTIME_DIR", m_dir.path().c_str(), 1);
        for (const char* name : {"TMPDIR", "TMP", "TEMP"})
            unsetenv(name);
    }
    // The variable goes before m_dir is destroyed, so it does not outlive the folder it names.
    ~RuntimeDir() { unsetenv("XDG_RUNTIME_DIR"); }
    std::string socket(int digit) const { return m_dir.file("discord-ipc-" + std::to_string(digit)); }
    const std::string& path() const { return m_dir.path(); }

private:
    fixtures::TempDir m_dir;
};

constexpr const char* kReady =
    R"({"cmd":"DISPATCH","data":{"v":1,"config":{"api_endpoint":"//discord.com/api"}},"evt":"READY","nonce":null})";
// The same refusal in two shapes: here code and message stand at the top level, as a close frame
// carries them; in kErrorEvent they sit inside "data" of an ordinary frame with "evt":"ERROR".
constexpr const char* kInvalidClient = R"({"code":4000,"message":"Invalid Client ID"})";
constexpr const char* kErrorEvent =
    R"({"cmd":"DISPATCH","data":{"code":4000,"message":"Invalid Client ID"},"evt":"ERROR","nonce":null})";

// The Discord app: takes connections one after another, answers the
// handshake (READY, or a close frame, keeping the socket open until the
// presence closes it), answers each activity, and notes every frame.
class FakeApp {
public:
    explicit FakeApp(const std::string& path) : m_listener(listenAt(path))
    {
        // Started in the body, not in the initializer list: m_thread is declared before the mutex,
        // the condition variable and the counters, and serve() must not run until those are
        // constructed.
        m_thread = std::thread([this] { serve(); });
    }
    ~FakeApp()
    {
        // Both loops of the thread poll for 20 ms at a time and then look at m_stop. The join
        // comes before the listener is closed, so serve() does not poll a descriptor that is gone.
        m_stop = true;
        m_thread.join();
        ::close(m_listener);
    }

    // How the handshake is answered: READY, a close frame, or an ERROR event.
    enum class Answer { Ready, Close, ErrorEvent };
    // Read when a handshake is answered, so a change leaves the open connection alone and counts
    // from the next one.
    void setAnswer(Answer answer)
    {
        std::lock_guard lock(m_mutex);
        m_answer = answer;
    }
    int connections()
    {
        std::lock_guard lock(m_mutex);
        return m_connections;
    }
    // Sends to the connection open now.
    void send(u32 opcode, const std::string& payload)
    {
        // The lock keeps this frame from mixing with an answer that talk() is writing, and keeps
        // serve() from closing m_client during the write.
        std::lock_guard lock(m_mutex);
        writeAll(m_client, frameBytes(opcode, payload));
    }
    // Waits until a frame with this opcode has come (or 5 s); its payload.
    std::string waitFor(u32 opcode, size_t nth = 0)
    {
        std::unique_lock lock(m_mutex);
        std::vector<std::string> seen;
        m_changed.wait_for(lock, 5s, [&] {
            // The predicate runs again at each wake-up, so the list is built anew; otherwise
            // earlier frames would be counted twice.
            seen.clear();
            for (const Frame& f : m_frames)
                if (f.opcode == opcode)
                    seen.push_back(f.payload);
            return seen.size() > nth;
        });
        return seen.size() > nth ? seen[nth] : "(none)";
    }
    // Waits until that many activities have been answered (or 5 s).
    void waitAnswers(int count)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, 5s, [&] { return m_answers >= count; });
    }
    std::vector<Frame> frames()
    {
        std::lock_guard lock(m_mutex);
        return m_frames;
    }

private:
    // Serves one connection until talk() returns; a further one waits in the listener's backlog.
    // The short poll keeps accept() from blocking past a stop.
    void serve()
    {
        while (!m_stop) {
            pollfd p{m_listener, POLLIN, 0};
            if (::poll(&p, 1, 20) != 1)
                continue;
            const int client = ::accept(m_listener, nullptr, nullptr);
            {
                // This lock has a block of its own because talk() takes the same mutex, and
                // std::mutex cannot be locked twice by one thread.
                std::lock_guard lock(m_mutex);
                ++m_connections;
                m_client = client;
            }
            talk(client);
            // m_client is cleared and the socket closed under one lock, so send() cannot write to
            // a closed descriptor or to one already reused for something else.
            std::lock_guard lock(m_mutex);
            m_client = -1;
            ::close(client);
        }
    }
    void talk(int client)
    {
        for (bool first = true; !m_stop; first = false) {
            pollfd p{client, POLLIN, 0};
            if (::poll(&p, 1, 20) != 1)
                continue;
            Frame frame;
            if (!readFrame(client, frame))
                return;
            // Noting the frame, answering it and counting the answer happen under one lock, so a
            // test sees them as a single step. An activity's answer carries the nonce of its
            // command. Handshakes and pongs are noted but do not raise m_answers.
            std::lock_guard lock(m_mutex);
            m_frames.push_back(frame);
            if (first)
                writeAll(client, m_answer == Answer::Ready   ? frameBytes(kFrame, kReady)
                                 : m_answer == Answer::Close ? frameBytes(kClose, kInvalidClient)
                                                             : frameBytes(kFrame, kErrorEvent));
            else if (frame.opcode == kFrame && writeAll(client, frameBytes(kFrame, R"({"cmd":"SET_ACTIVITY","data":{},)"
                                                                               R"("evt":null,"nonce":")" +
                                                                               field(frame.payload, "nonce") + "\"}")))
                ++m_answers;
            m_changed.notify_all();
        }
    }

    int m_listener;
    std::thread m_thread;
    // Atomic because the serving thread reads it outside the mutex.
    std::atomic<bool> m_stop{false};
    // Guards the chosen answer, both counters, m_client and m_frames, which the test's thread and
    // the serving thread share.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    Answer m_answer = Answer::Ready;
    int m_connections = 0;
    int m_answers = 0;
    int m_client = -1;
    std::vector<Frame> m_frames;
};

// Each pass is told its time as an offset from this value, so waits of 20 s or 120 s cost the
// tests no real time.
constexpr Presence::Time kStart = 1000s;

}  // namespace

TEST(DiscordSocket, PathsInTheOrderOfTheSearch)
{
    RuntimeDir dir;
    setenv("TMPDIR", "/var/tmp/", 1);
    const std::vector<std::string> paths = socketPaths();
    unsetenv("TMPDIR");
    // Three bases (XDG_RUNTIME_DIR, TMPDIR, /tmp), seven folders under each, ten digits per
    // folder: 210 paths. The digit changes fastest, so a new folder starts every 10 entries and a
    // new base every 70, at 70 and 140.
    ASSERT_EQ(paths.size(), 3u * 7 * 10);
    for (int digit = 0; digit < 10; ++digit) {
        EXPECT_EQ(paths[digit], dir.path() + "/discord-ipc-" + std::to_string(digit));
        EXPECT_EQ(paths[10 + digit], dir.path() + "/app/com.discordapp.Discord/discord-ipc-" + std::to_string(digit));
    }
    EXPECT_EQ(paths[70], "/var/tmp/discord-ipc-0");  // a base ending in "/" gets no second one
    EXPECT_EQ(paths[140], "/tmp/discord-ipc-0");
    EXPECT_EQ(paths.back(), "/tmp/snap.discord-canary/discord-ipc-9");

    // 90 bytes of base: only the base folder itself leaves room for the name.
    setenv("XDG_RUNTIME_DIR", ("/" + std::string(89, 'd')).c_str(), 1);
    const std::vector<std::string> cut = socketPaths();
    // "/discord-ipc-0" adds 14 bytes to the base: 104 fit into the 107 that sun_path holds beside
    // its terminator. With "/app/com.discordapp.Discord" in between it would be 131, so such paths
    // are left out. Ten remain here, and /tmp adds its 70.
    EXPECT_EQ(cut.size(), 10u + 70);
    for (const std::string& path : cut)
        EXPECT_LE(path.size(), 107u);
}

TEST(DiscordSocket, FramesInBothDirections)
{
    RuntimeDir dir;
    // Digit 3, so that connect() has to go past three paths where no socket exists.
    const int listener = listenAt(dir.socket(3));
    ASSERT_GE(listener, 0);
    Connection connection;
    ASSERT_TRUE(connection.connect());
    const int app = ::accept(listener, nullptr, nullptr);

    // What goes out: opcode and length little-endian, then the payload.
    ASSERT_TRUE(connection.send(kHandshake, handshake("1234")));
    const std::string handshakeText = R"({"v":1,"client_id":"1234"})";
    std::string got(8 + handshakeText.size(), 0);
    ASSERT_TRUE(readAll(app, got.data(), got.size()));
    // 0x1a is 26, the length of the handshake text. The explicit 8 is needed because a string
    // built from a plain literal would end at its first zero byte.
    EXPECT_EQ(got, std::string("\0\0\0\0\x1a\0\0\0", 8) + handshakeText);

    struct Case {
        const char* name;
        std::vector<std::string> parts;  // each sent before one read
        std::vector<Frame> frames;       // whole frames after each read, in total
    };
    const std::string ready = frameBytes(kFrame, kReady);
    const std::string ping = frameBytes(kPing, "{}");
    // The cut at 5 falls after the opcode and one byte of the length; the cut at 40 falls after
    // the header and 32 bytes of payload. All cases share one connection, so bytes left over from
    // one would spoil the next.
    const Case kCases[] = {
        {"one frame", {ready}, {{kFrame, kReady}}},
        {"two frames in one read", {ready + ping}, {{kFrame, kReady}, {kPing, "{}"}}},
        {"split in the header", {ready.substr(0, 5), ready.substr(5)}, {{kFrame, kReady}}},
        {"split in the payload", {ready.substr(0, 40), ready.substr(40)}, {{kFrame, kReady}}},
        {"empty payload", {frameBytes(kPing, "")}, {{kPing, ""}}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<Frame> taken;
        for (size_t i = 0; i < c.parts.size(); ++i) {
            ASSERT_TRUE(writeAll(app, c.parts[i]));
            ASSERT_TRUE(connection.read(40));
            Frame f;
            // One read can bring several frames, so next() is called until it has no whole one
            // left.
            while (connection.next(f.opcode, f.payload))
                taken.push_back(f);
            if (i + 1 < c.parts.size()) {
                EXPECT_TRUE(taken.empty()) << "a frame before its last part";
            }
        }
        ASSERT_EQ(taken.size(), c.frames.size());
        for (size_t i = 0; i < taken.size(); ++i) {
            EXPECT_EQ(taken[i].opcode, c.frames[i].opcode);
            EXPECT_EQ(taken[i].payload, c.frames[i].payload);
        }
        EXPECT_TRUE(connection.connected());
    }

    // The app going away shows at the next read.
    ::close(app);
    // No case left unread bytes, so the read finds just the end of the stream; it returns false
    // and also drops the connection.
    EXPECT_FALSE(connection.read(0));
    EXPECT_FALSE(connection.connected());
    ::close(listener);
}

TEST(DiscordSocket, PayloadsUpToOneMebibyte)
{
    struct Case {
        const char* name;
        u32 length;
        bool kept;
    };
    // The limit itself is still accepted: 0x100000 passes and 0x100001 does not. The largest u32
    // checks that a huge length is refused rather than waited for or allocated.
    const Case kCases[] = {
        {"exactly 1,048,576 bytes", 0x100000, true},
        {"1,048,577 bytes", 0x100001, false},
        {"4 GiB - 1", 0xFFFFFFFF, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        RuntimeDir dir;
        const int listener = listenAt(dir.socket(0));
        Connection connection;
        ASSERT_TRUE(connection.connect());
        const int app = ::accept(listener, nullptr, nullptr);
        // The header alone decides a payload that is too long.
        const std::string payload(c.kept ? c.length : 16, 'x');
        // A mebibyte may not fit into the socket's buffer, so send() can block until the other
        // side reads. Writing from this thread, which does the reading, could hang.
        std::thread writer([&] { writeAll(app, frameBytes(kFrame, payload, c.length)); });
        u32 opcode = 0;
        std::string got;
        bool taken = false;
        // Ends when the frame is whole or the connection is dropped; the 200 rounds bound the wait
        // if neither happens.
        for (int i = 0; i < 200 && connection.connected() && !taken; ++i) {
            connection.read(20);
            taken = connection.next(opcode, got);
        }
        EXPECT_EQ(taken, c.kept);
        EXPECT_EQ(connection.connected(), c.kept);
        // For a refused frame next() must leave the output string untouched, hence empty.
        EXPECT_EQ(got.size(), c.kept ? c.length : 0);
        ::shutdown(app, SHUT_RDWR);
        // The shutdown above comes first: it makes a send() that is still blocked fail, so the
        // join cannot hang.
        writer.join();
        ::close(app);
        ::close(listener);
    }
}

// Another user can put a socket under /tmp; a presence must not go there.
TEST(DiscordSocket, ASocketOfAnotherUserIsNotUsed)
{
    // Only root can switch the child process to another user id.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to listen as another user";
    RuntimeDir dir;
    // The child gives up root before it binds, so the folder must let other users create files in
    // it.
    chmod(dir.path().c_str(), 0777);
    // The child writes to "ready" once it listens; the parent writes to "done" when the child may
    // exit.
    int ready[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    const pid_t child = fork();
    if (child == 0) {
        char byte = 0;
        ::close(ready[0]);
        ::close(done[1]);
        // The group goes first: after setuid() the process no longer has the right to change it.
        // The differing exit codes tell which step failed.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(2);
        const int listener = listenAt(dir.socket(0));
        if (listener < 0)
            _exit(3);
        // The blocking read keeps the child, and with it the listening socket, alive while the
        // parent tries to connect. The child leaves through _exit(), so it runs no destructors and
        // does not remove the parent's folder.
        if (write(ready[1], &byte, 1) != 1 || read(done[0], &byte, 1) < 0)
            _exit(4);
        _exit(0);
    }
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);

    struct stat st{};
    // Makes sure of the setup: if the socket belonged to this user, the refusal below would prove
    // nothing.
    ASSERT_EQ(stat(dir.socket(0).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    Connection connection;
    EXPECT_FALSE(connection.connect());

    // A socket of this user further down the search is taken instead.
    const int own = listenAt(dir.socket(1));
    ASSERT_TRUE(connection.connect());
    const int app = ::accept(own, nullptr, nullptr);
    EXPECT_TRUE(peerIsCurrentUser(app));

    ASSERT_EQ(write(done[1], &byte, 1), 1);
    int code = -1;
    waitpid(child, &code, 0);
    EXPECT_EQ(code, 0);
    for (int fd : {ready[0], ready[1], done[0], done[1], app, own})
        ::close(fd);
}

TEST(DiscordMessages, FieldsFoundByTextSearch)
{
    struct Case {
        const char* message;
        const char* name;
        const char* value;
    };
    // The search knows no JSON structure. A string ends at the next quote even if that one is
    // escaped, so Bad \"quote\" gives Bad and a backslash. Numbers and null come back as plain
    // text, blanks around the colon are allowed, and a string without a closing quote gives ""
    // while an open-ended number is kept.
    const Case kCases[] = {
        {kReady, "evt", "READY"},
        {kReady, "cmd", "DISPATCH"},
        {kReady, "nonce", "null"},
        {kInvalidClient, "code", "4000"},
        {kInvalidClient, "message", "Invalid Client ID"},
        {R"({"message":"Bad \"quote\"","code":4})", "message", "Bad \\"},
        {R"({"code" : 4006})", "code", "4006"},
        {R"({"code": 12)", "code", "12"},
        {R"({"message":"open)", "message", ""},
        {R"({"evt":)", "evt", ""},
        {R"({"other":1})", "evt", ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.message) + " / " + c.name);
        EXPECT_EQ(field(c.message, c.name), c.value);
    }
}

TEST(DiscordMessages, JsonStringsAndCommands)
{
    struct Case {
        std::string text, literal;
    };
    const Case kCases[] = {
        {"", R"("")"},
        {"Cargo Dock", R"("Cargo Dock")"},
        {"a\"b\\c", R"("a\"b\\c")"},
        {"tab\there", R"("tab\u0009here")"},
        {"line\n", R"("line\u000a")"},
        {std::string("nul\0", 4), R"("nul\u0000")"},
        {"\x7f caf\xc3\xa9", "\"\x7f caf\xc3\xa9\""},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(json(c.text), c.literal) << c.literal;

    const std::string pid = std::to_string(getpid());
    const std::string first = command(R"({"details":"x"})");
    // The nonce counts up for the whole process, so its value depends on which tests ran before;
    // it is read from the first command and the second must be one higher.
    const u32 nonce = u32(std::stoul(field(first, "nonce")));
    EXPECT_EQ(first, R"({"cmd":"SET_ACTIVITY","args":{"pid":)" + pid + R"(,"activity":{"details":"x"}},"nonce":")" +
                         std::to_string(nonce) + "\"}");
    // An empty activity leaves the key out entirely, which is the command that clears the
    // presence.
    EXPECT_EQ(command(""), R"({"cmd":"SET_ACTIVITY","args":{"pid":)" + pid + R"(},"nonce":")" +
                               std::to_string(nonce + 1) + "\"}");
}

TEST(DiscordActivity, AreaNames)
{
    struct Case {
        const char* stage;
        const char* name;
    };
    // The match is exact: another letter case, a missing last letter or a trailing blank gives "".
    // These rows follow known areas, so they also show that an unknown stage does not keep the
    // previous name.
    const Case kCases[] = {
        {"area01a", "Cargo Dock"},
        {"area02a", "Heliport"},
        {"area05a", "Holding Cells"},
        {"area06a", "Armory"},
        {"area07a", "Tank Hangar"},
        {"area08b", "Canyon"},
        {"area09a", "Nuke Building 1F"},
        {"area10a", "Nuke Building B1"},
        {"area13a", "Commander Room"},
        {"area14a", "Cave"},
        {"area15a", "Underground Passage"},
        {"area16a", "Medical Room"},
        {"area17a", "Communication Tower A"},
        {"area17b", "Communication Tower A Roof"},
        {"area17c", "Communication Tower A Roof"},
        {"area17d", "Communication Tower A Wall"},
        {"area17e", "Communication Tower Connecting Bridge"},
        {"area18a", "Communication Tower B"},
        {"area19a", "Communication Tower B Roof"},
        {"area08a", ""},
        {"AREA01A", ""},
        {"area01", ""},
        {"area01a ", ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.stage);
        EXPECT_STREQ(areaName(c.stage), c.name);
        gameUpdate(Phase::InPlay, c.stage, false, "");
        std::string readable;
        const std::string text = activity(readable);
        const std::string shown = *c.name ? c.name : "Gravenholm Island";
        EXPECT_EQ(readable, shown + ", Sneaking");
        EXPECT_NE(text.find(R"({"details":")" + shown + R"(","state":"Sneaking",)"), std::string::npos) << text;
    }
}

TEST(DiscordActivity, TheActivityObject)
{
    // The icon and the buttons are the same in every case, so each case spells out just what comes
    // before them.
    const std::string tail = std::string(R"("assets":{"large_image":"icon","large_text":"Quellbrook Recomp 1.0.1"},)") +
                             R"("buttons":[{"label":"Get Quellbrook Recomp",)" +
                             R"("url":"https://github.com/pellmoor/vtr-quell"},)" +
                             R"({"label":"Join the Discord","url":")" + kDiscordInvite + R"("}]})";
    struct Case {
        const char* name;
        bool launcher;
        Phase phase;
        bool radio;
        std::string area;
        s64 start;
        std::string json;
    };
    // A start of 0 leaves out the timestamps. The launcher outranks the game: its row has a radio
    // call, an area and a start time, and none of them show. A cutscene likewise outranks the
    // radio.
    const Case kCases[] = {
        {"launcher", true, Phase::InPlay, true, "Cave", 1700000000, R"({"details":"In the launcher",)" + tail},
        {"starting", false, Phase::Starting, false, "", 0, R"({"details":"Starting up",)" + tail},
        {"main menu", false, Phase::MainMenu, false, "", 1700000000,
         R"({"details":"In the main menu","timestamps":{"start":1700000000},)" + tail},
        {"cutscene", false, Phase::Cutscene, true, "Heliport", 1700000000,
         R"({"details":"Heliport","state":"Watching a cutscene","timestamps":{"start":1700000000},)" + tail},
        {"cutscene, no area", false, Phase::Cutscene, false, "", 5,
         R"({"details":"Gravenholm Island","state":"Watching a cutscene","timestamps":{"start":5},)" + tail},
        {"sneaking", false, Phase::InPlay, false, "Cave", 0, R"({"details":"Cave","state":"Sneaking",)" + tail},
        {"radio", false, Phase::InPlay, true, "Cave", 0, R"({"details":"Cave","state":"On the radio",)" + tail},
        {"quoted area", false, Phase::InPlay, false, "Bay \"7\"", 0,
         R"({"details":"Bay \"7\"","state":"Sneaking",)" + tail},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(activityJson(describe(c.launcher, c.phase, c.radio, c.area), c.launcher, c.start, "1.0.1"), c.json);
    }
}

TEST(DiscordActivity, WhatTheGameStateSays)
{
    struct Step {
        Phase phase;
        const char* stage;
        bool radio;
        const char* achievements;
        const char* readable;
        const char* logged;  // "" for no line
    };
    // The steps build on one another, so their order matters: "demo03" shows Cargo Dock only
    // because area01a came before it. An unknown stage is logged when it is entered, not at each
    // update, so area99z gets a second line after area98z.
    const Step kSteps[] = {
        {Phase::InPlay, "area01a", false, "", "Cargo Dock, Sneaking", ""},
        {Phase::InPlay, "area01a", true, "", "Cargo Dock, On the radio", ""},
        {Phase::Cutscene, "demo03", false, "", "Cargo Dock, Watching a cutscene", ""},
        {Phase::InPlay, "area99z", false, "", "Gravenholm Island, Sneaking",
         "stage area99z: no area name of its own\n"},
        {Phase::InPlay, "area99z", false, "Docks", "Docks, Sneaking", ""},
        {Phase::InPlay, "area98z", false, "Roof", "Roof, Sneaking",
         "stage area98z: no area name of its own; RetroAchievements says Roof\n"},
        {Phase::InPlay, "area99z", false, "", "Gravenholm Island, Sneaking",
         "stage area99z: no area name of its own\n"},
        {Phase::MainMenu, "title", false, "", "In the main menu", ""},
        {Phase::Cutscene, "demo01", false, "", "Gravenholm Island, Watching a cutscene", ""},
        {Phase::Starting, "", false, "", "Starting up", ""},
    };
    for (const Step& s : kSteps) {
        SCOPED_TRACE(s.readable);
        // The capture covers the update alone and ends within the step, as gtest allows one
        // capture of stderr at a time.
        testing::internal::CaptureStderr();
        gameUpdate(s.phase, s.stage, s.radio, s.achievements);
        const std::string log = testing::internal::GetCapturedStderr();
        std::string readable;
        activity(readable);
        EXPECT_EQ(readable, s.readable);
        if (*s.logged) {
            EXPECT_NE(log.find(std::string("discord] ") + s.logged), std::string::npos) << log;
        } else {
            EXPECT_EQ(log, "");
        }
    }
    // The time stamp is the first update's, and the launcher hides it.
    std::string readable;
    // The last step was Phase::Starting, so the time stamp also survives a return to that phase.
    EXPECT_NE(activity(readable).find("\"timestamps\":{\"start\":"), std::string::npos);
    setLauncher(true);
    EXPECT_EQ(activity(readable).find("timestamps"), std::string::npos);
    EXPECT_EQ(readable, "In the launcher");
    // The launcher flag belongs to the whole process; left on, it would hide the game's state from
    // the tests that follow.
    setLauncher(false);
}

TEST(DiscordStatus, MenuTexts)
{
    const char* const kTexts[] = {
        "Not available in this build.",
        "Off in automated test runs.",
        "Off: nothing goes to Discord.",
        "The Discord app is not running on this PC (Quellbrook Recomp looks again every 20 s).",
        "Connecting to the Discord app...",
        "Shown on your Discord profile.",
        "The Discord app did not take the connection (the log says why).",
        "",
    };
    // Index 7 and -1 lie outside the seven texts and must give an empty string rather than a read
    // past a table.
    for (int value = 0; value < 8; ++value)
        EXPECT_STREQ(statusText(value), kTexts[value]) << value;
    EXPECT_STREQ(statusText(-1), "");

    // An automated run starts no thread unless QX_DISCORD asks for one.
    setenv("QX_HEADLESS", "1", 1);
    // A value set in the developer's own environment would otherwise ask for the thread.
    unsetenv("QX_DISCORD");
    init();
    unsetenv("QX_HEADLESS");
    EXPECT_EQ(status(), Status::OffInTests);
    EXPECT_EQ(rt::discord::statusText(), "Off in automated test runs.");
}

TEST(DiscordPresence, ShowsAnswersAndClears)
{
    RuntimeDir dir;
    FakeApp app(dir.socket(0));
    Presence presence;
    gameUpdate(Phase::InPlay, "area14a", false, "");

    testing::internal::CaptureStderr();
    // One pass connects, shakes hands and sends the activity, while FakeApp answers on its own
    // thread.
    presence.pass(kStart, true);
    EXPECT_EQ(status(), Status::Shown);
    EXPECT_EQ(app.waitFor(kHandshake), std::string(R"({"v":1,"client_id":")") + kApplicationId + "\"}");
    const std::string sent = app.waitFor(kFrame);
    EXPECT_NE(sent.find(R"(,"activity":{"details":"Cave","state":"Sneaking",)"), std::string::npos) << sent;

    // The app's answer to the activity, a ping, a refusal of the activity.
    app.send(kPing, R"({"nonce":"p1"})");
    app.send(kFrame, R"({"cmd":"SET_ACTIVITY","data":{"code":4002,"message":"Invalid activity"},"evt":"ERROR"})");
    // Waits until the app's own answer is in the socket too, so the next pass finds all three
    // messages. The pong must repeat the ping's payload, and a refused activity, unlike a refused
    // handshake, leaves the connection open.
    app.waitAnswers(1);
    presence.pass(kStart + 1s, true);
    EXPECT_EQ(app.waitFor(kPong), R"({"nonce":"p1"})");

    // Unchanged: nothing sent; changed within 4 s: sent once the 4 s are over.
    gameUpdate(Phase::InPlay, "area14a", true, "");
    // 3 s after the activity sent at kStart the change is held back; the pass at 4 s sends it.
    presence.pass(kStart + 3s, true);
    presence.pass(kStart + 4s, true);
    EXPECT_NE(app.waitFor(kFrame, 1).find(R"("state":"On the radio")"), std::string::npos);
    app.waitAnswers(2);
    presence.pass(kStart + 5s, true);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("connected to the Discord app: Rich Presence on"), std::string::npos) << log;
    EXPECT_NE(log.find("showing \"Cave, Sneaking\""), std::string::npos) << log;
    EXPECT_NE(log.find("the Discord app shows it"), std::string::npos) << log;
    EXPECT_NE(log.find("the Discord app refused the presence: Invalid activity (4002)"), std::string::npos) << log;
    EXPECT_NE(log.find("showing \"Cave, On the radio\""), std::string::npos) << log;
    // The total shows that the passes at 1, 3 and 5 s sent no activity.
    EXPECT_EQ(app.frames().size(), 4u);  // handshake, two activities, pong

    // Off: the activity is cleared and the socket closed; on again: at once.
    presence.pass(kStart + 6s, false);
    EXPECT_EQ(status(), Status::Off);
    EXPECT_FALSE(presence.connected());
    const std::string cleared = app.waitFor(kFrame, 2);
    // The search is case-sensitive: "SET_ACTIVITY" is in the command but does not match, so only
    // the "activity" key would.
    EXPECT_EQ(cleared.find("activity"), std::string::npos) << cleared;
    presence.pass(kStart + 7s, true);
    // The last activity went out at 4 s and the clearing at 6 s, so neither the 4 s spacing nor
    // the 20 s search interval holds back a presence switched on again.
    EXPECT_EQ(status(), Status::Shown);
    EXPECT_EQ(app.connections(), 2);
}

TEST(DiscordPresence, TheAppClosingTheConnection)
{
    RuntimeDir dir;
    FakeApp app(dir.socket(0));
    Presence presence;
    presence.pass(kStart, true);
    ASSERT_EQ(status(), Status::Shown);
    // Makes sure the app has read the activity, so that the close frame meets a connection at
    // rest.
    app.waitFor(kFrame);

    testing::internal::CaptureStderr();
    app.send(kClose, R"({"code":1000,"message":"Closed by the user"})");
    presence.pass(kStart + 1s, true);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("the Discord app closed the connection: Closed by the user"), std::string::npos) << log;
    EXPECT_EQ(status(), Status::NoApp);
    EXPECT_FALSE(presence.connected());

    // Looked for again 20 s after the loss.
    presence.pass(kStart + 20s, true);
    EXPECT_EQ(app.connections(), 1);
    presence.pass(kStart + 21s, true);
    EXPECT_EQ(app.connections(), 2);
    EXPECT_EQ(status(), Status::Shown);
}

TEST(DiscordPresence, RetriesOnASchedule)
{
    RuntimeDir dir;
    Presence presence;
    std::vector<int> attempts;

    // No app at all: looked for every 20 s, logged once.
    testing::internal::CaptureStderr();
    // Attempts fall at 0, 20 and 40 s, yet the log gets one line in all.
    for (int s = 0; s <= 45; ++s)
        presence.pass(kStart + std::chrono::seconds(s), true);
    EXPECT_EQ(status(), Status::NoApp);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;

    // Created after the loop above, which needs a folder without any socket.
    FakeApp app(dir.socket(0));
    app.setAnswer(FakeApp::Answer::Close);
    // The last attempt without an app was at 40 s, so the next one is due right at 60 s, which
    // becomes second 0 of the attempts below.
    const Presence::Time base = kStart + 60s;
    int clock = 0;
    auto runUntil = [&](int last) {
        // "clock = ++s" keeps the next second for the following call: runUntil(310) leaves 311, so
        // no second is passed twice or left out.
        for (int s = clock; s <= last; clock = ++s) {
            const int before = app.connections();
            presence.pass(base + std::chrono::seconds(s), true);
            if (app.connections() != before)
                attempts.push_back(s);
        }
    };
    testing::internal::CaptureStderr();
    runUntil(310);
    log = testing::internal::GetCapturedStderr();
    // Three waits of 20 s, then 120 s after the fourth refusal: 60 + 120 = 180, and 180 + 120 =
    // 300.
    EXPECT_EQ(attempts, (std::vector<int>{0, 20, 40, 60, 180, 300}));
    EXPECT_EQ(status(), Status::Refused);
    EXPECT_NE(log.find("the Discord app did not take the connection: Invalid Client ID (4000)"), std::string::npos)
        << log;

    // A taken connection brings the spacing back to 20 s.
    app.setAnswer(FakeApp::Answer::Ready);
    attempts.clear();
    // The next attempt is due at 300 + 120 = 420, the first to meet the new answer.
    runUntil(420);
    ASSERT_EQ(attempts, (std::vector<int>{420}));
    EXPECT_EQ(status(), Status::Shown);
    app.setAnswer(FakeApp::Answer::ErrorEvent);
    // Closes the connection made at 420; the pass at 421 notices it. Counting 20 s from there
    // gives 441, and the refusals that follow give 461 and 481. With the long wait still in force
    // there would be no attempt before 490.
    app.send(kClose, kInvalidClient);
    testing::internal::CaptureStderr();
    runUntil(490);
    log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(attempts, (std::vector<int>{420, 441, 461, 481}));
    // Refused by an ERROR event this time.
    EXPECT_NE(log.find("the Discord app did not take the connection: Invalid Client ID (4000)"), std::string::npos)
        << log;
    EXPECT_EQ(status(), Status::Refused);
}
