/*
 * Holds the reader's cold overrun path and the buffer's storage handling. Both append methods grow
 * through reserve_extra, which may move the block, so a pointer taken from data() has to be
 * fetched again after an append.
 */
#include "lumen/gx/byte_reader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "lumen/log.h"

namespace lumen {
namespace {

constexpr Module Log{"lumen::reader"};

}  // namespace

void ByteReader::overrun(u64 needed)
{
    // One bad range gives one message: later overruns, and overruns after fail(), find the flag
    // set and stay silent.
    if (!m_failed) {
        Log.error("Reader overrun: need {} bytes at offset {}, have {}", needed, m_pos,
                  m_pos <= m_size ? m_size - m_pos : 0);
    }
    m_failed = true;
    m_pos = m_size;
}

ByteBuffer::~ByteBuffer()
{
    if (m_owned)
        std::free(m_data);
    m_data = nullptr;
    m_size = 0;
    m_capacity = 0;
    m_owned = true;
}

void ByteBuffer::reserve_extra(u64 size)
{
    const u64 needed = m_size + size;
    if (needed <= m_capacity)
        return;
    if (!m_owned && m_data)
        Log.fatal("ByteBuffer: cannot grow storage it does not own");
    // Capacity 64 with 100 bytes needed gives 128; an empty buffer gets just what is needed.
    const u64 capacity = std::max(m_capacity * 2, needed);
    u8* grown = static_cast<u8*>(std::realloc(m_data, capacity));
    if (!grown)
        Log.fatal("ByteBuffer: failed to allocate {} bytes", capacity);
    m_data = grown;
    m_capacity = capacity;
    m_owned = true;
}

void ByteBuffer::append(const void* bytes, u64 size)
{
    if (size == 0)
        return;
    reserve_extra(size);
    std::memcpy(m_data + m_size, bytes, size);
    m_size += size;
}

void ByteBuffer::append_zeros(u64 size)
{
    if (size == 0)
        return;
    reserve_extra(size);
    std::memset(m_data + m_size, 0, size);
    m_size += size;
}

}  // namespace lumen
