// The program from the outside: quellbrook started headless on a disc of our
// own, whose boot program runs in the interpreter, and the ways a start can fail.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "tests/disc/fixtures/disc_builder.h"

namespace fs = std::filesystem;

namespace {

struct ProgramRun {
    int exitCode = -1;  // -1: still running when the test stopped it
    std::string log;
};

// Runs the program with the arguments and extra environment in folder, until
// it exits, the log contains `until`, or the time is up.
ProgramRun runProgram(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& folder,
               const std::string& until = "", double seconds = 10)
{
    int out[2];
    if (pipe(out) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 2);
        dup2(out[1], 1);
        close(out[0]);
        if (chdir(folder.c_str()) != 0)
            _exit(90);
        for (const std::string& e : env)
            putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> argv{const_cast<char*>(QX_PROGRAM)};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(QX_PROGRAM, argv.data());
        _exit(91);
    }
    close(out[1]);
    ProgramRun run;
    bool ended = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || (!until.empty() && run.log.find(until) != std::string::npos))
            break;
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, int(left.count())) <= 0)
            continue;
        char buf[4096];
        const ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) {
            ended = true;
            break;
        }
        run.log.append(buf, size_t(n));
    }
    int status = 0;
    if (!ended)
        kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    if (ended && WIFEXITED(status))
        run.exitCode = WEXITSTATUS(status);
    close(out[0]);
    return run;
}

std::vector<u8> programPart(const char* name)
{
    std::ifstream in(std::string(QX_BOOT_PROGRAM_DIR) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    return {std::istreambuf_iterator<char>(in), {}};
}

std::string writeDisc(const fixtures::TempDir& dir, const std::string& name, const std::string& id = "GKVEQ9")
{
    fixtures::DiscPlan plan;
    plan.id = id;
    plan.text.push_back({.address = 0x80700000, .bytes = programPart("text.bin")});
    plan.data.push_back({.address = 0x80710000, .bytes = programPart("data.bin")});
    plan.entry = 0x80700000;
    plan.files.push_back({.path = "shared/vtro.rel", .bytes = fixtures::pattern(0x400, 1)});
    plan.files.push_back({.path = "stream/a.dat", .bytes = fixtures::pattern(0x100, 2)});
    const std::string path = dir.file(name);
    fixtures::writeFile(path, fixtures::buildDisc(plan).bytes);
    return path;
}

// Headless, automated, and with a home folder of its own.
std::vector<std::string> headless(const fixtures::TempDir& dir)
{
    return {"QX_NO_GFX=1", "QX_NO_AUDIO=1", "QX_HEADLESS=1", "HOME=" + dir.file("home"),
            "XDG_DATA_HOME=" + dir.file("home/.local/share")};
}

double secondsOf(const std::string& log, const std::string& what)
{
    const std::regex line("\\[ *([0-9.]+) [a-z]+ *\\] " + what);
    std::smatch m;
    return std::regex_search(log, m, line) ? std::stod(m[1]) : -1;
}

}  // namespace

TEST(Startup, BootsTheDiscAndRunsItsBootProgram)
{
    fixtures::TempDir dir;
    fs::create_directories(dir.file("home"));
    fs::create_directories(dir.file("build"));
    const std::string disc = writeDisc(dir, "GKVEQ9.iso");
    std::vector<std::string> env = headless(dir);
    env.push_back("QX_MEM_DUMP=120:80710800:40");
    env.push_back("QX_PEEK=80710800");
    env.push_back("QX_PEEK_EVERY=60");
    const ProgramRun run = runProgram({"--disc", disc}, env, dir.path(), "v300 80710800", 15);

    EXPECT_NE(run.log.find("Quellbrook Recomp 1.0.1 started"), std::string::npos) << run.log;
    EXPECT_NE(run.log.find("] working directory " + dir.path()), std::string::npos);
    EXPECT_NE(run.log.find("recompiled functions; jumping to 80700000"), std::string::npos) << run.log;

    // The boot program's table, as the guest wrote it.
    std::ifstream dump(dir.file("build/mem_120_00710800.bin"), std::ios::binary);
    ASSERT_TRUE(dump) << run.log;
    const std::vector<u8> bytes{std::istreambuf_iterator<char>(dump), {}};
    ASSERT_EQ(bytes.size(), 64u);
    const char tag[16] = "quellbrook boot";
    for (int i = 0; i < 16; ++i) {
        const u32 word = u32(bytes[i * 4]) << 24 | u32(bytes[i * 4 + 1]) << 16 | u32(bytes[i * 4 + 2]) << 8 | bytes[i * 4 + 3];
        EXPECT_EQ(word, 0x5EED0000u + u8(tag[i])) << i;
    }

    // Retraces at 59.94 a second of guest time.
    const double t60 = secondsOf(run.log, "v60 "), t300 = secondsOf(run.log, "v300 ");
    ASSERT_GT(t60, 0) << run.log;
    ASSERT_GT(t300, t60);
    // "About" the rate: a loaded machine runs the timer thread late now and then.
    EXPECT_NEAR(240 / (t300 - t60), 59.94, 59.94 * 0.10);

    // An automated run leaves the user's folders alone.
    EXPECT_TRUE(fs::is_empty(dir.file("home")));
}

TEST(Startup, DiscArgumentsAndUnusableDiscs)
{
    fixtures::TempDir dir;
    fs::create_directories(dir.file("home"));
    const std::string other = writeDisc(dir, "other.iso", "GALE01");
    const std::string notDisc = dir.file("notes.iso");
    fixtures::writeFile(notDisc, fixtures::text(0x10000, 3));
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string message;
    };
    const Case kCases[] = {
        {"no disc", {}, "FATAL: no disc image: pass --disc <your Quellbrook .iso or .rvz>"},
        {"--disc last", {"--disc"}, "FATAL: no disc image"},
        {"--disc=x", {"--disc=" + other}, "FATAL: no disc image"},
        {"missing file", {"--disc", dir.file("nothing.iso")}, "FATAL: --disc " + dir.file("nothing.iso") + ": "},
        {"not a disc", {"--disc", notDisc}, "FATAL: --disc " + notDisc + ": This is not a GameCube disc image."},
        {"another game", {"--disc", other}, "FATAL: --disc " + other + ": "},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const ProgramRun run = runProgram(c.args, headless(dir), dir.path());
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.log.find(c.message), std::string::npos) << run.log;
    }
    EXPECT_TRUE(fs::is_empty(dir.file("home")));
}
