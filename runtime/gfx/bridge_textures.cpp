// Texture maps and palettes as the renderer receives them: objects with a
// host pointer, a stable id and a revision that changes with the bytes;
// palettes in sixteen slots; and the check that tells the renderer when the
// game has overwritten the memory an EFB copy went to.
#include <xxhash.h>

#include <algorithm>

#include "runtime/events.h"
#include "runtime/gfx/bridge_state.h"
#include "runtime/gfx/fifo_writer.h"
#include "runtime/gfx/gfx_hooks.h"
#include "runtime/gfx/texture_identity.h"
#include "runtime/log.h"
#include "runtime/mem.h"

namespace rt::gfx::bridge {

TileGeometry tileGeometry(u32 format)
{
    switch (format) {
    case 0:
    case 8:
    case 14: return {8, 8, 32, 4};
    case 1:
    case 2:
    case 9: return {8, 4, 32, 8};
    case 6: return {4, 4, 64, 32};
    default: return {4, 4, 32, 16};
    }
}

u32 levelBytes(u32 format, u32 width, u32 height)
{
    const TileGeometry t = tileGeometry(format);
    return (width + t.width - 1) / t.width * ((height + t.height - 1) / t.height) * t.bytes;
}

namespace {

// Hashing a texture again within this time would find the same bytes in
// nearly every case: a sixtieth of a second of guest time.
constexpr u64 kRehashTicks = 675'000;
constexpr u32 kCopyChangeLogLimit = 50;

u64 allLevelBytes(u32 format, u32 width, u32 height, u32 levels)
{
    u64 total = 0;
    for (u32 level = 0; level < levels; ++level) {
        total += levelBytes(format, width, height);
        width = std::max(width / 2, 1u);
        height = std::max(height / 2, 1u);
    }
    return total;
}

bool paletted(u32 format) { return format >= 8 && format <= 10; }

struct MapRegisters {
    u32 mode0, mode1, image0, image3, palette;
};

MapRegisters mapRegisters(u32 map)
{
    const State& s = st();
    const u32 bank = map < 4 ? 0x80 + map : 0xA0 + map - 4;
    return {s.bp[bank], s.bp[bank + 4], s.bp[bank + 8], s.bp[bank + 0x14], s.bp[bank + 0x18]};
}

// The palette slot of a paletted map, its palette sent when the slot changed.
u32 paletteSlotFor(const MapRegisters& r)
{
    State& s = st();
    const u32 tmem = r.palette & 0x3FF;
    const u32 format = r.palette >> 10 & 3;
    const auto found = s.tlutLoads.find(tmem);
    if (found == s.tlutLoads.end())
        return 0;
    TlutLoad& load = found->second;
    const u8* data = physPtr(load.address, load.entries * 2);
    if (!data)
        return 0;
    if (!load.hashKnown) {
        load.hash = XXH3_64bits(data, load.entries * 2);
        load.hashKnown = true;
    }
    const u64 key = load.hash ^ (u64(format) << 60) ^ (u64(load.entries & 0xFFFFFF) << 40);
    u32& id = s.paletteIds[key];
    if (id == 0)
        id = s.nextPaletteId++;
    u32 slot = kPaletteSlots;
    for (u32 i = 0; i < kPaletteSlots; ++i) {
        if (s.paletteSlots[i].tmem == tmem && s.paletteSlots[i].format == format) {
            slot = i;
            break;
        }
    }
    if (slot == kPaletteSlots)
        slot = s.paletteNext++ % kPaletteSlots;
    PaletteSlot& p = s.paletteSlots[slot];
    if (p.tmem == tmem && p.format == format && p.id == id && p.address == load.address && p.entries == load.entries)
        return slot;
    p = {tmem, format, load.address, load.entries, id};
    aur(kExtPalette);
    writeU8(u8(slot));
    writePointer(data);
    writeU32(format);
    writeU16(u16(load.entries));
    writeU32(id);
    writeU32(0);  // a changed palette gets a new id instead
    return slot;
}

const char* kCopyKept = "still the copy";
const char* kCopyDropped = "copy dropped";

// Whether the memory of an EFB copy still holds the copy. A texture read
// there with the copy's shape stays the copy even when the game wrote the
// memory (it draws into its own copies); another shape means the memory
// was reused.
void checkCopyDest(u32 address, u32 width, u32 height, u32 format)
{
    State& s = st();
    const auto found = s.copyDests.find(address);
    if (found == s.copyDests.end())
        return;
    CopyDest& copy = found->second;
    // Once a frame; a copy made in this frame counts as checked.
    if (copy.frame == s64(s.frames))
        return;
    copy.frame = s64(s.frames);
    const u8* data = physPtr(address, copy.bytes);
    const u64 hash = data ? XXH3_64bits(data, copy.bytes) : 0;
    if (hash == copy.hash)
        return;
    const u32 bits = tileGeometry(format).bitsPerPixel;
    const bool keep = (width == copy.width && height == copy.height && bits == copy.bitsPerPixel) ||
                      s.dispDests.count(address) != 0;
    if (s.copyChangeLogs < kCopyChangeLogLimit) {
        ++s.copyChangeLogs;
        logf("gfx", "texture at %08X (%ux%u, %u bits): memory changed since an EFB copy (%ux%u, %u bits) went there: %s",
             address, width, height, bits, copy.width, copy.height, copy.bitsPerPixel, keep ? kCopyKept : kCopyDropped);
    }
    if (keep) {
        copy.hash = hash;
        return;
    }
    s.copyDests.erase(found);
    aur(kExtForgetCopy);
    writePointer(physPtr(address, 1));
}

void evaluateMap(u32 map)
{
    State& s = st();
    MapRecord& m = s.maps[map];
    const MapRegisters r = mapRegisters(map);
    const u32 format = r.image0 >> 20 & 0xF;
    const bool isPaletted = paletted(format);
    if (!m.dirty && m.frame == s64(s.frames) && !isPaletted)
        return;
    const u32 address = (r.image3 & 0x1FFFFF) * 32;
    const u32 width = (r.image0 & 0x3FF) + 1;
    const u32 height = (r.image0 >> 10 & 0x3FF) + 1;
    u32 slot = 0;
    if (isPaletted && address != 0 && physPtr(address, 32))
        slot = paletteSlotFor(r);
    const u32 slotId = isPaletted ? s.paletteSlots[slot].id : 0;
    if (!m.dirty && m.frame == s64(s.frames) && m.paletteSlot == slot && m.paletteId == slotId)
        return;
    m.dirty = false;
    m.frame = s64(s.frames);
    m.paletteSlot = slot;
    m.paletteId = slotId;

    const u32 filter = r.mode0 >> 5 & 3;
    const bool mipmapped = (filter == 1 || filter == 2) && (r.mode1 >> 8 & 0xFF) != 0;
    const u32 levels = mipmapped ? (r.mode1 >> 12 & 0xF) + 1 : 1;
    const u32 firstLevel = levelBytes(format, width, height);
    // The renderer reads the whole first level (and the mips): all of it
    // must lie in main memory, not only its first bytes.
    const u8* data = address ? physPtr(address, firstLevel) : nullptr;
    if (!data)
        return;
    checkCopyDest(address, width, height, format);
    const bool isCopy = s.copyDests.count(address) != 0;

    const TlutLoad* load = nullptr;
    const u8* palette = nullptr;
    if (isPaletted) {
        const auto found = s.tlutLoads.find(r.palette & 0x3FF);
        if (found != s.tlutLoads.end()) {
            load = &found->second;
            palette = physPtr(load->address, load->entries * 2);
        }
    }
    const u32 paletteFormat = r.palette >> 10 & 3;
    if (switches().texLog) {
        logf("tex", "map %u: %08X %ux%u fmt %u tlut %u mips %d mode0 %06X mode1 %06X: tex1_%ux%u%s_%016llx%s_%u", map,
             address, width, height, format, slot, mipmapped ? 1 : 0, r.mode0, r.mode1, width, height,
             mipmapped ? "_m" : "", static_cast<unsigned long long>(XXH64(data, firstLevel, 0)),
             isPaletted ? "_<tlut>" : "", format);
    }
    hooks().buttonIconsNoteTexture(format, width, height, data, firstLevel);
    if (((format == 8 && width == 222 && height == 14) || (format == 9 && width == 224 && height == 12)) && palette)
        hooks().promptTextNoteTexture(format, width, height, data, firstLevel, paletteFormat, palette, load->entries);
    if (format == 14 && ((width == 330 && height == 14) || (width == 170 && height == 42)))
        hooks().promptTextNoteTexture(format, width, height, data, firstLevel, 0, nullptr, 0);
    if (!isCopy && !hooks().texdumpDirectory().empty()) {
        hooks().texdumpDump(format, width, height, mipmapped, data, palette ? paletteFormat : 0, palette,
                            palette ? load->entries : 0);
    }
    u32 id = 0, revision = 0;
    textureIdentity(address, r.image0, mipmapped, levels, data, id, revision);
    aur(kExtTexture);
    writeU8(u8(map));
    writePointer(data);
    writeU32(width);
    writeU32(height);
    writeU32(format);
    writeU32(slot);
    writeU8(mipmapped ? 1 : 0);
    writeU32(id);
    writeU32(revision);
}

}  // namespace

void textureStep()
{
    for (u32 map = 0; map < kMapCount; ++map)
        evaluateMap(map);
}

}  // namespace rt::gfx::bridge

namespace rt::gfx {

using namespace bridge;

void textureIdentity(u32 address, u32 image0, bool mipmapped, u32 levels, const u8* data, u32& id, u32& revision)
{
    (void)data;
    id = revision = 0;
    State& s = st();
    if (s.copyDests.count(address))
        return;  // the renderer knows its copies itself
    const u32 width = (image0 & 0x3FF) + 1;
    const u32 height = (image0 >> 10 & 0x3FF) + 1;
    const u64 bytes = allLevelBytes(image0 >> 20 & 0xF, width, height, levels);
    const u8* all = bytes <= kMem1Size ? physPtr(address, u32(bytes)) : nullptr;
    if (!all)
        return;
    TexInfo& info = s.texInfo[TextureKey{address, image0 & 0xFFFFFF, levels, mipmapped}];
    if (info.id == 0)
        info.id = s.nextTexId++;
    if (info.frame != s64(s.frames)) {
        const u64 now = tbNow();
        if (info.hashedTb != 0 && now - info.hashedTb < kRehashTicks) {
            id = info.id;
            revision = info.revision;
            return;
        }
        info.hashedTb = now ? now : 1;
        const u64 hash = XXH3_64bits(all, bytes);
        if (hash != info.hash)
            ++info.revision;
        info.hash = hash;
        info.frame = s64(s.frames);
    }
    id = info.id;
    revision = info.revision;
}

void forceTextureRecheck()
{
    State& s = st();
    for (MapRecord& m : s.maps)
        m.dirty = true;
    for (auto& [key, info] : s.texInfo) {
        info.frame = -1;
        info.hashedTb = 0;
    }
}

}  // namespace rt::gfx
