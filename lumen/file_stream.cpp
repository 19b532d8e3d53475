/*
 * Wraps C stdio files as byte streams. Opening allocates a Stream that owns its FILE, reads and
 * writes record trouble in its status, and closing releases both. Failure texts go into a
 * per-thread string, so a caller must ask for the text on the thread that failed, before a later
 * failure there replaces it.
 */
#include "lumen/file_stream.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

namespace lumen::io {

struct Stream {
    FILE* file = nullptr;
    StreamStatus status = StreamStatus::Ready;
};

namespace {

thread_local std::string s_error;

void set_errno_error()
{
    s_error = std::strerror(errno);
}

}  // namespace

const char* error()
{
    // Points into this thread's string; the next error set on the thread may invalidate it, so
    // copy the text to keep it.
    return s_error.c_str();
}

void set_error_text(std::string text)
{
    s_error = std::move(text);
}

Stream* stream_open(const char* path, const char* mode)
{
    FILE* file = std::fopen(path, mode);
    if (!file) {
        set_error("Couldn't open {}: {}", path, std::strerror(errno));
        return nullptr;
    }
    return new Stream{file};
}

size_t stream_read(Stream* stream, void* dst, size_t size)
{
    const size_t got = std::fread(dst, 1, size, stream->file);
    // Asking for 100 bytes with 40 left returns 40 and sets Eof, while a read that ends exactly at
    // the last byte leaves the status alone.
    if (got < size) {
        if (std::ferror(stream->file)) {
            stream->status = StreamStatus::Error;
            set_errno_error();
        } else {
            stream->status = StreamStatus::Eof;
        }
    }
    return got;
}

size_t stream_write(Stream* stream, const void* src, size_t size)
{
    const size_t put = std::fwrite(src, 1, size, stream->file);
    if (put < size) {
        stream->status = StreamStatus::Error;
        set_errno_error();
    }
    return put;
}

s64 stream_seek(Stream* stream, s64 offset, Whence whence)
{
    const int origin = whence == Whence::Set ? SEEK_SET : whence == Whence::Current ? SEEK_CUR : SEEK_END;
    if (fseeko(stream->file, offset, origin) != 0) {
        set_errno_error();
        return -1;
    }
    // Only a successful seek brings a stream back to Ready; a later full read or write does not
    // clear Error or Eof.
    stream->status = StreamStatus::Ready;
    return ftello(stream->file);
}

s64 stream_size(Stream* stream)
{
    // Measured by moving to the end and back, so the position must be remembered first.
    const off_t here = ftello(stream->file);
    if (here < 0 || fseeko(stream->file, 0, SEEK_END) != 0) {
        set_errno_error();
        return -1;
    }
    const off_t size = ftello(stream->file);
    fseeko(stream->file, here, SEEK_SET);
    return size;
}

bool stream_flush(Stream* stream)
{
    // Order matters: fflush hands the C library's buffer to the kernel, and fdatasync can push out
    // only what the kernel already has.
    if (std::fflush(stream->file) != 0 || fdatasync(fileno(stream->file)) != 0) {
        set_errno_error();
        return false;
    }
    return true;
}

bool stream_close(Stream* stream)
{
    if (!stream)
        return true;
    // fclose writes the last buffered bytes, so a write failure may first show here. The FILE is
    // gone either way, hence the delete on both paths.
    const bool ok = std::fclose(stream->file) == 0;
    if (!ok)
        set_errno_error();
    delete stream;
    return ok;
}

StreamStatus stream_status(const Stream* stream)
{
    return stream->status;
}

u32 random_bits()
{
    thread_local std::mt19937 generator{std::random_device{}()};
    return static_cast<u32>(generator());
}

}  // namespace lumen::io
