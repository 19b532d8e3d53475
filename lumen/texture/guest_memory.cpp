/*
 * Keeps one borrowed view of guest memory and hands out ranges of it after a bounds check.
 */
#include "lumen/texture/guest_memory.h"

#include <cstdint>

namespace lumen::gx::texture {
namespace {

std::span<const u8> s_memory;

}  // namespace

void set_guest_memory(std::span<const u8> memory)
{
    s_memory = memory;
}

std::span<const u8> guest_bytes(const u8* data, u64 size)
{
    const uintptr_t begin = reinterpret_cast<uintptr_t>(s_memory.data());
    const uintptr_t at = reinterpret_cast<uintptr_t>(data);
    // Offset and size are compared without being added, so a huge size cannot wrap. In 100 bytes,
    // offset 90 allows at most 10.
    if (size == 0 || at < begin || at - begin > s_memory.size() || size > s_memory.size() - (at - begin))
        return {};
    return {data, size};
}

}  // namespace lumen::gx::texture
