// Raw memory-card images and GCI files, held as byte vectors: the card's
// file system (header, two directory copies, two allocation-table copies,
// 8 KiB blocks, all numbers big-endian) as the console's card library keeps
// it, so that saves can be listed, taken out as GCI files and put back in.
// Nothing here keeps state; every function works only on what it is given.
#pragma once

#include <string>
#include <vector>

#include "runtime/types.h"

namespace rt::card {

constexpr u32 kBlockSize = 0x2000;
constexpr u32 kEntrySize = 64;
constexpr u32 kEntries = 127;
constexpr u32 kFirstDataBlock = 5;
constexpr u32 kMinImageSize = kFirstDataBlock * kBlockSize;
// The allocation table has one entry for each block below this.
constexpr u32 kTableBlocks = 4096;

// Directory entry fields.
constexpr u32 kEntryModTime = 0x28;
constexpr u32 kEntryFirstBlock = 0x36;
constexpr u32 kEntryBlockCount = 0x38;

struct FileInfo {
    std::string gameCode;
    std::string makerCode;
    std::string fileName;
    u32 modTime = 0;  // seconds since 2000-01-01 00:00 UTC
    u16 blocks = 0;
};

// The checksum and inverse checksum of bytes [0, length) of data, each 0xFFFF
// written as 0, stored big-endian at out (4 bytes).
void setChecksum(const u8* data, size_t length, u8* out);

bool isFormatted(const std::vector<u8>& image);
// An empty file system over the whole image (its length stays). formatTime:
// ticks of the console's 40.5 MHz time base since 2000-01-01 00:00.
void format(std::vector<u8>& image, u64 formatTime);
// entry: at least 64 bytes (a directory entry or the start of a GCI file).
FileInfo info(const u8* entry);
inline FileInfo info(const std::vector<u8>& gci) { return gci.size() >= kEntrySize ? info(gci.data()) : FileInfo{}; }
bool validGci(const std::vector<u8>& gci, std::string& error);
// Appends each complete file of the card as a GCI file.
bool listFiles(const std::vector<u8>& image, std::vector<std::vector<u8>>& files, std::string& error);
// Writes a GCI file in, replacing the file of the same game, maker and name;
// on failure the image is left exactly as it was.
bool putFile(std::vector<u8>& image, const std::vector<u8>& gci, std::string& error);

}  // namespace rt::card
