// Routing of guest hardware accesses to the installed register bus.
#include "runtime/io.h"

#include <unordered_set>

#include "runtime/log.h"

namespace rt {
namespace {

// Forwards register reads and writes through two function pointers that are never null, so calls
// need no check. Reads and writes remember logged addresses separately.
u32 noBusRead(u32 addr, int size)
{
    static std::unordered_set<u32> s_seen;
    // size counts bytes, so a 2-byte access is logged as read16.
    if (s_seen.insert(addr).second)
        logf("io", "read%d of %08X with no hardware attached", size * 8, addr);
    return 0;
}

void noBusWrite(u32 addr, u32 value, int size)
{
    static std::unordered_set<u32> s_seen;
    if (s_seen.insert(addr).second)
        logf("io", "write%d %08X to %08X with no hardware attached", size * 8, value, addr);
}

IoReadFn s_read = noBusRead;
IoWriteFn s_write = noBusWrite;

}  // namespace

void setIoBus(IoReadFn read, IoWriteFn write)
{
    // Passing null puts the logging default back.
    s_read = read ? read : noBusRead;
    s_write = write ? write : noBusWrite;
}

u32 ioRead(u32 addr, int size) { return s_read(addr, size); }

void ioWrite(u32 addr, u32 value, int size) { s_write(addr, value, size); }

}  // namespace rt
