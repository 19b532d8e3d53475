// The disc in the emulated drive: which images are disc 1 and disc 2, which
// one is in the drive, the open image, the list of its files, and the
// identification of the disc against the files this build was made from.
#pragma once

#include <string>
#include <vector>

#include "disc/image.h"
#include "runtime/types.h"

namespace rt {

// One file of the disc in the drive; path relative to the root, "/" between
// components, no leading "/".
struct DiscFile {
    std::string path;
    u32 offset;
    u32 size;
};

// File mods lay replaced files over a disc and install these; without them
// the drive serves the image's own bytes. read may be called with the
// drive's mutex held.
struct DiscOverlay {
    bool (*read)(disc::Image& image, int disc, u64 offset, void* dst, u32 len);
    bool (*replacement)(int disc, const std::string& path, std::string& out);
};
void setDiscOverlay(const DiscOverlay& overlay);

// Puts the image at path into the drive (the previous one is closed). True
// only when it is larger than a disc header; a smaller one is in the drive
// all the same. A file that cannot be opened leaves the drive as it was.
bool discOpen(const std::string& path);
// Reads the disc in the drive as the game sees it (file mods applied).
bool discRead(u64 offset, void* dst, u32 len);
int discNumber();
// The image chosen as disc n (0 or 1); empty when none.
std::string discPath(int n);
void discSetPath(int n, const std::string& path);
// Makes path disc 2 when it passes the disc-2 check.
bool discSetSecond(const std::string& path);
// Puts disc n into the drive and rebuilds the file list.
bool discInsert(int n);

void loadFst();
const std::vector<DiscFile>& discFiles();
// The file that covers a disc offset and the offset inside it ("a.dat+0x1F"), or "".
std::string discFileAt(u64 offset);

// Logs the disc's identity (header: at least its first 96 bytes) and whether
// its code files are the ones the build was made from; true when they are.
bool logDiscIdentity(const u8* header);

// The disc's own boot program, and a file as the game sees it.
bool discReadDolData(std::string& out, std::string& error);
bool discReadFileData(const std::string& path, std::string& out, std::string& error);

}  // namespace rt
