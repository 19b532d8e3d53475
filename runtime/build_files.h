// The code files of the disc this build was recompiled from: the boot
// program and the game module, with the addresses the module was linked for.
// The disc identification and the detection of changed code compare the
// user's disc with them.
#pragma once

#include <cstddef>

#include "runtime/types.h"

namespace rt {

struct RelModule {
    u32 module;  // guest load address the module was recompiled for
    u32 bss;     // guest address of the bss it was linked with
    const char* path;
    u64 identity;  // FNV-1a 64 of the module file
};

// Ends with a row whose path is null. Writable so that tests can stand in
// a disc of their own.
extern RelModule g_relModules[];
// FNV-1a 64 of the boot program, header included, as disc::readDol gives it.
extern u64 g_dolHash;

inline u64 fnv1a64(const void* data, size_t len)
{
    const u8* p = static_cast<const u8*>(data);
    u64 h = 0xcbf29ce484222325ull;
    for (size_t i = 0; i < len; ++i)
        h = (h ^ p[i]) * 0x100000001b3ull;
    return h;
}

}  // namespace rt
