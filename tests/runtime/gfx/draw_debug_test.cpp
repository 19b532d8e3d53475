// QX_GX_SKIP rules and QX_GX_DUMP text dumps.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "runtime/gfx/draw_debug.h"

#include "tests/runtime/gfx/bridge_fixture.h"

using namespace gfxtest;
using rt::gfx::bridge::SkipRule;

namespace {

// Checks the two debugging aids of the draw path: rules that drop chosen draws, and text dumps of
// chosen frames. The skip tests set the rules in the environment, move the retrace counter or
// registers and ask whether a draw still produces output. The dump tests work in a temporary
// folder, play frames by raising the frame counter themselves and then search the written text. A
// dump has to be closed by a command outside its range before it is read.
TEST(SkipRules, ParseUpToTheFirstRuleWithoutAColon)
{
    struct Case {
        const char* name;
        const char* text;
        std::vector<SkipRule> rules;
    };
    // A single number stands for a range of one, both for times and for draw indices. In the
    // fourth text "2-3" has no colon, so reading ends there and the valid "4:b5" after it is never
    // reached.
    const Case kCases[] = {
        {"retraces, primitive", "100-200:p90", {{100, 200, false, 'p', 0x90, 0}}},
        {"seconds, index range", "s5:i3-7", {{5, 5, true, 'i', 3, 7}}},
        {"every draw, two rules", "7:*;8-9:tABC", {{7, 7, false, '*', 0, 0}, {8, 9, false, 't', 0xABC, 0}}},
        {"stops at a rule without colon", "1:z3;2-3;4:b5", {{1, 1, false, 'z', 3, 0}}},
        {"one index", "0-5:i4", {{0, 5, false, 'i', 4, 4}}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::vector<SkipRule> rules = rt::gfx::bridge::parseSkipRules(c.text);
        ASSERT_EQ(rules.size(), c.rules.size());
        for (size_t i = 0; i < rules.size(); ++i) {
            EXPECT_EQ(rules[i].from, c.rules[i].from);
            EXPECT_EQ(rules[i].to, c.rules[i].to);
            EXPECT_EQ(rules[i].seconds, c.rules[i].seconds);
            EXPECT_EQ(rules[i].kind, c.rules[i].kind);
            EXPECT_EQ(rules[i].value, c.rules[i].value);
            EXPECT_EQ(rules[i].last, c.rules[i].last);
        }
    }
}

class Skip : public BridgeTest {
protected:
    // Whether a draw of the primitive reaches the renderer.
    bool drawn(u8 primitive)
    {
        // The first call clears what earlier commands left. The draw has no vertices, so it needs
        // no data after it whatever the vertex format is.
        out();
        send(Stream().draw(primitive, 0, 0));
        return !out().empty();
    }
};

TEST_F(Skip, APrimitiveRuleDropsItsDrawsDuringItsRetraces)
{
    ScopedEnv env("QX_GX_SKIP", "100-200:p90");
    struct Case {
        const char* name;
        u64 vblanks;
        u8 primitive;
        bool drawn;
    };
    // Both ends of the range belong to it. The low three bits of the opcode are the vertex format
    // and are ignored, so p90 also drops 0x93 and 0x97 but not 0x80.
    const Case kCases[] = {
        {"before", 99, 0x90, true},   {"first", 100, 0x90, false}, {"strip format 3", 150, 0x93, false},
        {"quads", 150, 0x80, true},   {"last", 200, 0x97, false},  {"after", 201, 0x90, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        state().vblanks = c.vblanks;
        EXPECT_EQ(drawn(c.primitive), c.drawn);
    }
    EXPECT_EQ(state().frameDraws, std::size(kCases)) << "dropped draws still count";
}

TEST_F(Skip, AnIndexRuleDropsDrawsOfEveryFrameByTheirPlace)
{
    ScopedEnv env("QX_GX_SKIP", "s0:i3-7");  // the first second
    std::vector<bool> seen;
    for (int i = 0; i < 10; ++i)
        seen.push_back(drawn(0x80));
    // Indices start at 0 and include both ends. Dropped draws must advance the index too, or it
    // would stay at 3 and nothing after it would be drawn.
    EXPECT_EQ(seen, (std::vector<bool>{true, true, true, false, false, false, false, false, true, true}));
}

TEST_F(Skip, RegisterRulesMatchTheStateOfTheDraw)
{
    // Four rules for retrace 0, one for each kind of register. The cleared registers match none of
    // them, which the first draw below confirms.
    ScopedEnv env("QX_GX_SKIP", "0:z3;0:b1234;0:v2200;0:t800");
    struct Case {
        const char* name;
        u8 reg;
        u32 value;
    };
    const Case kCases[] = {
        {"depth mode", 0x40, 0x000003},
        {"blend mode", 0x41, 0xAB1234},
        {"texture map 0's image 3", 0x94, 0x000800},
    };
    EXPECT_TRUE(drawn(0x80));
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        bp(c.reg, c.value);
        EXPECT_FALSE(drawn(0x80));
        // Cleared before the next case, so that a single rule can be the cause of each drop.
        bp(c.reg, 0);
        EXPECT_TRUE(drawn(0x80));
    }
    cp(0x50, 0x2200);
    EXPECT_FALSE(drawn(0x80));
}

class Dump : public BridgeTest {
protected:
    void SetUp() override
    {
        BridgeTest::SetUp();
        // Dumps go to "build" below the current directory, so the test moves into a folder of its
        // own. The process id keeps test processes running side by side apart.
        m_old = std::filesystem::current_path();
        m_dir = std::filesystem::temp_directory_path() / ("qx_gx_dump_" + std::to_string(getpid()));
        std::filesystem::create_directories(m_dir / "build");
        std::filesystem::current_path(m_dir);
    }
    void TearDown() override
    {
        rt::gfx::bridge::setDumpSwitch(nullptr);
        // Leaves the folder before deleting it, so the process does not stay in a directory that
        // is gone.
        std::filesystem::current_path(m_old);
        std::filesystem::remove_all(m_dir);
        BridgeTest::TearDown();
    }

    static std::string read(const char* name)
    {
        // A missing file gives an empty string, on which the callers' searches then fail.
        std::ifstream in(std::string("build/") + name);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // One frame: a BP write, a CP write, an XF write, a draw; the frame ends.
    void frame()
    {
        bp(0x40, 0x000017);
        cp(0x50, 0x2200);
        xf(0x1000, {0x3F800000});
        // The vertex is four bytes: 0x2200 asks for a direct position and colour, two bytes each
        // under the zero format.
        send(Stream().draw(0x80, 0, 1).put32(0x11223344));
        // Stands in for presenting the frame. Commands sent before this line belong to the old
        // number, and clearing inFrame lets the next one open a new frame.
        state().frames += 1;
        state().inFrame = false;
    }

    std::filesystem::path m_old, m_dir;
};

TEST_F(Dump, AFrameNumberAndCountDumpThatManyFramesIntoOneFile)
{
    rt::gfx::bridge::setDumpSwitch("500,3");
    // The loop plays frames 499 to 503, so one comes before the range of 500 to 502 and one after
    // it.
    state().frames = 499;
    for (int i = 0; i < 5; ++i)
        frame();
    bp(0x00, 0);  // a command after the range closes the file
    EXPECT_FALSE(std::filesystem::exists("build/gx_frame_499.txt"));
    EXPECT_FALSE(std::filesystem::exists("build/gx_frame_501.txt"));
    const std::string text = read("gx_frame_500.txt");
    size_t headers = 0;
    for (size_t at = text.find("=== presented frame"); at != std::string::npos;
         at = text.find("=== presented frame", at + 1))
        ++headers;
    EXPECT_EQ(headers, 3u);
    EXPECT_NE(text.find("=== presented frame 502\nBP state:\n  00=000000 01=000000"), std::string::npos);
    EXPECT_NE(text.find("\n  10=000000"), std::string::npos) << "sixteen registers a line";
    EXPECT_NE(text.find("\nCP arrays: 0:00000000/0 1:00000000/0"), std::string::npos);
    EXPECT_NE(text.find("BP 40 = 000017\n"), std::string::npos);
    EXPECT_NE(text.find("CP 50 = 00002200\n"), std::string::npos);
    EXPECT_NE(text.find("XF 1000 x1: 3F800000(1)\n"), std::string::npos);
    EXPECT_NE(text.find("DRAW prim 80 fmt 0 count 1 vsize 4 vcd 00002200/00000000 vat 00000000 00000000 00000000: 11 "
                        "22 33 44\n"),
              std::string::npos);
}

TEST_F(Dump, IndexedLoadsAndIndexedPositionsShowTheirGuestBytes)
{
    rt::gfx::bridge::setDumpSwitch("0");
    fx.w32(0x80001000, 0xAABBCCDD);
    fx.w32(0x80001004, 0x01020304);
    // Both arrays start at 0x1000 with a stride of 4, so index 1 reads 0x1004 in the indexed load
    // and in the draw alike.
    cp(0xAC, 0x1000);  // indexed-load array A
    cp(0xBC, 4);
    cp(0xA0, 0x1000);  // positions
    cp(0xB0, 4);
    cp(0x50, 2 << 9);  // position by 8-bit index
    send(Stream().indexed_xf(0x20, 1, 1, 0x010));
    send(Stream().draw(0x90, 0, 2).put8(1).put8(0));
    // Changed after both reads. The lines of the load and the draw must keep 01020304, and the new
    // word appears only as LATER when the dump ends.
    fx.w32(0x80001004, 0x05060708);
    state().frames = 1;
    bp(0x00, 0);
    const std::string text = read("gx_frame_0.txt");
    EXPECT_NE(text.find("LOAD_INDX A idx 1 len 1 dst 010 from 00001004: 01020304\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  POS array 00001000 stride 4: [1]01020304 [0]AABBCCDD\n"), std::string::npos) << text;
    EXPECT_NE(text.find("LATER 00001004: 05060708\n"), std::string::npos) << text;
}

TEST_F(Dump, AStartTimeDumpsTheFrameAfterItAndTheNextTimeWaits)
{
    // The first time has passed by the first command, yet a dump starts only at a frame's
    // beginning: frame 7 is left out, and 8 and 9 are written. The second time is more than a day
    // away.
    rt::gfx::bridge::setDumpSwitch("t0.0000001;t100000,2");
    state().frames = 7;
    for (int i = 0; i < 5; ++i)
        frame();
    bp(0x00, 0);
    EXPECT_FALSE(std::filesystem::exists("build/gx_frame_7.txt"));
    EXPECT_TRUE(std::filesystem::exists("build/gx_frame_8.txt"));
    EXPECT_NE(read("gx_frame_8.txt").find("=== presented frame 9"), std::string::npos) << "two frames from each time";
    EXPECT_FALSE(std::filesystem::exists("build/gx_frame_10.txt"));
}

TEST_F(Dump, AFolderThatCannotBeWrittenLeavesTheGameRunning)
{
    // Without the folder the dump file cannot be created. The frame must still run through, and
    // its draw must be counted.
    std::filesystem::remove_all("build");
    rt::gfx::bridge::setDumpSwitch("0");
    frame();
    EXPECT_EQ(state().frameDraws, 1u);
}

}  // namespace
