// The per-retrace host work: its debug switches by retrace number and the
// guest thread listing. The switches are read once, so each case runs in a
// child process of its own.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "runtime/frame_hook.h"
#include "runtime/host.h"
#include "runtime/mem.h"
#include "runtime/watch.h"
#include "tests/support/guest_fixture.h"

namespace fs = std::filesystem;

namespace {

size_t count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Runs `frames` retraces with the environment set and returns the log.
std::string retraces(int frames, std::initializer_list<std::pair<const char*, const char*>> env,
                     void (*between)(int frame) = nullptr)
{
    // Has to happen before the first viFrameHook call, because later changes to the switches are
    // not seen.
    for (const auto& [name, value] : env)
        setenv(name, value, 1);
    // Inside a death test's child stderr is already captured: send it to a file.
    char path[] = "/tmp/qx_frame_hook_XXXXXX";
    const int fd = mkstemp(path);
    const int saved = dup(2);
    dup2(fd, 2);
    // Counts from 1 so that the number given to between matches the retrace number in the log.
    for (int i = 1; i <= frames; ++i) {
        // Runs ahead of the hook, so the hook sees guest memory as changed for this frame.
        if (between)
            between(i);
        rt::viFrameHook();
    }
    // Text still buffered would otherwise come out after stderr is switched back and be missing
    // from the file.
    std::fflush(stderr);
    dup2(saved, 2);
    std::ifstream in(path);
    const std::string log{std::istreambuf_iterator<char>(in), {}};
    close(fd);
    unlink(path);
    return log;
}

}  // namespace

TEST(FrameHookDeathTest, PeeksEverySoManyRetracesUnlessTurnedOff)
{
    auto peeks = [] {
        GuestFixture fx;
        fx.w32(0x80001000, 0x11111111);
        fx.w32(0x80001020, 0x22222222);
        // The length is in hex: 24 is 36 bytes, or nine words, printed as eight, a bar and the
        // ninth. An address without a length gives one word. Two addresses at retraces 30 and 60
        // make four lines.
        const std::string log = retraces(60, {{"QX_PEEK", "80001000:24,81000000"}, {"QX_PEEK_EVERY", "30"}});
        const bool ok = count(log, "] v30 80001000: 11111111 00000000 00000000 00000000 00000000 00000000 00000000 "
                                   "00000000 | 22222222\n") == 1 &&
                        count(log, "] v60 81000000: 00000000\n") == 1 && count(log, "peek") == 4;
        // Ends the child at once with the result as its exit code. Each check uses a different
        // failing code, so the code tells which one failed.
        _exit(ok ? 0 : 10);
    };
    EXPECT_EXIT(peeks(), testing::ExitedWithCode(0), "");
    auto off = [] {
        GuestFixture fx;
        const std::string log = retraces(60, {{"QX_PEEK", "80001000"}, {"QX_PEEK_EVERY", "0"}});
        _exit(log.find("peek") == std::string::npos ? 0 : 11);
    };
    EXPECT_EXIT(off(), testing::ExitedWithCode(0), "");
}

TEST(FrameHookDeathTest, MemoryDumpsByRetraceNumber)
{
    auto dump = [] {
        GuestFixture fx;
        const fs::path dir = fs::temp_directory_path() / ("qx_dump_" + std::to_string(getpid()));
        fs::create_directories(dir / "build");
        // Dumps go to build/ under the current directory. The change of directory stays within the
        // child.
        fs::current_path(dir);
        fx.w32(0x80002000, 0xCAFEF00D);
        fx.backWindow(0x7F000000, 0x1000);
        fx.w32(0x7F000010, 0x01020304);
        // Each entry is retrace, address and length in hex. Retrace 0 never comes, so the first
        // entry writes nothing. The third asks for 6 bytes and gets 4, as only whole words are
        // written.
        const std::string log = retraces(3, {{"QX_MEM_DUMP", "0:80002000:10,2:80002000:8,3:7F000010:6"}});
        std::ifstream a(dir / "build/mem_2_00002000.bin", std::ios::binary);
        std::ifstream w(dir / "build/mem_3_7F000010.bin", std::ios::binary);
        const std::string bytesA{std::istreambuf_iterator<char>(a), {}}, bytesW{std::istreambuf_iterator<char>(w), {}};
        // The words appear in guest byte order, high byte first. The explicit length of 8 keeps
        // the zero bytes, which would otherwise end the string early.
        const bool ok = !fs::exists(dir / "build/mem_0_00002000.bin") && bytesA == std::string("\xCA\xFE\xF0\x0D\0\0\0\0", 8) &&
                        bytesW == std::string("\x01\x02\x03\x04", 4) && count(log, "wrote build/mem_") == 2;
        fs::remove_all(dir);
        _exit(ok ? 0 : 12);
    };
    EXPECT_EXIT(dump(), testing::ExitedWithCode(0), "");
}

TEST(FrameHookDeathTest, PointerWatchFollowsTheBlock)
{
    auto watch = [] {
        GuestFixture fx;
        // The pointer is null, then set, then null again. The first null is no change and is not
        // logged, so one line is expected for each of the other two. The watch starts 0x20 below
        // the pointer, at the block's header.
        const std::string log = retraces(3, {{"QX_WATCH_PTR", "80003000"}}, [](int frame) {
            rt::wr32(0x80003000, frame == 2 ? 0x80400040u : 0u);
        });
        const bool set = count(log, "80003000 now points to 80400040: watching 80400020+20 (header") == 1;
        const bool cleared = count(log, "80003000 now points to 00000000") == 1;
        _exit(set && cleared && rt::g_watch == 0 ? 0 : 13);
    };
    EXPECT_EXIT(watch(), testing::ExitedWithCode(0), "");
}

TEST(FrameHook, ThreadListStopsAfter32)
{
    GuestFixture fx;
    // A list that loops back on itself: 0x80500000 -> 0x80501000 -> 0x80500000 ...
    fx.w32(0x800000DC, 0x80500000);
    for (u32 t : {0x80500000u, 0x80501000u}) {
        fx.w16(t + 0x2C8, t == 0x80500000 ? 2 : 4);
        fx.w32(t + 0x2D0, 16);
        fx.w32(t + 0x2FC, t == 0x80500000 ? 0x80501000 : 0x80500000);
        fx.w32(t + 4, 0);
    }
    testing::internal::CaptureStderr();
    rt::dumpThreads();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count(log, "[thread]") + count(log, "thread] "), 32u) << log;
    // The 32 lines are shared evenly by the two threads of the loop, 16 each.
    EXPECT_EQ(count(log, "80500000 running  prio 16 waits on 00000000"), 16u) << log;
    EXPECT_EQ(count(log, "80501000 waiting  prio 16"), 16u);
}

TEST(FrameHook, WithoutAWindowTheInputIsPolled)
{
    GuestFixture fx;
    static int s_polls = 0;
    // A copy of the services, put back right after the call so that the polling stub does not stay
    // installed for later tests.
    const rt::HostServices saved = rt::host();
    rt::host().inputPoll = [] { ++s_polls; };
    setenv("QX_NO_GFX", "1", 1);
    // The counter is shared by the whole process, so the step is checked and not the value.
    const u32 before = rt::frameCount();
    rt::viFrameHook();
    rt::host() = saved;
    EXPECT_EQ(rt::frameCount(), before + 1);
    EXPECT_EQ(s_polls, 1);
}
