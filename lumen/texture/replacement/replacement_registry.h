// Every replacement the program knows: textures it supplies from memory,
// files of texture packs and virtual files whose bytes a callback supplies.
// Several may stand under one key; the highest priority wins, and among
// equals the latest registration. Entries below the priority floor are
// ignored, which hides whole groups at once (packs register with priority
// 0, the program's own replacements with 1000). Safe to call from any thread.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "lumen/texture/replacement/replacement_key.h"
#include "lumen/types.h"

namespace lumen::texture {

constexpr s32 kPackPriority = 0;
constexpr s32 kProgramPriority = 1000;
constexpr s32 kLowestPriorityFloor = -2147483647 - 1;

struct ReplacementOptions {
    s32 priority = kPackPriority;
};

// `data` is borrowed: the caller keeps it alive and unchanged until it
// unregisters.
struct RawTextureReplacement {
    std::span<const u8> data;
    u32 width = 0;
    u32 height = 0;
    u32 mip_count = 0;
    u32 gx_format = 0;  // a GXTexFmt, for example GX_TF_RGBA8_PC
    std::string_view label;
};

// `read` fills `bytes` with the file `name` and says whether it could. It
// runs on a loader thread, one read per entry at a time.
struct VirtualFileSource {
    bool (*read)(void* user, const char* name, std::vector<u8>& bytes) = nullptr;
    void* user = nullptr;
};

// Id 0: nothing was registered.
struct ReplacementRegistration {
    u64 id = 0;
    ReplacementKey key;
};

// The registrations of one pack load.
using ReplacementGroup = std::vector<ReplacementRegistration>;

// Refused (id 0) for a pointer key of address 0, empty data or a zero size
// or level count.
ReplacementRegistration register_replacement(const ReplacementKey& key, const RawTextureReplacement& raw,
                                             ReplacementOptions options);
// Registered under the key its last path component names; refused when that
// is no replacement name or the source has no read function.
ReplacementRegistration register_virtual_replacement(std::string_view name, VirtualFileSource source,
                                                     ReplacementOptions options);

// When these return, no read callback of the removed entries runs.
void unregister_replacement(const ReplacementRegistration& registration);
void unregister_replacements(std::span<const ReplacementRegistration> registrations);
void unregister_replacements(const ReplacementGroup& group);
void unregister_replacements(const ReplacementKey& key);
void clear_replacements();

void set_replacement_priority_floor(s32 floor);

}  // namespace lumen::texture
