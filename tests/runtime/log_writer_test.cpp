// The session log: pruning, the caps, the home folder, the capture of stderr.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "runtime/log.h"
#include "runtime/log_writer.h"
#include "runtime/sysinfo.h"

namespace fs = std::filesystem;

namespace {

// A new directory under /tmp that lives as long as the object. The destructor removes it with its
// contents, also when a failed ASSERT leaves the test early.
struct TempDir {
    fs::path path;
    TempDir()
    {
        // mkdtemp replaces the X's in place, so the template must be a writable array and not a
        // string literal.
        char tmpl[] = "/tmp/qx_logw_XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path); }
};

std::string readFile(const fs::path& p)
{
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::stringstream ss(text);
    // A newline at the end of the text adds no empty entry, and a last line without one still
    // counts.
    for (std::string l; std::getline(ss, l);)
        out.push_back(l);
    return out;
}

// Each line without its "[hh:mm:ss.mmm] " stamp.
std::vector<std::string> bodies(const std::string& text)
{
    std::vector<std::string> out;
    for (const std::string& l : lines(text)) {
        EXPECT_TRUE(testing::internal::RE::PartialMatch(l, "^\\[[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}\\] ")) << l;
        // The stamp is 15 characters long: two brackets, twelve for the time and a space. Shorter
        // lines are kept whole, because substr would throw on a start beyond the end. The check
        // above only reports a bad stamp, so the caller still gets one entry per line.
        out.push_back(l.size() >= 15 ? l.substr(15) : l);
    }
    return out;
}

}  // namespace

TEST(LogWriter, PruningLeavesRoomForTheNewFileAmongTen)
{
    TempDir dir;
    for (int i = 0; i < 11; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "vtr_quell_2026-01-%02d_10-00-00.log", i + 1);
        std::ofstream(dir.path / name) << "x";
    }
    std::ofstream(dir.path / "other.log") << "x";
    // With a limit of 10, nine of the eleven sessions may stay so that the new file makes ten. The
    // files of January 1 and 2 go, and the 3rd is the oldest left. other.log is neither counted
    // nor removed.
    rt::logw::pruneSessions(dir.path, 10);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir.path))
        left.push_back(e.path().filename());
    // Directory order is unspecified; sorted, other.log comes before the session names.
    std::sort(left.begin(), left.end());
    ASSERT_EQ(left.size(), 10u);  // nine sessions and the unrelated file
    EXPECT_EQ(left[0], "other.log");
    EXPECT_EQ(left[1], "vtr_quell_2026-01-03_10-00-00.log");
}

TEST(LogWriter, HomeFolderIsShownAsTilde)
{
    TempDir dir;
    rt::logw::SessionFile f;
    ASSERT_TRUE(f.open(dir.path / "s.log"));
    f.setHome("/home/ann");
    f.writeLine("opened /home/ann/discs/a.iso and /home/ann/x");
    // The home folder is replaced as plain text, with no look at where a path component ends, so
    // "/home/annex" becomes "~ex".
    f.writeLine("/home/annex is someone else's prefix match too");
    f.close();
    const auto b = bodies(readFile(dir.path / "s.log"));
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(b[0], "opened ~/discs/a.iso and ~/x");
    EXPECT_EQ(b[1], "~ex is someone else's prefix match too");
}

TEST(LogWriter, AfterTenMegabytesOnlyErrorsAndTheEndAreKept)
{
    TempDir dir;
    rt::logw::SessionFile f;
    ASSERT_TRUE(f.open(dir.path / "s.log"));
    const std::string filler(1000, 'a');
    while (!f.capped())
        f.writeLine(filler);
    // An unchanged byte count is how this test sees that a line was dropped.
    const u64 atCap = f.written();
    f.writeLine("a warning");
    EXPECT_EQ(f.written(), atCap);
    f.writeLine("disc error here");
    f.writeLine("Error: card");
    f.writeLine("[    9.000 session] exit 0 after 0:00:09");
    EXPECT_GT(f.written(), atCap);
    // Error lines have a limit of their own: they are still written until the count passes
    // 0xBFFFFF, one byte short of 12 MiB. After that even a FATAL line is dropped. The loop ends
    // only because lines with FATAL still get through the first cap.
    while (f.written() <= 0xBFFFFF)
        f.writeLine("FATAL " + filler);
    const u64 atEnd = f.written();
    f.writeLine("FATAL: nothing more");
    EXPECT_EQ(f.written(), atEnd);
    f.close();

    const std::string text = readFile(dir.path / "s.log");
    // written() must match the file size to the byte, so it includes the stamps and the notice
    // about the cap.
    EXPECT_EQ(text.size(), atEnd);
    // The notice stands directly after a newline, without the time stamp of other lines, so
    // bodies() would report it as badly stamped.
    EXPECT_NE(text.find("\n[log] this session's log reached 10 MB: from here only errors, crash reports and the end\n"),
              std::string::npos);
    EXPECT_EQ(text.find("a warning"), std::string::npos);
    EXPECT_NE(text.find("disc error here"), std::string::npos);
    EXPECT_NE(text.find("Error: card"), std::string::npos);
    EXPECT_NE(text.find("exit 0 after"), std::string::npos);
}

TEST(LogWriter, StartModeNamesSteamAndTheParent)
{
    // env names a variable to set to 1 for the row, or is null for none. A Steam variable decides
    // even when the parent is a shell, and an empty parent leaves out the bracketed part.
    struct Case {
        const char* parent;
        const char* env;
        const char* mode;
    };
    const Case kCases[] = {
        {"Steam", nullptr, "through Steam (Steam Input may sit between the controllers and the game) (parent Steam)"},
        {"bash", "SteamAppId", "through Steam (Steam Input may sit between the controllers and the game) (parent bash)"},
        {"HearthLauncher.exe", nullptr, "through HearthLauncher (parent HearthLauncher.exe)"},
        {"bash", nullptr, "directly (parent bash)"},
        {"", nullptr, "directly"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.mode);
        // The tests may themselves have been started through Steam, so each row begins without
        // these variables.
        for (const char* v : {"SteamGameId", "SteamAppId", "SteamClientLaunch"})
            unsetenv(v);
        if (c.env)
            setenv(c.env, "1", 1);
        EXPECT_EQ(rt::sysinfo::startMode(c.parent), c.mode);
    }
    unsetenv("SteamAppId");
}

TEST(LogWriterDeathTest, EverythingWrittenToStderrReachesTheSessionFile)
{
    TempDir dir;
    const fs::path logs = dir.path / "logs";
    auto session = [&] {
        setenv("QX_LOG_DIR", logs.c_str(), 1);
        unsetenv("QX_LOG_STDERR");
        setenv("HOME", dir.path.c_str(), 1);
        const std::string file = rt::logw::openSession();
        // 20 is an exit code of its own for a session file that was not opened or has an
        // unexpected name.
        if (file.empty() || file.rfind(logs.string() + "/vtr_quell_", 0) != 0)
            _exit(20);
        rt::logf("test", "hello from %s/x", dir.path.c_str());
        std::fputs("a library's line\r\n", stderr);
        std::fputs("no newline at the end", stderr);
        rt::quit(0);
    };
    // The pattern is matched against the child's stderr, so the captured lines must also still
    // arrive there and not only in the file.
    EXPECT_EXIT(session(), testing::ExitedWithCode(0), "hello from");
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(logs))
        files.push_back(e.path());
    ASSERT_EQ(files.size(), 1u);
    const auto b = bodies(readFile(files[0]));
    // Four writes give three lines. The carriage return is removed from the second, and the text
    // without a newline is joined by the exit line that quit() logs. HOME is the temporary
    // directory, which is why the first line shows "~/x".
    ASSERT_EQ(b.size(), 3u);
    EXPECT_TRUE(testing::internal::RE::FullMatch(b[0], "\\[ +[0-9.]+ test  \\] hello from ~/x")) << b[0];
    EXPECT_EQ(b[1], "a library's line");
    EXPECT_TRUE(testing::internal::RE::FullMatch(b[2], "no newline at the end\\[ +[0-9.]+ session\\] exit 0 after 0:00:00"))
        << b[2];
}

TEST(LogWriter, AutomatedRunsWriteNoSessionLog)
{
    // With both variables unset, neither can influence the result, and QX_HEADLESS is the setting
    // under test.
    unsetenv("QX_LOG_DIR");
    unsetenv("QX_LOG_STDERR");
    setenv("QX_HEADLESS", "1", 1);
    EXPECT_EQ(rt::logw::openSession(), "");
    EXPECT_FALSE(rt::logw::active());
    unsetenv("QX_HEADLESS");
}
