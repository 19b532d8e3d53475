// A host linker for the console's relocatable modules (REL): applies a
// module's relocations to a host copy of its file, as if it were loaded at a
// given address, so that the linked code can be compared with what the build
// expects. Never touches guest memory.
#pragma once

#include <string>
#include <vector>

#include "runtime/types.h"

namespace rel {

struct Section {
    u32 index;
    u32 address;
    u32 size;
    u32 fileOffset;  // 0: no bytes in the file (the bss)
    bool executable;
};

struct Linked {
    u32 id = 0;
    u32 bssSize = 0;
    std::vector<Section> sections;  // those of non-zero size, in section order
    std::vector<u32> entries;       // prolog, epilog, unresolved: those in executable sections with bytes
};

// Relocates image (a whole module file) in place for a load at base with its
// bss at bss. On failure returns false with a text beginning with name, and
// image is left partly relocated.
bool link(std::vector<u8>& image, u32 base, u32 bss, Linked& out, std::string& error, const std::string& name);

}  // namespace rel
