// The REL linker. Every offset and count comes from the module file and is
// checked against the file before it is used.
#include "runtime/game/rel_linker.h"

namespace rel {
namespace {

// Links a module image for a given load address by patching it in place. link reads the header,
// gives the sections their addresses, walks the relocation lists and has patch rewrite the places
// they name, then reports sections and entry points in out. The image is taken to lie whole at
// base, so the result fits that address alone. On failure error is set and out is untouched, but
// relocations already applied stay in the image.
constexpr u32 kHeaderSize = 64;
constexpr u32 kMaxSections = 64;
// These are the PowerPC ELF relocation numbers; the three from 201 on are commands of the list
// itself, which link handles before patch sees them.
constexpr u8 kNone = 0, kAddr32 = 1, kAddr24 = 2, kAddr16 = 3, kAddr16Lo = 4, kAddr16Hi = 5, kAddr16Ha = 6,
             kRel24 = 10, kRel14 = 11;
constexpr u8 kSkip = 201, kSection = 202, kEnd = 203;

struct File {
    std::vector<u8>& bytes;

    // Written with a subtraction so that no sum can overflow: in 100 bytes, 4 bytes at 98 fail
    // because only 2 are left.
    bool has(u64 at, u64 len) const { return at <= bytes.size() && len <= bytes.size() - at; }
    // Bytes past the end read as zero.
    u32 word(u64 at) const { return has(at, 4) ? u32(bytes[at]) << 24 | u32(bytes[at + 1]) << 16 | u32(bytes[at + 2]) << 8 | bytes[at + 3] : 0; }
    u32 half(u64 at) const { return has(at, 2) ? u32(bytes[at]) << 8 | bytes[at + 1] : 0; }
    u8 byte(u64 at) const { return has(at, 1) ? bytes[at] : 0; }
    void putWord(u64 at, u32 v)
    {
        for (int i = 0; i < 4; ++i)
            bytes[at + u64(i)] = u8(v >> (24 - 8 * i));
    }
    void putHalf(u64 at, u32 v)
    {
        bytes[at] = u8(v >> 8);
        bytes[at + 1] = u8(v);
    }
};

struct Place {
    u32 address;
    u32 size;
    u32 fileOffset;
    bool executable;
};

// Patches the place at offset inside section sec; false: the type is not
// supported or the patched bytes leave the section or the file.
bool patch(File& f, const Place& sec, u32 offset, u8 type, u32 s)
{
    // A section without bytes in the file, such as the bss, has nothing to patch and passes.
    if (sec.fileOffset == 0 || type == kNone)
        return true;
    const u32 width = type >= kAddr16 && type <= kAddr16Ha ? 2 : 4;
    if (u64(offset) + width > sec.size || !f.has(u64(sec.fileOffset) + offset, width))
        return false;
    const u64 at = u64(sec.fileOffset) + offset;
    const u32 p = sec.address + offset;
    switch (type) {
    case kAddr32: f.putWord(at, s); return true;
    case kAddr24: f.putWord(at, (f.word(at) & 0xFC000003u) | (s & 0x03FFFFFCu)); return true;
    case kAddr16:
    case kAddr16Lo: f.putHalf(at, s & 0xFFFF); return true;
    case kAddr16Hi: f.putHalf(at, s >> 16); return true;
    // The low half is later added as a signed number, so the high half makes up for its bit 15:
    // 0x80018000 gives 0x8002, and 0x80020000 - 0x8000 is the address again.
    case kAddr16Ha: f.putHalf(at, (s >> 16) + ((s >> 15) & 1)); return true;
    // The distance counts from the patched instruction and wraps for a backward branch: from
    // 0x80001010 to 0x80001000 it is 0xFFFFFFF0, stored as 0x03FFFFF0. The other mask keeps the
    // opcode and the two low flag bits.
    case kRel24: f.putWord(at, (f.word(at) & 0xFC000003u) | ((s - p) & 0x03FFFFFCu)); return true;
    case kRel14: f.putWord(at, (f.word(at) & 0xFFFF0003u) | ((s - p) & 0xFFFCu)); return true;
    default: return false;
    }
}

}  // namespace

bool link(std::vector<u8>& image, u32 base, u32 bss, Linked& out, std::string& error, const std::string& name)
{
    File f{image};
    if (image.size() < kHeaderSize) {
        error = name + " is too short for a module";
        return false;
    }
    const u32 id = f.word(0x00);
    const u32 count = f.word(0x0C);
    const u32 tableAt = f.word(0x10);
    const u32 version = f.word(0x1C);
    if (version < 1 || version > 3 || count < 1 || count > kMaxSections || !f.has(tableAt, u64(count) * 8)) {
        error = name + ": not a module this program knows (version " + std::to_string(version) + ")";
        return false;
    }

    std::vector<Place> sections(count);
    for (u32 i = 0; i < count; ++i) {
        const u32 word = f.word(u64(tableAt) + 8 * i);
        Place& s = sections[i];
        s.size = f.word(u64(tableAt) + 8 * i + 4);
        // Bit 0 of the word is the executable flag, not part of the offset: 0xD5 means code at
        // 0xD4.
        s.fileOffset = word & ~1u;
        s.executable = (word & 1) != 0;
        s.address = 0;
        if (s.size == 0)
            continue;
        if (s.fileOffset != 0 && !f.has(s.fileOffset, s.size)) {
            error = name + ": section " + std::to_string(i) + " runs past the end of the file";
            return false;
        }
        s.address = s.fileOffset != 0 ? base + s.fileOffset : bss;
    }

    const u32 importsAt = f.word(0x28);
    const u32 importsSize = f.word(0x2C);
    for (u64 k = 0; 8 * k + 8 <= importsSize && f.has(u64(importsAt) + 8 * k, 8); ++k) {
        const u32 from = f.word(importsAt + 8 * k);
        u64 at = f.word(importsAt + 8 * k + 4);
        u32 section = 0;
        u32 offset = 0;
        for (; f.has(at, 8); at += 8) {
            // Each entry holds a step of at most 0xFFFF from the place before. It is added before
            // the type is looked at, so kSkip can bridge longer gaps: 0xFFFF and then 0x11 reach
            // 0x10010.
            offset += f.half(at);
            const u8 type = f.byte(at + 2);
            const u8 target = f.byte(at + 3);
            const u32 addend = f.word(at + 4);
            if (type == kSkip)
                continue;
            if (type == kSection) {
                section = target;
                offset = 0;
                continue;
            }
            if (type == kEnd)
                break;
            u32 s;
            // Module 0 is the main program, which sits at fixed addresses, so the addend is the
            // address itself; within this module it counts from the start of the target section.
            if (from == 0) {
                s = addend;
            } else if (from == id && target < count) {
                s = addend + sections[target].address;
            } else {
                error = name + ": relocation against module " + std::to_string(from) + ", which is not linked here";
                return false;
            }
            if (section >= count) {
                error = name + ": relocation in a section that does not exist";
                return false;
            }
            if (!patch(f, sections[section], offset, type, s)) {
                error = name + ": relocation type " + std::to_string(type) + " is not supported";
                return false;
            }
        }
    }

    out = Linked{};
    out.id = id;
    out.bssSize = f.word(0x20);
    for (u32 i = 0; i < count; ++i) {
        const Place& s = sections[i];
        if (s.size != 0)
            out.sections.push_back({i, s.address, s.size, s.fileOffset, s.executable});
    }
    for (int e = 0; e < 3; ++e) {
        const u8 sec = f.byte(0x30 + u64(e));
        const u32 offset = f.word(0x34 + 4 * u64(e));
        // An entry point that fails this test is left out, so entries can hold fewer than three
        // and a position in it does not tell which one it is.
        if (sec != 0 && sec < count && sections[sec].fileOffset != 0 && sections[sec].executable)
            out.entries.push_back(sections[sec].address + offset);
    }
    return true;
}

}  // namespace rel
