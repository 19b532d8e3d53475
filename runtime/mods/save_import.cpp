// The save import. The card image is the player's saves: it is read before
// anything is written, a copy of it is kept, and the new image only ever
// takes its place whole, by a rename.
#include "runtime/mods/save_import.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "runtime/hw/card.h"
#include "runtime/log.h"
#include "runtime/mods/card_image.h"

namespace fs = std::filesystem;

namespace rt::mods {
namespace {

constexpr size_t kCardSize = 524'288;
constexpr u64 kUnixTimeOf2000 = 946'684'800;
constexpr u64 kTicksPerSecond = 40'500'000;

// Writes the whole of bytes to path (replacing it) and waits for them to
// reach the disk; a file that could not be written whole is removed.
bool writeWhole(const fs::path& path, const std::vector<u8>& bytes)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            break;
        done += size_t(n);
    }
    const bool ok = done == bytes.size() && ::fsync(fd) == 0;
    if (::close(fd) != 0 || !ok) {
        ::unlink(path.c_str());
        return false;
    }
    return true;
}

std::string backupName(const fs::path& card)
{
    const time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    return card.stem().string() + "-" + stamp + card.extension().string();
}

}  // namespace

bool importSave(const DolphinSave& save, std::string& message)
{
    std::string reason;
    if (!card::validGci(save.gci, reason)) {
        message = "The save is not usable: " + reason;
        return false;
    }
    const fs::path cardPath = cardImagePath(0);
    std::vector<u8> previous;
    const bool attached = cardCurrentImage(0, previous);
    if (!attached) {
        std::error_code ec;
        // A card that exists but cannot be read may hold saves: never write over it.
        if (fs::exists(cardPath, ec) && !readFile(cardPath, previous)) {
            message = "Could not read " + cardPath.string() + ": the memory card was not changed.";
            return false;
        }
    }

    std::vector<u8> image = previous;
    const bool keepsPrevious = image.size() == kCardSize && card::isFormatted(image);
    if (!keepsPrevious) {
        image.assign(kCardSize, 0xFF);
        card::format(image, (u64(std::time(nullptr)) - kUnixTimeOf2000) * kTicksPerSecond);
    }
    if (!card::putFile(image, save.gci, reason)) {
        message = "Could not put the save on Quellbrook Recomp's memory card: " + reason;
        return false;
    }

    std::error_code ec;
    const fs::path folder = cardPath.has_parent_path() ? cardPath.parent_path() : fs::path(".");
    fs::create_directories(folder, ec);
    fs::path backup;
    if (!previous.empty()) {
        fs::create_directories(folder / "backup", ec);
        const fs::path name = folder / "backup" / backupName(cardPath);
        if (writeWhole(name, previous)) {
            backup = name;
        } else if (!keepsPrevious) {
            // The new card holds none of the old one's contents: without the
            // copy they would be gone.
            message = "Could not keep a copy of " + cardPath.string() + " in " + (folder / "backup").string() +
                      ": the memory card was not changed.";
            return false;
        }
    }

    const fs::path temporary = cardPath.string() + ".import";
    if (!writeWhole(temporary, image)) {
        message = "Could not write " + temporary.string();
        return false;
    }
    if (attached)
        cardDetach(0);
    if (std::rename(temporary.c_str(), cardPath.c_str()) != 0) {
        const int error = errno;
        if (attached)
            cardReattach(0);
        message = "Could not replace " + cardPath.string() + ": " + std::strerror(error);
        return false;
    }

    message = "Imported " + card::info(save.gci).fileName + " (saved " + save.savedAt + ") from " + save.cardLabel +
              " (" + save.path + ") into " + cardPath.string() + ".";
    if (!backup.empty())
        message += " The previous card is kept as " + backup.string() + ".";
    logf("mods", "%s", message.c_str());
    return true;
}

}  // namespace rt::mods
