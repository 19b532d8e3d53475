// Builds GX command streams byte by byte, in the stream's big-endian format.
#pragma once

#include <bit>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace lumen::test {

// Collects a command stream's bytes in one vector, in call order. The wider put functions split
// their value into halves, high half first, down to put8, so the byte order is the same on any
// host. The command functions build on these and return the stream, so calls can be chained.
class GxStream {
public:
    GxStream& put8(uint8_t v)
    {
        bytes.push_back(v);
        return *this;
    }
    GxStream& put16(uint16_t v) { return put8(uint8_t(v >> 8)).put8(uint8_t(v)); }
    GxStream& put32(uint32_t v) { return put16(uint16_t(v >> 16)).put16(uint16_t(v)); }
    GxStream& put64(uint64_t v) { return put32(uint32_t(v >> 32)).put32(uint32_t(v)); }
    GxStream& putf(float v) { return put32(std::bit_cast<uint32_t>(v)); }
    // Stores the address alone, as 64 bits; what it points to must outlive the decoding.
    GxStream& put_pointer(const void* p) { return put64(reinterpret_cast<uintptr_t>(p)); }

    GxStream& nop() { return put8(0x00); }
    GxStream& cp(uint8_t reg, uint32_t value) { return put8(0x08).put8(reg).put32(value); }
    // A BP write: the register in the top byte, 24 bits of value.
    GxStream& bp(uint8_t reg, uint32_t value) { return put8(0x61).put32(uint32_t(reg) << 24 | (value & 0xFFFFFF)); }
    GxStream& xf(uint16_t address, std::initializer_list<uint32_t> words)
    {
        // The length field holds the word count less one: one word is sent as 0, so the list may
        // not be empty.
        put8(0x10).put16(uint16_t(words.size() - 1)).put16(address);
        for (uint32_t w : words)
            put32(w);
        return *this;
    }
    GxStream& xf_floats(uint16_t address, std::initializer_list<float> values)
    {
        put8(0x10).put16(uint16_t(values.size() - 1)).put16(address);
        for (float f : values)
            putf(f);
        return *this;
    }
    GxStream& indexed_xf(uint8_t opcode, uint16_t index, uint16_t count, uint16_t address)
    {
        // The count less one sits above a 12-bit address: count 3 at 0x20 gives 0x2020. Counts run
        // from 1 to 16.
        return put8(opcode).put16(index).put16(uint16_t((count - 1) << 12 | address));
    }
    GxStream& ext(uint16_t subcommand) { return put8(0x50).put16(subcommand); }
    // A draw header; the vertex bytes follow through the put functions.
    GxStream& draw(uint8_t primitive, uint8_t format, uint16_t count) { return put8(primitive | format).put16(count); }
    GxStream& append(const std::vector<uint8_t>& more)
    {
        bytes.insert(bytes.end(), more.begin(), more.end());
        return *this;
    }

    // A later put may move the bytes, so take the pointer after the last one.
    const uint8_t* data() const { return bytes.data(); }
    uint32_t size() const { return uint32_t(bytes.size()); }

    std::vector<uint8_t> bytes;
};

}  // namespace lumen::test
