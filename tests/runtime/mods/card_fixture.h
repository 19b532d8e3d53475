// Saves and card images of our own for the tests: a GCI file is a 64-byte
// directory entry followed by its 8 KiB blocks.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "runtime/mods/card_image.h"
#include "runtime/types.h"

namespace fixtures {

inline u16 be16At(const std::vector<u8>& b, size_t at) { return u16(b[at] << 8 | b[at + 1]); }
inline void putBe16At(std::vector<u8>& b, size_t at, u32 v)
{
    b[at] = u8(v >> 8);
    b[at + 1] = u8(v);
}

// id: game code and maker code ("GKVEQ9"); each block filled with its own
// pattern so that a misplaced block shows.
inline std::vector<u8> makeGci(const std::string& id, const std::string& name, u32 modTime, u16 blocks, u8 salt = 1)
{
    std::vector<u8> gci(rt::card::kEntrySize + size_t(blocks) * rt::card::kBlockSize);
    std::memset(gci.data(), 0xFF, rt::card::kEntrySize);
    std::memcpy(gci.data(), id.data(), std::min<size_t>(id.size(), 6));
    gci[6] = 0xFF;
    gci[7] = 0x02;
    std::memset(gci.data() + 0x08, 0, 32);
    std::memcpy(gci.data() + 0x08, name.data(), std::min<size_t>(name.size(), 32));
    for (int i = 0; i < 4; ++i)
        gci[0x28 + i] = u8(modTime >> (24 - 8 * i));
    putBe16At(gci, 0x36, 0);
    putBe16At(gci, 0x38, blocks);
    for (size_t i = rt::card::kEntrySize; i < gci.size(); ++i)
        gci[i] = u8(salt * 31 + (i - rt::card::kEntrySize) / rt::card::kBlockSize * 7 + i % 251);
    return gci;
}

// A formatted card of the given size with the saves put on it in order.
inline std::vector<u8> makeCard(const std::vector<std::vector<u8>>& saves, size_t size = 524'288)
{
    std::vector<u8> image(size, 0xFF);
    rt::card::format(image, 0x0000123456789ABCull);
    std::string error;
    for (const std::vector<u8>& gci : saves)
        rt::card::putFile(image, gci, error);
    return image;
}

}  // namespace fixtures
