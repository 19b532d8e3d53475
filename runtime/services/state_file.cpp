// Reading, checking and writing save-state files.
#include "runtime/services/state_file.h"

#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>
#include <zstd.h>

#include <cstring>
#include <ctime>
#include <new>

#include "runtime/events.h"
#include "runtime/log.h"

namespace rt::state {
namespace {

constexpr char kMagic[4] = {'Q', 'X', 'S', 'T'};
constexpr char kDiscId[6] = {'G', 'K', 'V', 'E', 'Q', '9'};
// A low level trades size for speed. It matters because the next save or load first waits in
// finishWrites for the writer thread.
constexpr int kCompressionLevel = 1;

// A view of the header's own memory, not a copy: the header must outlive the span, and a field
// changed later changes the bytes seen.
std::span<const u8> bytesOf(const FileHeader& header)
{
    return {reinterpret_cast<const u8*>(&header), sizeof header};
}

// Covers the header followed by the compressed payload, the same bytes in the same order as the
// file holds them. Writing and reading both come through here, so the two sides cannot disagree on
// what is tagged. False when the HMAC could not be computed.
bool tagOf(const StateKey& key, const FileHeader& header, std::span<const u8> packed, StateTag& tag)
{
    return hmacSha256(key, {bytesOf(header), packed}, tag);
}

// The payload must be known to be in the file before memory is taken for it.
bool fileHolds(std::FILE* file, u64 bytes)
{
    struct stat st {};
    return ::fstat(::fileno(file), &st) != 0 || !S_ISREG(st.st_mode) || u64(st.st_size) >= bytes;
}

Verdict unpack(const FileHeader& header, const std::vector<u8>& packed, std::vector<u8>& payload)
{
    // The size comes from the file, so it is bounded before it decides an allocation.
    if (header.rawSize > kMaxRawSize)
        return Verdict::Damaged;
    try {
        payload.resize(header.rawSize);
    } catch (const std::bad_alloc&) {
        return Verdict::Damaged;
    }
    const size_t got = ZSTD_decompress(payload.data(), payload.size(), packed.data(), packed.size());
    // The order counts: the hash runs only once the buffer is known to be filled. With a rawSize
    // of 100, a frame that unpacks to 90 bytes is no zstd error, but fails the size comparison.
    if (ZSTD_isError(got) || got != header.rawSize || XXH3_64bits(payload.data(), payload.size()) != header.checksum)
        return Verdict::Damaged;
    return Verdict::Good;
}

}  // namespace

// Sizes and checksum stay zero until writeStateFile fills them in. The wall time is taken here,
// before the writer thread starts, so it marks the save and not the end of the write.
FileHeader newHeader(u64 savedTb)
{
    FileHeader header{};
    std::memcpy(header.magic, kMagic, sizeof kMagic);
    header.version = kFormatVersion;
    std::memcpy(header.discId, kDiscId, sizeof kDiscId);
    header.layout = hostLayout();
    header.savedTb = savedTb;
    header.wallTime = s64(std::time(nullptr));
    return header;
}

std::string verdictMessage(Verdict verdict, int slot)
{
    const char* format = "";
    switch (verdict) {
    case Verdict::Good: return {};
    case Verdict::Unreadable: format = "STATE %d CANNOT BE READ"; break;
    case Verdict::OtherVersion: format = "STATE %d IS FROM ANOTHER VERSION OF QUELLBROOK"; break;
    case Verdict::EarlierSession: format = "STATE %d IS FROM AN EARLIER SESSION"; break;
    case Verdict::MemoryLayout: format = "STATE %d NEEDS A RESTART (MEMORY LAYOUT)"; break;
    case Verdict::Damaged: format = "STATE %d IS DAMAGED"; break;
    case Verdict::Foreign: format = "STATE %d WAS NOT SAVED BY THIS INSTALLATION"; break;
    }
    char text[96];
    std::snprintf(text, sizeof text, format, slot);
    return text;
}

// The caller opens and closes the file. The payload keeps data only with Verdict::Good; a null key
// can never give that verdict.
Verdict readStateFile(std::FILE* file, const StateKey* key, FileHeader& header, std::vector<u8>& payload)
{
    payload = {};
    if (std::fread(&header, 1, sizeof header, file) != sizeof header || std::memcmp(header.magic, kMagic, 4) != 0)
        return Verdict::Unreadable;
    if (header.packedSize >= kMaxPackedSize || !fileHolds(file, sizeof header + header.packedSize))
        return Verdict::Unreadable;
    std::vector<u8> packed(header.packedSize);
    if (std::fread(packed.data(), 1, packed.size(), file) != packed.size())
        return Verdict::Unreadable;
    if (header.version != kFormatVersion || std::memcmp(header.discId, kDiscId, sizeof kDiscId) != 0)
        return Verdict::Unreadable;
    // The first difference picks the message, from the widest cause to the narrowest: other code,
    // then the same code at another image base, then other guest memory or stack addresses.
    const HostLayout here = hostLayout();
    if (header.layout.codeHash != here.codeHash)
        return Verdict::OtherVersion;
    if (header.layout.imageBase != here.imageBase)
        return Verdict::EarlierSession;
    if (header.layout.guestBase != here.guestBase || header.layout.stackBase != here.stackBase)
        return Verdict::MemoryLayout;
    if (const Verdict v = unpack(header, packed, payload); v != Verdict::Good) {
        payload = {};
        return v;
    }
    StateTag stored{}, expected{};
    const bool tagged = std::fread(stored.data(), 1, stored.size(), file) == stored.size();
    if (!tagged || !key || !tagOf(*key, header, packed, expected) || !sameTag(stored, expected)) {
        payload = {};
        return Verdict::Foreign;
    }
    return Verdict::Good;
}

// Runs on the writer thread with its own copies of everything. The file is the header, the
// compressed payload, then the tag.
bool writeStateFile(const std::string& path, int slot, FileHeader header, const std::vector<u8>& payload,
                    const StateKey& key)
{
    const u64 start = tbNow();
    header.rawSize = payload.size();
    header.checksum = XXH3_64bits(payload.data(), payload.size());
    // With the worst-case size reserved, compression cannot fail for lack of room.
    std::vector<u8> packed(ZSTD_compressBound(payload.size()));
    const size_t length = ZSTD_compress(packed.data(), packed.size(), payload.data(), payload.size(), kCompressionLevel);
    if (ZSTD_isError(length)) {
        logf("state", "slot %d: compression failed (%s)", slot, ZSTD_getErrorName(length));
        return false;
    }
    // Cut to the real length, since the tag is computed over the whole vector.
    packed.resize(length);
    header.packedSize = length;
    StateTag tag{};
    // The header must be complete by now: a field changed after this would no longer match the
    // tag.
    if (!tagOf(key, header, packed, tag)) {
        logf("state", "slot %d: cannot write %s (no tag: the crypto library failed)", slot, path.c_str());
        return false;
    }

    const std::string tmp = path + ".tmp";
    std::FILE* file = std::fopen(tmp.c_str(), "wb");
    // On disk before the rename, so a crash cannot leave the slot empty.
    bool written = file && std::fwrite(&header, 1, sizeof header, file) == sizeof header &&
                   std::fwrite(packed.data(), 1, length, file) == length &&
                   std::fwrite(tag.data(), 1, tag.size(), file) == tag.size() && std::fflush(file) == 0 &&
                   ::fsync(::fileno(file)) == 0;
    // Closed even after a failed write; an error reported only at closing also counts as a
    // failure.
    if (file && std::fclose(file) != 0)
        written = false;
    // The rename replaces the slot in one step, so until it succeeds the slot's earlier state
    // stays as it was.
    if (!written || std::rename(tmp.c_str(), path.c_str()) != 0) {
        logf("state", "slot %d: cannot write %s", slot, path.c_str());
        return false;
    }
    logf("state", "slot %d written: %s (%.1f MiB, %.0f ms)", slot, path.c_str(), double(length) / 1048576.0,
         double(tbNow() - start) * 1000.0 / double(kTicksPerSecond));
    return true;
}

}  // namespace rt::state
