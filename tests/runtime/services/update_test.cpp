// The self-update against a release server of the test's own on the loopback
// interface: the release answer, the checksum list and the AppImage, which is
// installed over a temporary $APPIMAGE.
#include "runtime/services/update.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "runtime/input/settings.h"
#include "runtime/services/update_release.h"
#include "runtime/user_dir.h"
#include "tests/disc/fixtures/disc_builder.h"
#include "tests/runtime/services/loopback.h"

using namespace rt::update;
using namespace std::chrono_literals;

namespace {

// Release 1.0.2 counts as an update because version() is 1.0.1. When the program's version is
// raised, the offered one has to stay above it or the install tests find nothing to install.
constexpr const char* kAsset = "Quellbrook_Recomp-1.0.2-x86_64.AppImage";
// Differs from the 300000-byte download in both length and content, so one comparison tells
// whether the file was replaced or kept.
constexpr const char* kOldImage = "the running AppImage";
constexpr const char* kApi = "/repos/pellmoor/vtr-quell/releases/latest";
constexpr const char* kPage = "https://github.com/pellmoor/vtr-quell/releases/tag/v1.0.2";

// The user folder (where the update leaves its note) is a temporary one.
class UserFolder : public testing::Environment {
public:
    // The final 0 leaves an XDG_DATA_HOME alone if the caller has already set one. Doing this in
    // the constructor puts it before main(), ahead of any test that asks for the user folder.
    UserFolder() { setenv("XDG_DATA_HOME", m_home.path().c_str(), 0); }

private:
    fixtures::TempDir m_home;
};
// GoogleTest takes ownership of the environment, so it is not deleted here, and the temporary
// folder lasts as long as the whole run.
testing::Environment* const s_folder = testing::AddGlobalTestEnvironment(new UserFolder);

// The hook can be called while the test's own thread is waiting, so the list is touched only with
// this mutex held.
std::mutex s_statesMutex;
std::vector<State> s_states;
void noteState(State state)
{
    std::lock_guard lock(s_statesMutex);
    s_states.push_back(state);
}

// A missing file reads as an empty string, just like an empty one, so a test for absence has to
// use exists() instead.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}
// The stream is a temporary that is closed at the end of the statement, so the bytes are in the
// file when this returns. Earlier contents are replaced.
void writeText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// The system's tool serves as a reference independent of the code under test. The path is quoted
// because test file names contain spaces. Only the 64 digits at the start of the output are kept,
// and a tool that cannot be run gives an empty string.
std::string sha256sum(const std::string& path)
{
    const std::string command = "sha256sum '" + path + "'";
    std::FILE* pipe = popen(command.c_str(), "r");
    char line[65] = {};
    const size_t n = pipe ? std::fread(line, 1, 64, pipe) : 0;
    if (pipe)
        pclose(pipe);
    return std::string(line, n);
}

struct Asset {
    std::string name, url;
    s64 size = -1;  // -1: no "size" member
};

// Text is joined without escaping, so names and addresses must not contain quotes or backslashes.
// An empty page leaves out "html_url" and a negative size leaves out "size", which lets tests see
// how missing members are treated.
std::string releaseJson(const std::string& tag, const std::vector<Asset>& assets, const std::string& page)
{
    std::string out = R"({"tag_name":")" + tag + R"(","draft":false)";
    if (!page.empty())
        out += R"(,"html_url":")" + page + "\"";
    out += R"(,"assets":[)";
    for (size_t i = 0; i < assets.size(); ++i) {
        out += (i ? "," : "") + std::string(R"({"name":")") + assets[i].name + R"(","browser_download_url":")" +
               assets[i].url + "\"";
        if (assets[i].size >= 0)
            out += R"(,"size":)" + std::to_string(assets[i].size);
        out += "}";
    }
    return out + "]}";
}

// A release server whose answers each test sets by path.
class ReleaseServer {
public:
    ReleaseServer()
        : m_server([this](const loopback::Request& request) {
              // A unique_lock is needed because the wait gives the mutex up while the server is
              // held; with it kept, hold(false) could never get in to release the request. A path
              // that no test has set answers 404.
              std::unique_lock lock(m_mutex);
              m_released.wait(lock, [&] { return !m_held; });
              const auto it = m_replies.find(request.target);
              return it != m_replies.end() ? it->second : loopback::reply(404, "Not Found");
          })
    {
    }
    void set(const std::string& path, loopback::Reply reply)
    {
        std::lock_guard lock(m_mutex);
        m_replies[path] = std::move(reply);
    }
    // Holding affects requests that reach the handler afterwards or are already waiting there.
    // Waiting ones wake on each call but go on only once m_held is false.
    void hold(bool held)
    {
        std::lock_guard lock(m_mutex);
        m_held = held;
        m_released.notify_all();
    }
    std::string url(const std::string& path) const { return m_server.url(path); }
    std::vector<loopback::Request> requests() const { return m_server.requests(); }

private:
    std::mutex m_mutex;
    std::condition_variable m_released;
    std::map<std::string, loopback::Reply> m_replies;
    bool m_held = false;
    // Declared last on purpose: its handler uses the mutex, the condition variable and the
    // replies, so they have to be built before it and destroyed after it.
    loopback::Server m_server;
};

// Asks for a new status every 5 ms, up to 2000 times, which is at least ten seconds. A stuck
// update then shows up as a failed assertion and not as a test that hangs.
bool waitUntil(const std::function<bool(const Status&)>& done)
{
    for (int i = 0; i < 2000; ++i) {
        if (done(status()))
            return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

// Every state but the three working ones counts as settled, including the one before a check
// starts. Waiting on this therefore works only if check() or install() has already entered a
// working state when it returns.
bool settled(const Status& s)
{
    return s.state != State::Checking && s.state != State::Downloading && s.state != State::Verifying;
}

// Each test gets its own folder and server, but the updater's status belongs to the process and
// carries over from one test to the next. A test that depends on a starting state has to bring it
// about or read it first.
class SelfUpdate : public testing::Test {
protected:
    void SetUp() override
    {
        // Values inherited from the caller's environment could change what the updater does;
        // QX_HEADLESS, for one, keeps init() from checking at all.
        for (const char* name : {"QX_BACKGROUND", "QX_HEADLESS", "QX_INPUT", "QX_UPDATE_TEST"})
            unsetenv(name);
        m_image = m_dir.file("Quellbrook.AppImage");
        writeText(m_image, kOldImage);
        // Not executable at first, so the 0755 expected after an install can only have been set by
        // the update.
        chmod(m_image.c_str(), 0644);
        setenv("APPIMAGE", m_image.c_str(), 1);
        setReleaseApiForTesting(m_server.url(kApi));
        // The signing key outlives the test that sets it and TearDown() does not reset it, so it
        // is reset here before each test.
        setSigningKeyForTesting("");
        const std::vector<u8> bytes = fixtures::pattern(300000, 7);
        m_newImage.assign(bytes.begin(), bytes.end());
        writeText(m_dir.file("reference"), m_newImage);
        m_checksum = sha256sum(m_dir.file("reference"));
        m_server.set("/asset", loopback::reply(200, m_newImage));
        // The lock is held to the end of the function, so the list is emptied and the hook set
        // with no state noted in between.
        std::lock_guard lock(s_statesMutex);
        s_states.clear();
        setStateHookForTesting(noteState);
    }
    void TearDown() override
    {
        setStateHookForTesting(nullptr);
        unsetenv("APPIMAGE");
    }

    // A release 1.0.2 with the AppImage and its checksum list on this server.
    void offer(s64 size, const std::string& sums)
    {
        // The size goes to the AppImage only. The signature is always listed, but its path answers
        // 404 until a test sets a reply, so the tests without a signing key also show that it is
        // not needed then.
        const std::vector<Asset> assets = {{"SHA256SUMS.txt", m_server.url("/sums")},
                                           {kAsset, m_server.url("/asset"), size},
                                           {kSignatureName, m_server.url("/sums.sig")}};
        m_server.set(kApi, loopback::reply(200, releaseJson("v1.0.2", assets, kPage)));
        m_server.set("/sums", loopback::reply(200, sums));
    }
    std::string sumsLine(const std::string& checksum) const
    {
        // Another file's line comes first, so the checksum has to be found by name and not by
        // taking the first line.
        return "0000000000000000000000000000000000000000000000000000000000000000  other.txt\n" + checksum + "  " +
               kAsset + "\n";
    }
    std::string goodSums() const { return sumsLine(m_checksum); }
    // A failed ASSERT here leaves only this helper. The calling test goes on, so it still checks
    // the state it needs.
    void checkNow()
    {
        check();
        ASSERT_TRUE(waitUntil(settled));
    }
    void installNow()
    {
        install();
        ASSERT_TRUE(waitUntil(settled));
    }
    // Returns a copy made under the lock, so a test can compare it while further states are being
    // noted.
    std::vector<State> states()
    {
        std::lock_guard lock(s_statesMutex);
        return s_states;
    }
    // Both halves matter after a failure: the running AppImage has its old bytes, and no partial
    // download is left beside it.
    void expectOldImageKept()
    {
        EXPECT_EQ(readFile(m_image), kOldImage);
        EXPECT_FALSE(std::filesystem::exists(m_image + ".download"));
    }

    fixtures::TempDir m_dir;
    ReleaseServer m_server;
    std::string m_image;
    std::string m_newImage;
    std::string m_checksum;  // as sha256sum gives it
};

}  // namespace

TEST(UpdateVersion, PartsAndOrder)
{
    struct Parse {
        const char* text;
        std::vector<u64> parts;
    };
    // One leading v or V is skipped, and reading stops at the first thing that does not fit:
    // "1.2.0-rc1" keeps 1, 2, 0, "1..2" keeps only 1, and "vv1" gives nothing. The last text
    // begins with a number one above the largest u64; it is held at that maximum and the part
    // after it is still read.
    const Parse kParses[] = {
        {"1.0.1", {1, 0, 1}},       {"v2.10", {2, 10}}, {"V3", {3}}, {"1.2.0-rc1", {1, 2, 0}}, {"1..2", {1}},
        {"1.", {1}},                {"v", {}},          {"", {}},    {"x1.2", {}},             {"vv1", {}},
        {"18446744073709551616.1", {18446744073709551615ull, 1}},
    };
    for (const Parse& p : kParses)
        EXPECT_EQ(parseVersion(p.text), p.parts) << p.text;

    struct Compare {
        const char* latest;
        const char* running;
        bool newer;
    };
    const Compare kCompares[] = {
        {"v1.0.2", "1.0.1", true},     {"v1.0.1", "1.0.1", false},      {"1.0.1", "1.0.1", false},
        {"v1.0.1.1", "1.0.1", true},   {"1.0", "1.0.1", false},         {"1.0", "1", false},
        {"v1.0.10", "1.0.9", true},    {"v1.1.0-rc1", "1.0.1", true},   {"v1.0.1-rc2", "1.0.1", false},
        {"v", "1.0.1", false},         {"1.0", "0.9", true},            {"", "", false},
        {"0.0.1", "", true},           {"2", "10", false},
    };
    for (const Compare& c : kCompares)
        EXPECT_EQ(isNewer(c.latest, c.running), c.newer) << c.latest << " against " << c.running;
    // Many expectations below spell this version out, among them the log lines, the User-Agent and
    // the note left by an install, so they have to change together with it.
    EXPECT_STREQ(version(), "1.0.1");
}

TEST(UpdateChecksums, TheLinesOfSha256sum)
{
    const std::string hash(64, 'a');
    const std::string other(64, 'b');
    const std::string name = "game-x86_64.AppImage";
    struct Case {
        const char* label;
        std::string list, expected;
    };
    // The name must match in full, so a longer name with the same ending gives nothing. Spaces, a
    // binary mark and trailing carriage returns are accepted, but a tab between the two fields is
    // not. When a name appears twice, the later line's checksum is the result.
    const Case kCases[] = {
        {"two spaces", hash + "  " + name + "\n", hash},
        {"binary mark", hash + " *" + name + "\n", hash},
        {"one space", hash + " " + name, hash},
        {"carriage returns and blanks", hash + "  " + name + " \r\r  \n", hash},
        {"tab between", hash + "\t" + name + "\n", ""},
        {"longer name ending the same", hash + "  my" + name + "\n", ""},
        {"short checksum", hash.substr(1) + "  " + name + "\n", ""},
        {"the last line counts", hash + "  " + name + "\n" + other + "  " + name + "\n", other},
        {"among others", other + "  a.txt\n" + hash + "  " + name + "\n" + other + "  b.txt", hash},
        {"not looked at", "not hexadecimal at all, but sixty-four characters long, as counted " + name, ""},
        {"empty", "", ""},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(checksumFor(c.list, name), c.expected) << c.label;
}

TEST(UpdateChecksums, Sha256OfFiles)
{
    fixtures::TempDir dir;
    struct Case {
        const char* label;
        std::string bytes;
    };
    // 2109497 bytes, a little over 2 MiB, so the digest has to be carried across several reads and
    // a short final one.
    const std::vector<u8> big = fixtures::pattern(2 * 1048576 + 12345, 3);
    // SHA-256 works on 64-byte blocks and adds at least nine bytes of padding. With 55 bytes
    // message and padding just fill one block, while 64 bytes need a second block for the padding
    // alone.
    const Case kCases[] = {
        {"empty", ""},
        {"abc", "abc"},
        {"55 bytes", std::string(55, 'x')},
        {"64 bytes", std::string(64, 'y')},
        {"over two blocks of reading", std::string(big.begin(), big.end())},
    };
    for (const Case& c : kCases) {
        // The label doubles as the file name, spaces included.
        const std::string path = dir.file(c.label);
        writeText(path, c.bytes);
        EXPECT_EQ(sha256File(path), sha256sum(path)) << c.label;
    }
    // A file that cannot be read gives an empty string, whereas an empty file has a real digest,
    // so the two can be told apart.
    EXPECT_EQ(sha256File(dir.file("missing")), "");
}

TEST_F(SelfUpdate, ReleaseChecks)
{
    const std::string api = kApi;
    const std::string sums = m_server.url("/sums");
    const std::string asset = m_server.url("/asset");
    struct Case {
        const char* label;
        loopback::Reply answer;
        State state;
        const char* latest;
        bool installable;
        const char* log;
    };
    // The order matters, since all cases share the updater's status: the three failed checks
    // expect the 1.0.2 that the first case found to remain installable. The first size, 157286400,
    // is 150 times 1048576 and is logged as 150 MiB. A size that is absent or negative is logged
    // as 0 MiB and does not prevent an install. Asset names are matched with their case, so
    // "sha256sums.txt" does not count as the checksum list.
    const Case kCases[] = {
        {"an update", loopback::reply(200, releaseJson("v1.0.2", {{"SHA256SUMS.txt", sums}, {kAsset, asset, 157286400}},
                                                       "https://example.org/r/1.0.2")),
         State::Available, "1.0.2", true,
         "latest release 1.0.2, this is 1.0.1: an update (Quellbrook_Recomp-1.0.2-x86_64.AppImage, 150 MiB)"},
        {"no answer: the earlier release stays", loopback::reply(404, "{}"), State::Idle, "1.0.2", true,
         "check failed: GitHub answered 404"},
        {"not JSON", loopback::reply(200, "<html>"), State::Idle, "1.0.2", true,
         "check failed: GitHub's answer is not a release"},
        {"a tag that is no string", loopback::reply(200, R"({"tag_name":12,"assets":[]})"), State::Idle, "1.0.2",
         true, "check failed: GitHub's answer is not a release"},
        {"the same version",
         loopback::reply(200, releaseJson("v1.0.1", {{"SHA256SUMS.txt", sums}, {kAsset, asset, 5}}, "")),
         State::UpToDate, "1.0.1", false, "latest release 1.0.1, this is 1.0.1: up to date\n"},
        {"no checksum list",
         loopback::reply(200, releaseJson("v1.1", {{"sha256sums.txt", sums}, {kAsset, asset, 5}}, "")),
         State::Available, "1.1", false,
         "latest release 1.1, this is 1.0.1: an update (this copy does not update itself: the release page)"},
        {"an AppImage too large", loopback::reply(200, releaseJson("v1.1", {{"SHA256SUMS.txt", sums},
                                                                         {kAsset, asset, s64(kMaxAssetSize) + 1}}, "")),
         State::Available, "1.1", false, "(this copy does not update itself: the release page)"},
        {"not over HTTPS", loopback::reply(200, releaseJson("v1.1", {{"SHA256SUMS.txt", "http://example.org/sums"},
                                                                  {kAsset, asset, 5}}, "")),
         State::Available, "1.1", false, "(this copy does not update itself: the release page)"},
        {"no size given", loopback::reply(200, releaseJson("v2", {{"SHA256SUMS.txt", sums}, {kAsset, asset}}, "")),
         State::Available, "2", true, "(Quellbrook_Recomp-1.0.2-x86_64.AppImage, 0 MiB)"},
        {"odd members", loopback::reply(200, R"({"tag_name":"v3","html_url":7,"assets":[1,{"name":5},)"
                                             R"({"name":"SHA256SUMS.txt","browser_download_url":")" + sums + R"("},)"
                                             R"({"name":")" + std::string(kAsset) + R"(","browser_download_url":")" +
                                             asset + R"(","size":-4}]})"),
         State::Available, "3", true, "(Quellbrook_Recomp-1.0.2-x86_64.AppImage, 0 MiB)"},
        {"the tag v alone", loopback::reply(200, releaseJson("v", {}, "")), State::UpToDate, "v", false,
         "latest release v, this is 1.0.1: up to date"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        m_server.set(api, c.answer);
        // The capture starts before the check and ends after it has settled, so each case sees
        // only its own log lines.
        testing::internal::CaptureStderr();
        checkNow();
        const std::string log = testing::internal::GetCapturedStderr();
        const Status s = status();
        EXPECT_EQ(s.state, c.state);
        EXPECT_EQ(s.latest, c.latest);
        EXPECT_EQ(s.installable, c.installable);
        EXPECT_NE(log.find(c.log), std::string::npos) << log;
    }
    // The last case gave no "html_url", so the page falls back to the address of the latest
    // release.
    EXPECT_EQ(status().page, "https://github.com/pellmoor/vtr-quell/releases/latest");

    // The first request is the one the first case caused; the headers of later ones are not looked
    // at.
    const loopback::Request request = m_server.requests().front();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, api);
    EXPECT_EQ(request.header("User-Agent"), "QuellbrookRecomp/1.0.1");
    EXPECT_EQ(request.header("Accept"), "application/vnd.github+json");
    EXPECT_EQ(request.header("X-GitHub-Api-Version"), "2022-11-28");

    // Nobody listening.
    setReleaseApiForTesting("http://127.0.0.1:1/releases/latest");
    testing::internal::CaptureStderr();
    checkNow();
    EXPECT_NE(testing::internal::GetCapturedStderr().find("check failed: no connection"), std::string::npos);
    EXPECT_EQ(status().state, State::Idle);
}

TEST_F(SelfUpdate, OneCheckAtATime)
{
    // Size and list are placeholders, as this test downloads nothing.
    offer(5, "");
    // Without the hold the first check might be over before the second call, which would then
    // rightly start another one.
    m_server.hold(true);
    check();
    check();
    // An EXPECT and not an ASSERT, so that a failure here still reaches the line that releases the
    // server.
    EXPECT_EQ(status().state, State::Checking);
    m_server.hold(false);
    ASSERT_TRUE(waitUntil(settled));
    EXPECT_EQ(status().state, State::Available);
    // A single request shows that the second call was dropped, not queued for later.
    EXPECT_EQ(m_server.requests().size(), 1u);
    EXPECT_EQ(status().page, kPage);
    EXPECT_EQ(status().asset, kAsset);
}

TEST_F(SelfUpdate, InstallsOverTheAppImageAndNotesTheOldVersion)
{
    offer(s64(m_newImage.size()), goodSums());
    checkNow();
    ASSERT_EQ(status().state, State::Available);
    testing::internal::CaptureStderr();
    installNow();
    const std::string log = testing::internal::GetCapturedStderr();

    const Status s = status();
    EXPECT_EQ(s.state, State::Installed);
    EXPECT_EQ(s.error, "");
    EXPECT_EQ(s.received, m_newImage.size());
    EXPECT_EQ(s.total, m_newImage.size());
    // The hook records each change from the check onwards, so this also rules out a state that is
    // skipped, repeated or passed through only briefly.
    EXPECT_EQ(states(), (std::vector<State>{State::Checking, State::Available, State::Downloading, State::Verifying,
                                            State::Installed}));
    // Compared inside EXPECT_TRUE so that a mismatch does not print 300000 bytes.
    EXPECT_TRUE(readFile(m_image) == m_newImage);
    struct stat st{};
    ASSERT_EQ(stat(m_image.c_str(), &st), 0);
    // The wider mask also covers the set-user-id, set-group-id and sticky bits, which must all be
    // clear.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_FALSE(std::filesystem::exists(m_image + ".download"));
    const std::string note = rt::mods::userDir() + "updated-from.txt";
    // The note holds the version that did the installing, which the next start reads to report
    // what it was updated from.
    EXPECT_EQ(readFile(note), "1.0.1");
    EXPECT_NE(log.find("downloading Quellbrook_Recomp-1.0.2-x86_64.AppImage"), std::string::npos) << log;
    EXPECT_NE(log.find("Quellbrook_Recomp-1.0.2-x86_64.AppImage: 300000 bytes, checksum matches"), std::string::npos);
    EXPECT_NE(log.find(m_image + " replaced"), std::string::npos) << log;
    EXPECT_EQ(restartProgram(), m_image);

    // A second install after Installed does nothing.
    install();
    EXPECT_EQ(status().state, State::Installed);

    // The restarted program finds the note, once.
    rt::settings::get().check_updates = false;
    // The automatic check is off from here, so the child's init() handles only the note and the
    // leftover download, and the one check made is the explicit call further down.
    const std::string image = m_image;
    EXPECT_TRUE(loopback::inChild([&] {
        writeText(image + ".download", "left by a crash");
        testing::internal::CaptureStderr();
        init();
        const std::string log = testing::internal::GetCapturedStderr();
        // Both versions are the same because the test program itself is still 1.0.1: the note
        // supplies the first and version() the second.
        EXPECT_NE(log.find("updated from 1.0.1 to 1.0.1"), std::string::npos) << log;
        const Status s = status();
        EXPECT_EQ(s.state, State::Updated);
        EXPECT_EQ(s.from, "1.0.1");
        EXPECT_EQ(s.latest, "1.0.1");
        EXPECT_EQ(s.page, "https://github.com/pellmoor/vtr-quell/releases/tag/v1.0.1");
        EXPECT_FALSE(std::filesystem::exists(note));
        EXPECT_FALSE(std::filesystem::exists(image + ".download"));
        // A check after an update keeps the state; no install follows.
        check();
        // Waiting for settled() would prove nothing here, since the state stays Updated during the
        // check and counts as settled from the start. The installable flag is what shows that the
        // answer has arrived.
        EXPECT_TRUE(waitUntil([](const Status& s) { return s.installable; }));
        EXPECT_EQ(status().state, State::Updated);
        install();
        EXPECT_EQ(status().state, State::Updated);
    }));
    // Settings and user folder are shared by the whole run, so both are put back for later tests.
    // Removing a note that is already gone is not an error.
    rt::settings::get().check_updates = true;
    std::filesystem::remove(note);
}

TEST_F(SelfUpdate, AFailedInstallKeepsTheRunningAppImage)
{
    const std::string sums = goodSums();
    // The head belongs to a reply with the full image, while the case using it sends only the
    // first 100000 bytes, so the transfer ends early.
    const std::string cut = loopback::reply(200, m_newImage).head;
    auto upper = [](std::string text) {
        for (char& c : text)
            c = char(std::toupper(static_cast<unsigned char>(c)));
        return text;
    };
    struct Case {
        const char* label;
        s64 size;          // in the release answer
        std::string list;  // the checksum list
        loopback::Reply asset;
        std::string error;
    };
    // A size one byte above or 1000 bytes below the real one is refused although the checksum is
    // right, so the length has to agree by itself. A 404 for the AppImage gives the same message,
    // while a broken transfer has its own.
    const Case kCases[] = {
        {"a wrong checksum", s64(m_newImage.size()), sumsLine(std::string(64, 'e')), loopback::reply(200, m_newImage),
         "The download does not match the release's checksum. Try again."},
        {"an upper-case checksum list", s64(m_newImage.size()), sumsLine(upper(m_checksum)),
         loopback::reply(200, m_newImage), "The download does not match the release's checksum. Try again."},
        {"a cut download", s64(m_newImage.size()), sums, loopback::Reply{cut, m_newImage.substr(0, 100000)},
         "The download stopped (no connection?). Try again."},
        {"shorter than the release says", s64(m_newImage.size()) + 1, sums, loopback::reply(200, m_newImage),
         "The download was incomplete. Try again."},
        {"longer than the release says", s64(m_newImage.size()) - 1000, sums, loopback::reply(200, m_newImage),
         "The download was incomplete. Try again."},
        {"not found", s64(m_newImage.size()), sums, loopback::reply(404, "gone"),
         "The download was incomplete. Try again."},
        {"no checksum list", s64(m_newImage.size()), "", loopback::reply(200, m_newImage),
         "The release's checksum list could not be read. Try again later, or download it from the release page."},
        {"no line for the asset", s64(m_newImage.size()), std::string(64, 'a') + "  other-x86_64.AppImage\n",
         loopback::reply(200, m_newImage),
         "The release's checksum list could not be read. Try again later, or download it from the release page."},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        offer(c.size, c.list);
        m_server.set("/asset", c.asset);
        // A new check takes the updater from the previous case's Failed back to Available with
        // this case's size.
        checkNow();
        ASSERT_EQ(status().state, State::Available);
        installNow();
        EXPECT_EQ(status().state, State::Failed);
        EXPECT_EQ(status().error, c.error);
        expectOldImageKept();
    }

    // A retry from Failed starts over and can succeed.
    m_server.set("/asset", loopback::reply(200, m_newImage));
    // The retry uses the release from the last check, whose size was right, so only the AppImage
    // and the checksum list need good replies again.
    m_server.set("/sums", loopback::reply(200, sums));
    // Counted before the retry: two further requests and no third mean that the release itself is
    // not asked for again.
    const size_t before = m_server.requests().size();
    installNow();
    EXPECT_EQ(status().state, State::Installed);
    EXPECT_EQ(m_server.requests().size(), before + 2);  // the list again, then the AppImage
    EXPECT_TRUE(readFile(m_image) == m_newImage);
    std::filesystem::remove(rt::mods::userDir() + "updated-from.txt");
}

TEST_F(SelfUpdate, FilesThatCannotBeWritten)
{
    struct Case {
        const char* label;
        std::string image;
        std::string error;
    };
    // This folder is never created, so the download cannot even be opened beside the AppImage. The
    // other case gets further: its download can be written, but a file cannot take the place of a
    // folder.
    const std::string missing = m_dir.file("no such folder");
    const std::string folder = m_dir.file("a folder");
    // The inner folder gives the last check something to find, showing that the failed replacement
    // left the contents alone.
    std::filesystem::create_directories(folder + "/inside");
    const Case kCases[] = {
        {"no folder to write in", missing + "/Quellbrook.AppImage",
         "Quellbrook Recomp cannot write next to its AppImage (" + missing +
             "). Download the update from the release page."},
        {"a folder where the AppImage was", folder,
         "Could not replace the AppImage (" + folder + "). Download it from the release page."},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        // Overrides the path from SetUp() for this case; TearDown() removes the variable
        // afterwards.
        setenv("APPIMAGE", c.image.c_str(), 1);
        offer(s64(m_newImage.size()), goodSums());
        checkNow();
        installNow();
        EXPECT_EQ(status().state, State::Failed);
        EXPECT_EQ(status().error, c.error);
        EXPECT_FALSE(std::filesystem::exists(c.image + ".download"));
    }
    EXPECT_TRUE(std::filesystem::is_directory(folder + "/inside"));
}

namespace {

// An Ed25519 key pair of the test's own: the public half as the build's
// release key would give it, and signatures made with the private half.
class ReleaseKey {
public:
    // Each object generates a new random pair, so two of them stand for two different signers. The
    // context is needed only for the generation, while the key belongs to the object until its
    // destructor frees it.
    ReleaseKey()
    {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
        EVP_PKEY_keygen_init(ctx);
        EVP_PKEY_keygen(ctx, &m_key);
        EVP_PKEY_CTX_free(ctx);
    }
    ~ReleaseKey() { EVP_PKEY_free(m_key); }
    std::string publicHex() const
    {
        // An Ed25519 public key is 32 raw bytes, which become 64 lower-case digits.
        u8 raw[32];
        size_t size = sizeof raw;
        EVP_PKEY_get_raw_public_key(m_key, raw, &size);
        std::string hex;
        for (u8 b : raw) {
            // Room for two digits and the terminating zero; "%02x" keeps the leading zero, so 0x0A
            // becomes "0a" and the length stays fixed.
            char two[3];
            std::snprintf(two, sizeof two, "%02x", b);
            hex += two;
        }
        return hex;
    }
    std::string sign(const std::string& data) const
    {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        std::string signature(64, '\0');
        size_t size = signature.size();
        // Ed25519 does its own hashing, so no digest is named, and the message has to be signed in
        // a single call instead of being fed in pieces.
        EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, m_key);
        EVP_DigestSign(ctx, reinterpret_cast<u8*>(signature.data()), &size,
                       reinterpret_cast<const u8*>(data.data()), data.size());
        EVP_MD_CTX_free(ctx);
        // The result is 64 raw bytes, not hex, and may contain zeros, so it has to be handled by
        // length.
        return signature;
    }

private:
    EVP_PKEY* m_key = nullptr;
};

}  // namespace

TEST(UpdateSignature, Ed25519OverTheChecksumList)
{
    const ReleaseKey key, otherKey;
    const std::string list = std::string(64, 'a') + "  game-x86_64.AppImage\n";
    std::string flipped = key.sign(list);
    flipped[10] ^= 1;
    struct Case {
        const char* label;
        std::string data, signature, key;
        bool matches;
    };
    // Every refused case differs from the first in just one of its three inputs. The cut signature
    // has 63 bytes and the short key 62 digits, while the key of 64 g's has the right length but
    // no valid digit.
    const Case kCases[] = {
        {"signed", list, key.sign(list), key.publicHex(), true},
        {"another list", list + "\n", key.sign(list), key.publicHex(), false},
        {"a changed bit", list, flipped, key.publicHex(), false},
        {"another key", list, otherKey.sign(list), key.publicHex(), false},
        {"a cut signature", list, key.sign(list).substr(1), key.publicHex(), false},
        {"a key that is no hex", list, key.sign(list), std::string(64, 'g'), false},
        {"a short key", list, key.sign(list), key.publicHex().substr(2), false},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(signatureMatches(c.data, c.signature, c.key), c.matches) << c.label;
}

TEST_F(SelfUpdate, ASigningKeyAsksForTheSignature)
{
    const ReleaseKey key;
    // Set before the check, because whether a release can be installed is decided there and
    // depends on the key.
    setSigningKeyForTesting(key.publicHex());
    const std::string sums = goodSums();
    offer(s64(m_newImage.size()), sums);

    // A release without its signature cannot be installed in place.
    m_server.set(kApi, loopback::reply(200, releaseJson("v1.0.2", {{"SHA256SUMS.txt", m_server.url("/sums")},
                                                             {kAsset, m_server.url("/asset"), 300000}}, "")));
    checkNow();
    EXPECT_EQ(status().state, State::Available);
    EXPECT_FALSE(status().installable);

    offer(s64(m_newImage.size()), sums);
    // A well-formed signature over the right list, but made by a pair created on the spot, so only
    // the key is wrong.
    m_server.set("/sums.sig", loopback::reply(200, ReleaseKey().sign(sums)));
    checkNow();
    ASSERT_TRUE(status().installable);
    installNow();
    EXPECT_EQ(status().state, State::Failed);
    EXPECT_EQ(status().error,
              "The release's checksum list is not signed by the project's key. Download it from the release page.");
    expectOldImageKept();

    m_server.set("/sums.sig", loopback::reply(200, key.sign(sums)));
    testing::internal::CaptureStderr();
    // Installs straight from Failed with no new check; the corrected signature is the one thing
    // that changed.
    installNow();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status().state, State::Installed);
    EXPECT_NE(log.find("checksum list signed with the release key"), std::string::npos) << log;
    EXPECT_TRUE(readFile(m_image) == m_newImage);
    std::filesystem::remove(rt::mods::userDir() + "updated-from.txt");
}

TEST_F(SelfUpdate, AnAutomatedRunStaysOffTheNetworkAndTheUserFolder)
{
    offer(5, "");
    const std::string note = rt::mods::userDir() + "updated-from.txt";
    // A note that a normal start would read and delete, so finding it unchanged shows that init()
    // left the user folder alone.
    writeText(note, "0.9");
    rt::settings::get().check_updates = true;
    setenv("QX_HEADLESS", "1", 1);
    // Earlier tests may have left any state behind, so the test compares with this one instead of
    // expecting Idle.
    const State before = status().state;
    init();
    // Gives a check started in the background time to reach the server; without the pause the list
    // of requests could be empty merely because it was read too early.
    std::this_thread::sleep_for(50ms);
    unsetenv("QX_HEADLESS");
    EXPECT_EQ(status().state, before);
    EXPECT_TRUE(m_server.requests().empty());
    EXPECT_EQ(readFile(note), "0.9");
    std::filesystem::remove(note);
}
