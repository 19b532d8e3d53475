// The one GX FIFO buffer: every producer of GX commands appends here, and the
// written bytes are handed to the decoder only when drained, at once on the
// producer's thread, or on the "Lumen FIFO processor" thread.
#pragma once

#include <bit>
#include <cstring>
#include <utility>

#include "lumen/types.h"

namespace lumen::gx::fifo {

enum ProcessingMode : u8 {
    Deferred = 0,  // decode only in drain
    Eager = 1,     // decode in publish, finish_draw and drain, on the caller's thread
    Threaded = 2,  // decode on the worker thread
};

// Read and written inline by the producers (the GX bridge and the host GX API).
namespace detail {
extern u8* sBufferData;
extern u32 sBufferSize;
extern u32 sBufferCapacity;
extern bool sInDisplayList;
extern u8* sDlBuffer;
extern u32 sDlSize;
extern u32 sDlWritePos;
}  // namespace detail

void init(ProcessingMode mode);
void shutdown();
ProcessingMode processing_mode();
void begin_frame();
void end_frame();
[[gnu::cold]] void write_data_grow(const void* bytes, u32 length);
void publish();
void finish_draw();
void drain();
using DrawDoneCallback = void (*)();
DrawDoneCallback set_draw_done_callback(DrawDoneCallback callback);
void patch_u32(u32 offset, u32 value);
void begin_display_list(u8* buffer, u32 size);
u32 end_display_list();
bool in_display_list();
u8* get_buffer_data();
u32 get_buffer_size();
void clear_buffer();

// Writes n bytes: into the display list while one is recorded (a value that
// does not fit is dropped whole), else into the buffer, which grows.
inline void write_data(const void* bytes, u32 n)
{
    using namespace detail;
    if (sInDisplayList) [[unlikely]] {
        if (sDlSize - sDlWritePos >= n) {
            std::memcpy(sDlBuffer + sDlWritePos, bytes, n);
            sDlWritePos += n;
        }
        return;
    }
    if (sBufferCapacity - sBufferSize >= n) [[likely]] {
        std::memcpy(sBufferData + sBufferSize, bytes, n);
        sBufferSize += n;
        return;
    }
    write_data_grow(bytes, n);
}

inline void write_u8(u8 value)
{
    write_data(&value, 1);
}
inline void write_u16(u16 value)
{
    value = __builtin_bswap16(value);
    write_data(&value, 2);
}
inline void write_u32(u32 value)
{
    value = __builtin_bswap32(value);
    write_data(&value, 4);
}
inline void write_u64(u64 value)
{
    value = __builtin_bswap64(value);
    write_data(&value, 8);
}
inline void write_f32(f32 value)
{
    write_u32(std::bit_cast<u32>(value));
}
// Opcode 0x50 and a sub-command.
inline void write_extension(u16 subcommand)
{
    write_u8(0x50);
    write_u16(subcommand);
}

}  // namespace lumen::gx::fifo
