#include "lumen/gpu/uniform_alignment.h"

#include <atomic>

namespace lumen::gfx {
namespace {

// Set once at start-up, read by compile workers and the decoding thread.
std::atomic<u32> s_alignment{16};

}  // namespace

void set_uniform_alignment(u32 alignment)
{
    s_alignment.store(alignment, std::memory_order_relaxed);
}

u32 uniform_alignment()
{
    return s_alignment.load(std::memory_order_relaxed);
}

u32 align_uniform(u32 size)
{
    const u32 alignment = uniform_alignment();
    return (size + alignment - 1) & ~(alignment - 1);
}

}  // namespace lumen::gfx
