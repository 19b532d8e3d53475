// Save states from the outside: quellbrook started headless on a disc of our
// own saves a state in one run, and a second run, booted from a disc whose
// boot program wrote other bytes, loads it and has the first run's guest
// memory and thread back; a third run with another key refuses it.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xxhash.h>
#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "runtime/mem.h"
#include "runtime/services/state_file.h"
#include "runtime/thread_records.h"
#include "tests/disc/fixtures/disc_builder.h"
#include "tests/support/program_run.h"

namespace fs = std::filesystem;

namespace {

std::vector<u8> readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The test boot program with its 32 marker bytes replaced, so its registers
// and the table it writes tell the discs apart.
std::string writeDisc(const fixtures::TempDir& dir, const std::string& name, const char (&marker)[33])
{
    std::vector<u8> data = readAll(std::string(QX_BOOT_PROGRAM_DIR) + "/data.bin");
    EXPECT_EQ(data.size(), 32u);
    std::copy(marker, marker + std::min<size_t>(32, data.size()), data.begin());
    fixtures::DiscPlan plan;
    plan.text.push_back({.address = 0x80700000, .bytes = readAll(std::string(QX_BOOT_PROGRAM_DIR) + "/text.bin")});
    plan.data.push_back({.address = 0x80710000, .bytes = data});
    plan.entry = 0x80700000;
    plan.files.push_back({.path = "shared/vtro.rel", .bytes = fixtures::pattern(0x400, 1)});
    const std::string path = dir.file(name);
    fixtures::writeFile(path, fixtures::buildDisc(plan).bytes);
    return path;
}

// The payload of a state file, checked against its header.
std::vector<u8> payloadOf(const std::string& path)
{
    const std::vector<u8> file = readAll(path);
    rt::state::FileHeader header{};
    if (file.size() < sizeof header)
        return {};
    std::memcpy(&header, file.data(), sizeof header);
    std::vector<u8> payload(header.rawSize);
    const size_t n = ZSTD_decompress(payload.data(), payload.size(), file.data() + sizeof header, header.packedSize);
    EXPECT_EQ(n, header.rawSize) << path;
    EXPECT_EQ(XXH3_64bits(payload.data(), payload.size()), header.checksum) << path;
    return payload;
}

constexpr size_t kMem1Body = rt::kMem1Size + rt::kLockedCacheUsed + rt::kScratchSize;

std::vector<u8> mem1Of(const std::vector<u8>& payload)
{
    if (payload.size() < 4 + kMem1Body || std::memcmp(payload.data(), "MEM1", 4) != 0)
        return {};
    return {payload.begin() + 4, payload.begin() + 4 + long(kMem1Body)};
}

// Fiber 0's guest registers, from the "THRD" chunk after "MEM1".
rt::Ctx fiber0Of(const std::vector<u8>& payload)
{
    rt::Ctx ctx{};
    const size_t thrd = 4 + kMem1Body;
    const size_t at = thrd + 4 + 4 + 4 + 1 + sizeof(rt::JmpArea) + 4;
    if (payload.size() < at + sizeof ctx || std::memcmp(payload.data() + thrd, "THRD", 4) != 0 ||
        payload[thrd + 12] != 1) {
        ADD_FAILURE() << "no fiber 0 in the state";
        return ctx;
    }
    std::memcpy(&ctx, payload.data() + at, sizeof ctx);
    return ctx;
}

u32 guestWord(const std::vector<u8>& mem1, u32 address)
{
    const u8* p = mem1.data() + (address - 0x80000000u);
    return u32(p[0]) << 24 | u32(p[1]) << 16 | u32(p[2]) << 8 | p[3];
}

std::vector<std::string> headless(const fixtures::TempDir& dir, const std::string& states, const std::string& script)
{
    return {"QX_NO_GFX=1", "QX_NO_AUDIO=1", "QX_HEADLESS=1", "HOME=" + dir.file("home"),
            "XDG_DATA_HOME=" + dir.file("home/.local/share"), "QX_STATE_DIR=" + states, "QX_STATE_SCRIPT=" + script};
}

}  // namespace

TEST(StateProgram, AStateSavedInOneRunLoadsInTheNextAndNowhereElse)
{
    fixtures::TempDir dir;
    fs::create_directories(dir.file("home"));
    const std::string discA = writeDisc(dir, "a.iso", "quellbrook save-state test disc ");
    const std::string discB = writeDisc(dir, "b.iso", "QUELLBROOK SAVE-STATE TEST DISC ");
    const std::string states = dir.file("states");

    const std::string first = runProgram(QX_PROGRAM, {"--disc", discA}, headless(dir, states, "1:save:3"), dir.path(), "slot 3 written", 15).log;
    ASSERT_NE(first.find("slot 3 written: " + states + "/GKVEQ9_slot3.qxs"), std::string::npos) << first;

    // Its own state first, then the first run's, then the loaded machine again.
    const std::string second =
        runProgram(QX_PROGRAM, {"--disc", discB}, headless(dir, states, "0.5:save:5,1:load:3,1.5:save:4"), dir.path(), "slot 4 written", 15).log;
    ASSERT_NE(second.find("slot 3 loaded"), std::string::npos) << second;
    ASSERT_NE(second.find("slot 4 written"), std::string::npos) << second;

    const std::vector<u8> saved = payloadOf(states + "/GKVEQ9_slot3.qxs");
    const std::vector<u8> own = payloadOf(states + "/GKVEQ9_slot5.qxs");
    const std::vector<u8> loaded = payloadOf(states + "/GKVEQ9_slot4.qxs");
    const std::vector<u8> savedMem = mem1Of(saved), ownMem = mem1Of(own), loadedMem = mem1Of(loaded);
    ASSERT_EQ(savedMem.size(), kMem1Body);
    ASSERT_EQ(loadedMem.size(), kMem1Body);
    EXPECT_EQ(guestWord(savedMem, 0x80710800), 0x7175656Cu);  // "quel"
    EXPECT_EQ(guestWord(ownMem, 0x80710800), 0x5155454Cu);    // "QUEL"
    EXPECT_TRUE(loadedMem == savedMem) << "guest memory after the load is not the saved run's";

    const rt::Ctx savedCtx = fiber0Of(saved), ownCtx = fiber0Of(own), loadedCtx = fiber0Of(loaded);
    EXPECT_EQ(ownCtx.gpr[20], 0x5155454Cu);
    EXPECT_EQ(savedCtx.gpr[20], 0x7175656Cu);
    for (int i = 0; i < 32; ++i) {
        if (i != 28) {  // the loop's counter
            EXPECT_EQ(loadedCtx.gpr[i], savedCtx.gpr[i]) << "r" << i;
        }
    }
    EXPECT_EQ(std::memcmp(loadedCtx.ps0, savedCtx.ps0, sizeof savedCtx.ps0), 0);
    EXPECT_EQ(std::memcmp(loadedCtx.cr, savedCtx.cr, sizeof savedCtx.cr), 0);
    EXPECT_EQ(loadedCtx.lr, savedCtx.lr);
    EXPECT_EQ(loadedCtx.msr, savedCtx.msr);

    // Another installation: the same build and layout, but another key.
    const std::string elsewhere = dir.file("elsewhere");
    fs::create_directories(elsewhere);
    fs::copy_file(states + "/GKVEQ9_slot3.qxs", elsewhere + "/GKVEQ9_slot3.qxs");
    const std::string third = runProgram(QX_PROGRAM, {"--disc", discA}, headless(dir, elsewhere, "0.5:load:3,1:save:6"), dir.path(),
                                         "slot 6 written", 15).log;
    EXPECT_NE(third.find("STATE 3 WAS NOT SAVED BY THIS INSTALLATION"), std::string::npos) << third;
    EXPECT_EQ(third.find("slot 3 loaded"), std::string::npos);
    EXPECT_NE(third.find("slot 6 written"), std::string::npos) << "the game went on";

    EXPECT_TRUE(fs::is_empty(dir.file("home")));
    EXPECT_EQ(fs::status(states + "/state.key").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}
