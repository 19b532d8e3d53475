// Fuzzes the file-table walker on arbitrary tables, and readFile and readDol
// on arbitrary plain images.
#include <cstdint>
#include <string>

#include "disc/files.h"
#include "tests/fuzz/memfd_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    size_t files = 0, total = 0;
    disc::walkFileTable(data, size, [&](const std::string& path, u32, u32) {
        ++files;
        total += path.size();
        return true;
    });
    if (std::unique_ptr<disc::Image> image = fuzz::openInput(data, size)) {
        std::string out, error;
        disc::readFile(*image, "shared/vtro.rel", out, error);
        disc::readFile(*image, "stream/a.dat", out, error);
        disc::readDol(*image, out, error);
    }
    return int(files + total) * 0;
}
