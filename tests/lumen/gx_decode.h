// Feeds a whole command stream to the command processor, which must take
// some of what is left on every call.
#pragma once

#include <gtest/gtest.h>

#include "lumen/gx/command_processor.h"
#include "tests/lumen/gx_stream.h"

namespace lumen::test {

inline void decode(const u8* data, u32 size)
{
    u32 at = 0;
    while (at < size) {
        const gx::fifo::ProcessResult r = gx::fifo::process(data + at, size - at);
        ASSERT_GT(r.consumed, 0u);
        at += r.consumed;
    }
}

inline void decode(const GxStream& stream) { decode(stream.data(), u32(stream.size())); }

}  // namespace lumen::test
