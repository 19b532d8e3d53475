// The save-state file: an 88-byte header, one zstd frame holding the chunks
// of every stateful unit, and the installation's tag over both. All numbers
// are in the host's byte order; the header is the record below as it lies in
// memory. Readers of the format ignore bytes after the payload, so the tag
// that follows it leaves the layout as it was.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "runtime/mem.h"
#include "runtime/services/state_key.h"
#include "runtime/types.h"

namespace rt::state {

constexpr u32 kFormatVersion = 4;
constexpr u64 kMaxPackedSize = 0x80000000ull;  // refused from here on
// Larger payloads are not ours (a state of this program holds about 33 MiB)
// and are reported as damaged rather than allocated.
constexpr u64 kMaxRawSize = 1ull << 30;

struct FileHeader {
    char magic[4];    // "QXST"
    u32 version;      // kFormatVersion
    char discId[6];   // "GKVEQ9"
    u8 zero[2];
    HostLayout layout;
    u64 savedTb;      // the time base when the state was taken
    s64 wallTime;     // seconds since the Unix epoch
    u64 rawSize;      // bytes of the payload
    u64 checksum;     // XXH3-64 of the payload
    u64 packedSize;   // bytes of the zstd frame after the header
};
static_assert(sizeof(FileHeader) == 88);

// The first 16 bytes fixed, this process's layout, the given time base and
// the current time; the sizes and checksum are the writer's.
FileHeader newHeader(u64 savedTb);

// What a file is to this program, in the order the checks run.
enum class Verdict {
    Good,
    Unreadable,      // short, not a state, or not this format or game
    OtherVersion,    // another build of the program
    EarlierSession,  // the program image lies elsewhere
    MemoryLayout,    // guest memory or the fiber stacks lie elsewhere
    Damaged,         // the payload does not unpack to what the header says
    Foreign,         // not tagged with this installation's key
};

// The toast for a verdict other than Good, for a slot.
std::string verdictMessage(Verdict verdict, int slot);

// Validates an open state file and unpacks its payload into payload (left
// empty unless Good). A null key verifies nothing: the verdict is then
// Foreign for every file that passes the other checks.
Verdict readStateFile(std::FILE* file, const StateKey* key, FileHeader& header, std::vector<u8>& payload);

// Compresses payload, fills the header's sizes and checksum, and writes
// header, frame and tag to path + ".tmp", which is then renamed over path.
// Logs the outcome under "state"; a failure leaves path as it was.
bool writeStateFile(const std::string& path, int slot, FileHeader header, const std::vector<u8>& payload,
                    const StateKey& key);

}  // namespace rt::state
