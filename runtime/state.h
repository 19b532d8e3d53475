// Save-state chunk streams. Each stateful unit writes a 4-character tag and
// then its raw values; the reader consumes exactly what the writer produced.
// A failed read clears `ok` and yields zeros, so every later read fails too
// and each unit still leaves its state fully written.
#pragma once

#include <cstring>
#include <vector>

#include "runtime/types.h"

namespace rt::state {

struct Writer {
    std::vector<u8> data;

    void tag(const char (&fourcc)[5]) { put(fourcc, 4); }
    void put(const void* src, size_t size)
    {
        const u8* p = static_cast<const u8*>(src);
        data.insert(data.end(), p, p + size);
    }
    template <class T>
    void value(const T& v)
    {
        put(&v, sizeof v);
    }
};

struct Reader {
    const u8* cur = nullptr;
    const u8* end = nullptr;
    bool ok = true;
    s64 tbShift = 0;

    Reader() = default;
    Reader(const u8* data, size_t size, s64 shift = 0) : cur(data), end(data + size), tbShift(shift) {}
    explicit Reader(const std::vector<u8>& v, s64 shift = 0) : Reader(v.data(), v.size(), shift) {}

    size_t remaining() const { return size_t(end - cur); }

    bool tag(const char (&fourcc)[5])
    {
        if (!ok || remaining() < 4) {
            ok = false;
            return false;
        }
        ok = std::memcmp(cur, fourcc, 4) == 0;
        cur += 4;
        return ok;
    }

    // An empty read may name no memory at all (an empty vector's data()).
    bool get(void* dst, size_t size)
    {
        if (!ok || remaining() < size) {
            ok = false;
            if (size)
                std::memset(dst, 0, size);
            return false;
        }
        if (size)
            std::memcpy(dst, cur, size);
        cur += size;
        return true;
    }

    template <class T>
    bool value(T& v)
    {
        return get(&v, sizeof v);
    }

    // A saved absolute tick moved onto this run's time base; 0 stays "not scheduled".
    u64 shiftTick(u64 tick) const { return tick ? tick + u64(tbShift) : 0; }
};

}  // namespace rt::state
