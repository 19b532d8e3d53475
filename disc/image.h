// A disc image the user owns, readable at any byte offset of the disc: a
// plain sector dump (.iso, .gcm) or a compressed WIA or RVZ file.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "runtime/types.h"

namespace disc {

// Not safe for concurrent use (a compressed image changes its group cache on
// every read); whoever shares one between threads serialises the calls.
class Image {
public:
    virtual ~Image() = default;
    // True when all len bytes of the disc at offset were produced.
    virtual bool read(u64 offset, void* dst, u32 len) = 0;
    virtual u64 size() const = 0;
    // "ISO", "RVZ" or "WIA".
    virtual const char* kind() const = 0;
};

// Opens path for reading; "fd:N" reads a duplicate of inherited descriptor N.
// Returns null with a short lower-case reason in error.
std::unique_ptr<Image> open(const std::string& path, std::string& error);

// Reads len bytes at offset of an open image file; false when they are not all there.
bool readAt(FILE* file, u64 offset, void* dst, size_t len);

}  // namespace disc
