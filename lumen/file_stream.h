// The byte streams and the error text of the renderer's file helpers. They
// behave as SDL's stream interface does (a result of 0 bytes or false means
// failure and the thread's error text says why), so the window layer can put
// SDL's own streams behind them without touching the callers.
#pragma once

#include <fmt/format.h>

#include <memory>

#include "lumen/types.h"

namespace lumen::io {

struct Stream;

enum class Whence { Set, Current, End };
enum class StreamStatus { Ready, Error, Eof };

// Mode as for C's fopen ("rb", "wb", "wb+x", ...); null and the error text set on failure.
Stream* stream_open(const char* path, const char* mode);
size_t stream_read(Stream* stream, void* dst, size_t size);
size_t stream_write(Stream* stream, const void* src, size_t size);
// The new position, or -1.
s64 stream_seek(Stream* stream, s64 offset, Whence whence);
// The size in bytes, or a negative value.
s64 stream_size(Stream* stream);
// Flushes buffered bytes through to the storage device.
bool stream_flush(Stream* stream);
// Closes and frees the stream; false when buffered bytes could not be written.
bool stream_close(Stream* stream);
StreamStatus stream_status(const Stream* stream);

// The calling thread's last error text.
const char* error();
void set_error_text(std::string text);
template <typename... Args>
void set_error(fmt::format_string<Args...> format, Args&&... args)
{
    set_error_text(fmt::format(format, std::forward<Args>(args)...));
}

struct StreamDeleter {
    void operator()(Stream* stream) const { stream_close(stream); }
};
using StreamHandle = std::unique_ptr<Stream, StreamDeleter>;

// 32 random bits for temporary names.
u32 random_bits();

}  // namespace lumen::io
