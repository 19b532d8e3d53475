// Fuzzes the module linker on arbitrary module files.
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/game/rel_linker.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<u8> image(data, data + size);
    rel::Linked linked;
    std::string error;
    rel::link(image, 0x7F008000, 0x8054A180, linked, error, "fuzz.rel");
    return 0;
}
