// The program from the outside: quellbrook started headless on a disc of our
// own, whose boot program runs in the interpreter, and the ways a start can fail.
#include <gtest/gtest.h>


#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "tests/disc/fixtures/disc_builder.h"
#include "tests/support/program_run.h"

namespace fs = std::filesystem;

namespace {

// A missing file fails the test through EXPECT, but the function still returns, with an empty
// vector, because ASSERT cannot be used in a function that returns a value.
std::vector<u8> programPart(const char* name)
{
    std::ifstream in(std::string(QX_BOOT_PROGRAM_DIR) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    return {std::istreambuf_iterator<char>(in), {}};
}

// The entry is the first byte of the text part, which is why the boot test looks for a jump to
// 80700000 in the log. Discs made with different ids get the same program and files.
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
    // The home folder is not made here: each test creates it before the run and checks at the end
    // that it is still empty.
    return {"QX_NO_GFX=1", "QX_NO_AUDIO=1", "QX_HEADLESS=1", "HOME=" + dir.file("home"),
            "XDG_DATA_HOME=" + dir.file("home/.local/share")};
}

// Takes the time stamp of the first log line whose text starts with what, or -1 if there is none:
// "[ 1.25 info] v60 " gives 1.25. Callers end what with a blank so that v60 does not match v600.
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
    // Address and length are hexadecimal: 40 is 64 bytes, the 16 words checked below. The 120 and
    // the address without its top bit come back in the dump's file name.
    env.push_back("QX_MEM_DUMP=120:80710800:40");
    env.push_back("QX_PEEK=80710800");
    env.push_back("QX_PEEK_EVERY=60");
    const ProgramRun run = runProgram(QX_PROGRAM, {"--disc", disc}, env, dir.path(), "v300 80710800", 15);

    EXPECT_NE(run.log.find("Quellbrook Recomp 1.0.1 started"), std::string::npos) << run.log;
    EXPECT_NE(run.log.find("] working directory " + dir.path()), std::string::npos);
    EXPECT_NE(run.log.find("recompiled functions; jumping to 80700000"), std::string::npos) << run.log;

    // The boot program's table, as the guest wrote it.
    std::ifstream dump(dir.file("build/mem_120_00710800.bin"), std::ios::binary);
    ASSERT_TRUE(dump) << run.log;
    const std::vector<u8> bytes{std::istreambuf_iterator<char>(dump), {}};
    ASSERT_EQ(bytes.size(), 64u);
    // Fifteen characters and the closing zero make 16 words. They are big-endian in the dump, so
    // the bytes are joined by hand: 'q' is 0x71, so the first word must be 0x5EED0071 and the last
    // 0x5EED0000.
    const char tag[16] = "quellbrook boot";
    for (int i = 0; i < 16; ++i) {
        const u32 word = u32(bytes[i * 4]) << 24 | u32(bytes[i * 4 + 1]) << 16 | u32(bytes[i * 4 + 2]) << 8 | bytes[i * 4 + 3];
        EXPECT_EQ(word, 0x5EED0000u + u8(tag[i])) << i;
    }

    // Retraces at 59.94 a second of guest time.
    const double t60 = secondsOf(run.log, "v60 "), t300 = secondsOf(run.log, "v300 ");
    // These stop the test on the -1 of a missing line and keep the divisor below above zero. From
    // v60 to v300 are 240 retraces, about 4.0 seconds; the tolerance allows roughly 3.64 to 4.45.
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
    // The path must be the argument after --disc: --disc=path reports no disc although that file
    // exists. Two messages stop after the colon, which leaves the reason that follows open.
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
        const ProgramRun run = runProgram(QX_PROGRAM, c.args, headless(dir), dir.path());
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.log.find(c.message), std::string::npos) << run.log;
    }
    EXPECT_TRUE(fs::is_empty(dir.file("home")));
}
