// The code import, the texture-pack copy and the command-line import.
#include "runtime/mods/dolphin_import.h"

#include <time.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "runtime/log.h"
#include "runtime/mods/save_import.h"
#include "runtime/mods/texture_packs.h"

namespace fs = std::filesystem;

namespace rt::mods {
namespace {

// Brings the codes, texture packs and newest save of a scan into this program's own folders. Both
// pack imports run copyPacks, which plans all files first and then copies them while it updates a
// CopyProgress. startPackImport does so on a detached thread with the shared s_copy,
// importPacksNow on the calling thread with a local one that a second thread logs.
// importCommandLine runs the scan and the chosen imports in turn and makes an exit code of the
// results.
constexpr double kGiB = 1073741824.0;

CopyProgress s_copy;
std::mutex s_copyMutex;

struct Item {
    fs::path from;
    fs::path to;
    u64 size;
};

bool copyPacks(const std::vector<DolphinPack>& packs, CopyProgress& progress, std::string& message)
{
    const fs::path root = texturesDir();
    std::vector<Item> plan;
    for (const DolphinPack& pack : packs) {
        // The name is joined to the textures root below, so it must stay one folder. All names are
        // checked while planning, so one bad name ends the import before a single file is copied.
        if (!plainFolderName(pack.name)) {
            message = "not a texture pack folder name: \"" + pack.name + "\"";
            return false;
        }
        for (const PackFile& f : packFiles(pack.folder))
            plan.push_back({f.path, root / pack.name / f.relative, f.size});
    }
    // The totals are stored before the first copy, so a reader can work out a percentage from then
    // on. Until that point bytesTotal is 0.
    u64 total = 0;
    for (const Item& item : plan)
        total += item.size;
    progress.bytesTotal = total;
    progress.filesTotal = u32(plan.size());

    u32 copied = 0, present = 0;
    for (const Item& item : plan) {
        std::error_code ec;
        fs::create_directories(item.to.parent_path(), ec);
        // A missing target sets ec and is copied. Only the size is compared, so a repeated import
        // passes over what is there, while a file cut short by an earlier stop differs in size and
        // is copied again. The call also replaces an error from create_directories; a folder that
        // could not be made shows up as a copy_file error instead.
        const u64 there = fs::file_size(item.to, ec);
        if (!ec && there == item.size) {
            ++present;
        } else {
            fs::copy_file(item.from, item.to, fs::copy_options::overwrite_existing, ec);
            if (ec) {
                message = "could not copy " + item.from.string() + ": " + ec.message();
                return false;
            }
            ++copied;
        }
        // Files already there count as done too, so the counters reach the totals when the loop
        // completes.
        progress.bytesDone += item.size;
        ++progress.filesDone;
    }
    char text[256];
    // A GB is 1024 cubed here: 3,221,225,472 bytes print as "3.0 GB". A text longer than the
    // buffer is cut off, not overrun.
    std::snprintf(text, sizeof text, "%u texture files (%.1f GB) in %s: %u copied, %u already there.", u32(plan.size()),
                  double(total) / kGiB, texturesDir().c_str(), copied, present);
    message = text;
    return true;
}

// Sleeps the whole time even when a signal interrupts it.
void sleepMs(long ms)
{
    // 1500 ms become 1 s and 500,000,000 ns. nanosleep writes the time still left back into the
    // same variable, so the loop goes on from there after a signal.
    timespec left{ms / 1000, (ms % 1000) * 1'000'000};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

std::set<std::string> words(const std::string& value)
{
    std::set<std::string> set;
    // "Saves,,codes" gives {"codes", "saves"}: letters are lowered and empty pieces dropped. The
    // <= lets a trailing comma or an empty value end in one empty piece. Unknown words stay in the
    // set and match nothing later.
    for (size_t start = 0; start <= value.size();) {
        size_t end = value.find(',', start);
        if (end == std::string::npos)
            end = value.size();
        std::string word = value.substr(start, end - start);
        for (char& c : word)
            if (c >= 'A' && c <= 'Z')
                c = char(c - 'A' + 'a');
        if (!word.empty())
            set.insert(word);
        start = end + 1;
    }
    if (set.empty())
        set = {"saves", "textures", "codes"};
    return set;
}

}  // namespace

bool importCodes(const DolphinScan& scan, std::string& message)
{
    // Both refusals come before mergeCodes, so a false return means that nothing was merged.
    if (scan.codes.empty()) {
        message = "Dolphin has no codes for this game.";
        return false;
    }
    const std::string path = codesPath();
    if (path.empty()) {
        message = "No place to keep codes (automated run without QX_CODES).";
        return false;
    }
    mergeCodes(scan.codes);
    size_t enabled = 0;
    for (const Code& c : scan.codes)
        enabled += c.enabled ? 1 : 0;
    message = std::to_string(scan.codes.size()) + " codes imported into " + path + " (" + std::to_string(enabled) +
              " enabled, as in Dolphin).";
    logf("mods", "%s", message.c_str());
    return true;
}

CopyProgress& packCopy() { return s_copy; }

void startPackImport(const std::vector<DolphinPack>& packs)
{
    // The test and the setting of running happen under one lock, so two callers cannot both start
    // a copy. The counters are cleared before the thread exists, so it never races with the reset.
    std::lock_guard lock(s_copyMutex);
    if (s_copy.running)
        return;
    s_copy.running = true;
    s_copy.failed = false;
    s_copy.done = false;
    s_copy.bytesDone = 0;
    s_copy.bytesTotal = 0;
    s_copy.filesDone = 0;
    s_copy.filesTotal = 0;
    // The packs are captured by value because the detached thread can outlive the caller's vector.
    std::thread([packs] {
        std::string message;
        const bool ok = copyPacks(packs, s_copy, message);
        {
            std::lock_guard lock(s_copyMutex);
            s_copy.message = message;
        }
        logf("mods", "texture pack import: %s", message.c_str());
        // The order matters. The message is stored before done, so whoever sees done finds it
        // complete. running is cleared last: otherwise a new import could reset the flags and then
        // have this thread mark it as done.
        s_copy.failed = !ok;
        s_copy.done = true;
        s_copy.running = false;
    }).detach();
}

bool importPacksNow(const std::vector<DolphinPack>& packs, std::string& message)
{
    CopyProgress progress;
    std::atomic<bool> stop{false};
    std::thread watcher([&] {
        int last = -1;
        while (!stop) {
            sleepMs(250);
            const u64 total = progress.bytesTotal;
            // A total of 0 means that the plan is not ready or holds no bytes, and must not be
            // divided by.
            const int percent = total == 0 ? 0 : int(progress.bytesDone * 100 / total);
            // Logs only when the tens digit changes. The first last / 10 is -1 / 10, which is 0,
            // so 0 to 9 % stay silent; 12 % is logged, 19 % is not, 20 % is again.
            if (percent / 10 == last / 10)
                continue;
            logf("mods", "copying textures: %d%% (%u / %u files)", percent, u32(progress.filesDone),
                 u32(progress.filesTotal));
            last = percent;
        }
    });
    const bool ok = copyPacks(packs, progress, message);
    // The watcher refers to locals of this function, so it must be joined before the return. It
    // sees stop after its current sleep, which delays the return by up to about 250 ms.
    stop = true;
    watcher.join();
    return ok;
}

int importCommandLine(const std::string& value)
{
    const std::set<std::string> wanted = words(value);
    codesInit();
    const DolphinScan scan = scanDolphin();
    if (!scan.found) {
        logf("mods", "Dolphin was not found (set QX_DOLPHIN_DIR to its User folder)");
        return 1;
    }
    logf("mods", "Dolphin: user folder %s, Sys folder %s", scan.userFolder.c_str(),
         scan.sysFolder.empty() ? "(not found)" : scan.sysFolder.c_str());

    bool failed = false;
    std::string message;
    if (wanted.count("saves")) {
        // The scan sorts saves newest first, so front() is the latest one. Having no save is only
        // logged and does not count as a failure.
        if (scan.saves.empty()) {
            logf("mods", "no Quellbrook save in Dolphin");
        } else if (!importSave(scan.saves.front(), message)) {
            failed = true;
            logf("mods", "save: %s", message.c_str());
        }
    }
    if (wanted.count("textures")) {
        if (scan.packs.empty()) {
            logf("mods", "no Quellbrook texture pack in Dolphin");
        } else {
            for (const DolphinPack& p : scan.packs)
                logf("mods", "texture pack %s: %zu files, %.1f GB", p.folder.c_str(), size_t(p.fileCount),
                     double(p.byteCount) / kGiB);
            if (!importPacksNow(scan.packs, message))
                failed = true;
            logf("mods", "textures: %s", message.c_str());
        }
    }
    // Codes that could not be imported are logged but leave the exit code alone.
    if (wanted.count("codes") && !importCodes(scan, message))
        logf("mods", "codes: %s", message.c_str());
    return failed ? 2 : 0;
}

}  // namespace rt::mods
