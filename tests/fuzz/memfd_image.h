// Fuzz inputs as disc images: each input is written to one anonymous memory
// file and opened through its descriptor ("fd:N"), the way an inherited
// descriptor is.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "disc/image.h"

namespace fuzz {

inline std::unique_ptr<disc::Image> openInput(const uint8_t* data, size_t size)
{
    static const int fd = ::memfd_create("qx_fuzz_input", 0);
    if (fd < 0 || ::ftruncate(fd, 0) != 0)
        return nullptr;
    for (size_t done = 0; done < size;) {
        const ssize_t n = ::pwrite(fd, data + done, size - done, off_t(done));
        if (n <= 0)
            return nullptr;
        done += size_t(n);
    }
    std::string error;
    return disc::open("fd:" + std::to_string(fd), error);
}

}  // namespace fuzz
