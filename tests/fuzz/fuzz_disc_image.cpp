// Fuzzes the image readers: disc::open on arbitrary files (plain, WIA, RVZ),
// then reads across the disc, the DOL and, for plain images, a file.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "disc/files.h"
#include "tests/fuzz/memfd_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::unique_ptr<disc::Image> image = fuzz::openInput(data, size);
    if (!image)
        return 0;
    std::vector<u8> buf(0x30000);
    // The first bytes, then reads that start inside and cross groups and
    // regions, both forward and back (the cache and its eviction).
    const u64 kOffsets[] = {0, 100, 0x7FF0, 0x8000, 0x1FFF0, 0x40000, 0x123456, 0x10, 0x2000000, 0x80};
    for (const u64 offset : kOffsets)
        image->read(offset, buf.data(), offset % 3 == 0 ? 0x30000 : 0x440);
    for (u64 offset = 0; offset < std::min<u64>(image->size(), 64u << 20); offset += 0x100000)
        image->read(offset, buf.data(), 0x200);
    std::string out, error;
    disc::readDol(*image, out, error);
    // Plain images are as large as the input, so whatever a file entry
    // claims stays small; compressed ones may claim a whole disc.
    if (std::string(image->kind()) == "ISO")
        disc::readFile(*image, "shared/vtro.rel", out, error);
    return 0;
}
