// A checked, non-owning read cursor over big-endian command bytes. A read past
// the end logs one overrun, leaves the reader failed at its end and yields
// zeros, so a decoder can finish the command it is in and then stop.
#pragma once

#include <bit>
#include <cstring>
#include <span>
#include <string_view>
#include <type_traits>

#include "lumen/types.h"

namespace lumen {

class ByteReader {
public:
    ByteReader(const u8* data, u64 size) : m_data(data), m_size(size) {}

    template <typename T>
    T read()
    {
        static_assert(std::is_arithmetic_v<T> && sizeof(T) <= 8);
        if (!check(sizeof(T)))
            return T{};
        T value = load<T>(m_data + m_pos);
        m_pos += sizeof(T);
        return value;
    }

    // The next n bytes; an empty span with a null pointer on overrun.
    std::span<const u8> take(u64 n)
    {
        if (!check(n))
            return {};
        const u8* at = m_data + m_pos;
        m_pos += n;
        return {at, static_cast<size_t>(n)};
    }

    void skip(u64 n)
    {
        if (check(n))
            m_pos += n;
    }

    // A big-endian u16 length, then that many bytes.
    std::string_view read_string()
    {
        const u16 length = read<u16>();
        const std::span<const u8> text = take(length);
        return {reinterpret_cast<const char*>(text.data()), text.size()};
    }

    // Ends reading here, as an overrun does, without a message of its own.
    void fail()
    {
        m_failed = true;
        m_pos = m_size;
    }

    bool ok() const { return !m_failed; }
    bool has(u64 n) const { return m_pos <= m_size && m_size - m_pos >= n; }
    u64 position() const { return m_pos; }
    u64 size() const { return m_size; }
    u64 remaining() const { return m_size - m_pos; }
    const u8* data() const { return m_data; }

    // A big-endian value at p.
    template <typename T>
    static T load(const u8* p)
    {
        using Bits = std::conditional_t<sizeof(T) == 1, u8,
                     std::conditional_t<sizeof(T) == 2, u16, std::conditional_t<sizeof(T) == 4, u32, u64>>>;
        Bits bits;
        std::memcpy(&bits, p, sizeof(bits));
        if constexpr (sizeof(T) == 2)
            bits = __builtin_bswap16(bits);
        else if constexpr (sizeof(T) == 4)
            bits = __builtin_bswap32(bits);
        else if constexpr (sizeof(T) == 8)
            bits = __builtin_bswap64(bits);
        return std::bit_cast<T>(bits);
    }

private:
    bool check(u64 needed)
    {
        if (has(needed)) [[likely]]
            return true;
        overrun(needed);
        return false;
    }
    [[gnu::cold]] void overrun(u64 needed);

    const u8* m_data;
    u64 m_size;
    u64 m_pos = 0;
    bool m_failed = false;
};

// A growable byte buffer, owning its storage unless made over the caller's.
class ByteBuffer {
public:
    ByteBuffer() = default;
    ByteBuffer(u8* storage, u64 capacity) : m_data(storage), m_capacity(capacity), m_owned(false) {}
    ~ByteBuffer();
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;

    void append(const void* bytes, u64 size);
    void append_zeros(u64 size);
    void reserve_extra(u64 size);
    void clear() { m_size = 0; }

    u8* data() const { return m_data; }
    u64 size() const { return m_size; }
    u64 capacity() const { return m_capacity; }
    bool owned() const { return m_owned; }

private:
    u8* m_data = nullptr;
    u64 m_size = 0;
    u64 m_capacity = 0;
    bool m_owned = true;
};

}  // namespace lumen
