// What every consumer of a disc reads from it: the disc header, the boot
// executable (DOL) and files of the disc's file table (FST).
#pragma once

#include <functional>
#include <string>

#include "disc/image.h"

namespace disc {

constexpr u32 kHeaderSize = 0x440;
constexpr u32 kDiscMagic = 0xC2339F3D;
constexpr u32 kDolHeaderSize = 0x100;
constexpr u32 kDolSections = 18;
// The file table has to fit below the 24 MiB the game may assume, so nothing
// larger is a file table.
constexpr u32 kMaxFileTable = 0x01800000;
// The boot program has to fit in main memory.
constexpr u32 kMaxDol = 0x02000000;

// Disc header fields.
constexpr u32 kDolOffsetAt = 0x420;
constexpr u32 kFstOffsetAt = 0x424;
constexpr u32 kFstSizeAt = 0x428;
constexpr u32 kFstMaxSizeAt = 0x42C;

// The boot executable, header included.
bool readDol(Image& image, std::string& out, std::string& error);

// The file at path ("shared/vtro.rel": relative to the root, "/" between
// components, exact and case-sensitive).
bool readFile(Image& image, const std::string& path, std::string& out, std::string& error);

// Walks a file table: 12-byte entries (the root's size word is the entry
// count), then the string table. Calls onFile for each file in table order
// until it returns false. Only entries inside the table are visited; names
// end at a zero byte or at the end of the table. Returns false when the table
// is shorter than its entry count says or a path grows past any real one
// (the walk stops there).
using FileVisitor = std::function<bool(const std::string& path, u32 offset, u32 size)>;
bool walkFileTable(const u8* table, size_t size, const FileVisitor& onFile);

}  // namespace disc
