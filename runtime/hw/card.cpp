// The memory card's flash protocol, its image in memory and the image file.
//
// The image file is the player's saves, so it is only ever replaced whole:
// the new contents go to a sibling ".tmp" that is renamed over the old file,
// and a program killed at any moment leaves either the old or the new card.
// Pending changes are written at every retrace and on every way out.
#include "runtime/hw/card.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bitset>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "runtime/log.h"
#include "runtime/state.h"
#include "runtime/user_dir.h"
#include "runtime/hw/devices.h"
#include "runtime/hw/exi.h"

namespace rt {
namespace {

constexpr const char* kCardName = "saves/GKVEQ9_A.raw";
constexpr u32 kMbit = 128 * 1024;  // bytes
constexpr u32 kSectorSize = 8192;
constexpr u32 kNoDirt = 0xFFFFFFFF;
constexpr u8 kReady = 0x41;  // unlocked and ready

struct MemCard {
    bool present = false;
    std::vector<u8> image;
    std::string path;    // as configured, for the log
    std::string target;  // the file written: path with symbolic links resolved
    u64 fileBytes = 0;   // length of the file read; bytes beyond the image are kept
    u32 size = 4;        // Mbit
    u8 status = kReady;
    u8 interruptEnable = 0;
    u32 byteCount = 0;
    u8 command = 0;
    u8 args[5] = {};
    u32 address = 0;
    u32 dirtyBegin = kNoDirt, dirtyEnd = 0;
    bool detached = false;
};

// The guest thread changes the cards; the quit hooks may flush them from the
// signal thread, or from the guest thread inside a crash report.
std::recursive_mutex s_mu;
MemCard s_card[2];
u32 s_cardCommands = 0;
bool s_writeFailTold = false;
const bool s_cardLog = envFlag("QX_CARD_LOG");

void markDirty(MemCard& c, u32 begin, u32 end)
{
    c.dirtyBegin = std::min(c.dirtyBegin, begin);
    c.dirtyEnd = std::max(c.dirtyEnd, end);
}

u32 cardAddr(const u8* a) { return u32(a[1] & 0x7F) << 17 | u32(a[2]) << 9 | u32(a[3] & 3) << 7 | (a[4] & 0x7F); }

bool knownCommand(u8 command)
{
    switch (command) {
    case 0x00:
    case 0x52:
    case 0x81:
    case 0x83:
    case 0x89:
    case 0xF1:
    case 0xF2:
    case 0xF4: return true;
    default: return false;
    }
}

u8 cardByte(MemCard& c, u8 byte)
{
    const u32 k = c.byteCount++;
    const u32 wrap = u32(c.image.size()) - 1;
    if (k == 0) {
        c.command = byte;
        if (byte == 0x89)
            c.status &= u8(~0x18);
        static std::bitset<256> s_told;
        if (!knownCommand(byte) && !s_told[byte]) {
            s_told[byte] = true;
            logf("card", "unhandled command %02X", byte);
        }
        return 0xFF;
    }
    switch (c.command) {
    case 0x00:  // card id: the size in Mbit after one zero byte
        return k >= 2 && k <= 5 ? u8(c.size >> (8 * (5 - k))) : 0;
    case 0x52:  // read: four address bytes, four dummy bytes, then data
        if (k <= 4) {
            c.args[k] = byte;
            if (k == 4)
                c.address = cardAddr(c.args);
            return 0;
        }
        if (k <= 8)
            return 0;
        return c.image[c.address++ & wrap];
    case 0x81:
        if (k == 1)
            c.interruptEnable = byte & 1;
        return 0;
    case 0x83: return k == 1 ? 0 : c.status;
    case 0xF1:
    case 0xF4:
        if (k <= 4)
            c.args[k] = byte;
        return 0;
    case 0xF2:  // page program: the address wraps inside its 128-byte page
        if (k <= 4) {
            c.args[k] = byte;
            if (k == 4)
                c.address = cardAddr(c.args);
            return 0;
        }
        {
            const u32 at = c.address & wrap;
            c.image[at] = byte;
            markDirty(c, at, at + 1);
            c.address = (c.address & ~0x7Fu) | ((c.address + 1) & 0x7F);
        }
        return 0;
    default: return 0;
    }
}

// The card image plus whatever the file held beyond it, written to a sibling
// ".tmp" and renamed over the file.
bool replaceFile(const MemCard& c, bool sync)
{
    const std::string tmp = c.target + ".tmp";
    FILE* out = std::fopen(tmp.c_str(), "wb");
    if (!out)
        return false;
    struct stat st {};
    if (::stat(c.target.c_str(), &st) == 0)
        ::fchmod(fileno(out), st.st_mode & 07777);
    bool ok = std::fwrite(c.image.data(), 1, c.image.size(), out) == c.image.size();
    if (ok && c.fileBytes > c.image.size()) {
        // A file of an unusual length is used as a 4 Mbit card; its other bytes stay as they were.
        FILE* in = std::fopen(c.target.c_str(), "rb");
        ok = in && std::fseek(in, long(c.image.size()), SEEK_SET) == 0;
        u64 left = c.fileBytes - c.image.size();
        std::vector<u8> chunk(64 * 1024);
        while (ok && left > 0) {
            const size_t n = size_t(std::min<u64>(left, chunk.size()));
            ok = std::fread(chunk.data(), 1, n, in) == n && std::fwrite(chunk.data(), 1, n, out) == n;
            left -= n;
        }
        if (in)
            std::fclose(in);
    }
    ok = ok && std::fflush(out) == 0 && (!sync || ::fsync(fileno(out)) == 0);
    ok = std::fclose(out) == 0 && ok;
    ok = ok && std::rename(tmp.c_str(), c.target.c_str()) == 0;
    if (!ok)
        std::remove(tmp.c_str());
    return ok;
}

void flush(MemCard& c, bool sync)
{
    std::lock_guard lock(s_mu);
    if (!c.present || c.dirtyBegin >= c.dirtyEnd || c.target.empty() || c.detached)
        return;
    if (!replaceFile(c, sync)) {
        if (!s_writeFailTold) {
            s_writeFailTold = true;
            logf("card", "cannot write %s", c.path.c_str());
        }
        return;
    }
    c.fileBytes = std::max<u64>(c.fileBytes, c.image.size());
    c.dirtyBegin = kNoDirt;
    c.dirtyEnd = 0;
}

void cardFlushAll()
{
    for (MemCard& c : s_card)
        flush(c, true);
}

void registerExitFlush()
{
    static bool s_registered = false;
    if (s_registered)
        return;
    s_registered = true;
    std::atexit(cardFlushAll);
    addQuitHook([](int) { cardFlushAll(); });
    addRestartHook(cardFlushAll);
}

// The console's card library makes the card's flash id from its serial when
// it formats it; the SRAM holds the id of the card in each slot.
void deriveFlashId(const MemCard& c)
{
    const u8* h = c.image.data();
    if (c.image.size() < 512 || (h[0x20] | h[0x21]) != 0)
        return;
    u64 r = 0;
    for (int i = 0x0C; i < 0x14; ++i)
        r = r << 8 | h[i];
    u8* sram = exiSram();
    u8 sum = 0;
    for (int i = 0; i < 12; ++i) {
        r = (r * 1103515245 + 12345) >> 16;
        sram[0x14 + i] = u8(h[i] - u8(r));
        sum = u8(sum + sram[0x14 + i]);
        r = ((r * 1103515245 + 12345) >> 16) & 0x7FFF;
    }
    sram[0x3A] = sum ^ 0xFF;
}

u32 sizeForLength(u64 length)
{
    for (u32 mbit : {4u, 8u, 16u, 32u, 64u, 128u})
        if (length == u64(mbit) * kMbit)
            return mbit;
    return 0;
}

const char* explicitPath()
{
    const char* p = std::getenv("QX_CARD_A");
    return p && *p ? p : nullptr;
}

bool fileExists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

std::string cardImagePath(int slot)
{
    if (slot != 0)
        return {};
    if (const char* p = explicitPath())
        return p;
    if (fileExists(kCardName))
        return kCardName;
    const std::string dir = mods::userDir();
    return dir.empty() ? std::string(kCardName) : dir + kCardName;
}

void cardAttachSlotA()
{
    std::lock_guard lock(s_mu);
    MemCard& c = s_card[0];
    c = MemCard{};
    // An automated run keeps away from the user's folder: its card lives in memory.
    if (mods::automatedRun() && !explicitPath() && !fileExists(kCardName)) {
        c.image.assign(c.size * kMbit, 0xFF);
        c.present = true;
        logf("card", "slot A: automated run: a new card in memory only");
        return;
    }
    const std::string path = cardImagePath(0);
    std::error_code ec;
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty())
        std::filesystem::create_directories(parent, ec);
    c.path = path;
    c.target = path;

    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        // Never replace a file that exists but cannot be read: it may hold saves.
        FILE* in = S_ISREG(st.st_mode) ? std::fopen(path.c_str(), "rb") : nullptr;
        if (!in) {
            logf("card", "slot A: cannot read %s; no card", path.c_str());
            c = MemCard{};
            return;
        }
        c.fileBytes = u64(st.st_size);
        c.size = sizeForLength(c.fileBytes);
        if (!c.size) {
            c.size = 4;
            logf("card", "slot %c: %s has %ld bytes, no memory card size: read as a 4 Mbit (59-block) card", 'A',
                 path.c_str(), long(st.st_size));
        }
        c.image.assign(c.size * kMbit, 0xFF);
        const size_t want = size_t(std::min<u64>(c.fileBytes, c.image.size()));
        const bool read = std::fread(c.image.data(), 1, want, in) == want;
        std::fclose(in);
        if (!read) {
            logf("card", "slot A: cannot read %s; no card", path.c_str());
            c = MemCard{};
            return;
        }
        c.target = std::filesystem::canonical(path, ec).string();
        if (ec)
            c.target = path;
        logf("card", "slot %c: %s (%u Mbit, %u blocks)", 'A', path.c_str(), c.size, u32(c.image.size() / kSectorSize - 5));
    } else {
        c.image.assign(c.size * kMbit, 0xFF);
        if (!replaceFile(c, true)) {
            logf("card", "slot %c: cannot create %s; no card", 'A', path.c_str());
            c = MemCard{};
            return;
        }
        c.fileBytes = c.image.size();
        logf("card", "slot %c: new card %s (unformatted)", 'A', path.c_str());
    }
    c.present = true;
    registerExitFlush();
    deriveFlashId(c);
}

void cardFlush()
{
    for (MemCard& c : s_card)
        flush(c, false);
}

void cardFlushNow() { cardFlushAll(); }

bool cardCurrentImage(int slot, std::vector<u8>& out)
{
    std::lock_guard lock(s_mu);
    MemCard& c = s_card[slot & 1];
    if (!c.present)
        return false;
    flush(c, false);
    out = c.image;
    return true;
}

void cardDetach(int slot)
{
    std::lock_guard lock(s_mu);
    s_card[slot & 1].detached = true;
}

void cardReattach(int slot)
{
    std::lock_guard lock(s_mu);
    s_card[slot & 1].detached = false;
}

u32 cardCommandCount() { return s_cardCommands; }

// Only the protocol's progress: the card's contents are the file's.
void cardSaveState(state::Writer& w)
{
    std::lock_guard lock(s_mu);
    for (const MemCard& c : s_card) {
        w.value(c.status);
        w.value(c.interruptEnable);
        w.value(c.byteCount);
        w.value(c.command);
        w.put(c.args, sizeof c.args);
        w.value(c.address);
    }
}

void cardLoadState(state::Reader& r)
{
    std::lock_guard lock(s_mu);
    for (MemCard& c : s_card) {
        r.value(c.status);
        r.value(c.interruptEnable);
        r.value(c.byteCount);
        r.value(c.command);
        r.get(c.args, sizeof c.args);
        r.value(c.address);
    }
}

bool cardPresent(int slot) { return s_card[slot & 1].present; }

void cardSelect(int slot)
{
    std::lock_guard lock(s_mu);
    MemCard& c = s_card[slot & 1];
    c.byteCount = 0;
    c.command = 0;
}

void cardDeselect(int slot)
{
    std::lock_guard lock(s_mu);
    MemCard& c = s_card[slot & 1];
    if (!c.present || c.byteCount == 0)
        return;
    ++s_cardCommands;
    if (s_cardLog)
        logf("card", "cmd %02X args %02X %02X %02X %02X addr %06X: %u bytes, status %02X", c.command, c.args[1],
             c.args[2], c.args[3], c.args[4], cardAddr(c.args), c.byteCount, c.status);
    const u32 size = u32(c.image.size());
    if (c.command == 0xF4) {
        std::fill(c.image.begin(), c.image.end(), 0xFF);
        markDirty(c, 0, size);
    } else if (c.command == 0xF1) {
        const u32 sector = (u32(c.args[1]) << 17 | u32(c.args[2]) << 9) & (size - 1) & 0xFFE000;
        std::fill_n(c.image.begin() + sector, kSectorSize, 0xFF);
        markDirty(c, sector, sector + kSectorSize);
    }
    if ((c.command == 0xF4 || c.command == 0xF2 || c.command == 0xF1) && c.interruptEnable)
        exiCardInterrupt(slot & 1);
    c.byteCount = 0;
}

void cardExchange(int slot, const u8* send, u8* reply, u32 n)
{
    std::lock_guard lock(s_mu);
    MemCard& c = s_card[slot & 1];
    for (u32 i = 0; i < n; ++i) {
        const u8 r = cardByte(c, send ? send[i] : 0);
        if (reply)
            reply[i] = r;
    }
}

}  // namespace rt
