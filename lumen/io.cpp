/*
 * Loops over short transfers turn the stream layer's partial reads and writes into all-or-nothing
 * results, and the positioned and whole-file helpers build on them. An atomic write goes through
 * open_atomic_file, which creates the temporary file, then through writes on the writer's stream,
 * then through commit, which flushes, closes and renames. In between, the writer owns both the
 * open stream and the file on disk. Both commit and write_file save the error text before they
 * clean up, because closing a stream can replace it.
 */
#include "lumen/io.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace lumen::io {
namespace {

// Offsets reach stream_seek as s64, so 2^63 is the first one refused; 2^63 - 1 still converts
// without turning negative.
constexpr u64 kMaxOffset = u64(1) << 63;
constexpr int kTemporaryAttempts = 32;

std::atomic<u64> s_temporaryFileCounter{0};

bool invalid_parameter(const char* name)
{
    set_error("Parameter '{}' is invalid", name);
    return false;
}

bool copy_stream(Stream* src, Stream* dst)
{
    if (!dst)
        return invalid_parameter("stream");
    std::vector<u8> buffer(65536);
    while (true) {
        const size_t got = stream_read(src, buffer.data(), buffer.size());
        if (got == 0)
            break;
        if (!write_exact(dst, buffer.data(), got))
            return false;
    }
    // A read of 0 bytes ends the loop at the end of the data and on a failure alike; only the
    // stream's status tells a full copy from a broken one.
    return stream_status(src) == StreamStatus::Eof;
}

bool remove_path(const std::string& path)
{
    return std::remove(path.c_str()) == 0;
}

}  // namespace

std::string fs_path_to_string(const std::filesystem::path& path)
{
    return path.string();
}

std::filesystem::path fs_path_from_string(std::string_view utf8)
{
    return std::filesystem::path(utf8);
}

StreamHandle open_file(const std::filesystem::path& path, const char* mode)
{
    return StreamHandle(stream_open(fs_path_to_string(path).c_str(), mode));
}

bool read_exact(Stream* stream, void* dst, size_t size)
{
    if (!stream)
        return invalid_parameter("stream");
    if (!dst && size > 0)
        return invalid_parameter("dst");
    u8* out = static_cast<u8*>(dst);
    while (size > 0) {
        const size_t got = stream_read(stream, out, size);
        // Covers the end of the stream as well as a read error; dst may already hold the first
        // part of the data by then.
        if (got == 0)
            return false;
        out += got;
        size -= got;
    }
    return true;
}

bool write_exact(Stream* stream, const void* src, size_t size)
{
    if (!stream)
        return invalid_parameter("stream");
    if (!src && size > 0)
        return invalid_parameter("src");
    const u8* in = static_cast<const u8*>(src);
    while (size > 0) {
        const size_t put = stream_write(stream, in, size);
        if (put == 0)
            return false;
        in += put;
        size -= put;
    }
    return true;
}

bool read_at(Stream* stream, u64 offset, void* dst, size_t size)
{
    if (offset >= kMaxOffset) {
        set_error("Read offset is too large");
        return false;
    }
    if (!stream)
        return invalid_parameter("stream");
    // Moves the stream's single position, so nothing else may use the stream between this seek and
    // the read that follows.
    if (stream_seek(stream, static_cast<s64>(offset), Whence::Set) != static_cast<s64>(offset))
        return false;
    return read_exact(stream, dst, size);
}

bool write_at(Stream* stream, u64 offset, const void* src, size_t size)
{
    if (offset >= kMaxOffset) {
        set_error("Write offset is too large");
        return false;
    }
    if (!stream)
        return invalid_parameter("stream");
    if (stream_seek(stream, static_cast<s64>(offset), Whence::Set) != static_cast<s64>(offset))
        return false;
    return write_exact(stream, src, size);
}

std::optional<std::vector<u8>> read_file(const std::filesystem::path& path)
{
    StreamHandle stream = open_file(path, "rb");
    if (!stream)
        return std::nullopt;
    const s64 size = stream_size(stream.get());
    if (size < 0)
        return std::nullopt;
    // The size measured here fixes the result: a file that ends earlier fails the read, bytes
    // appended later are left out, and an empty file gives an empty vector, not nullopt.
    std::vector<u8> bytes(static_cast<size_t>(size));
    size_t have = 0;
    while (have < bytes.size()) {
        const size_t got = stream_read(stream.get(), bytes.data() + have, bytes.size() - have);
        if (got == 0)
            return std::nullopt;
        have += got;
    }
    return bytes;
}

bool create_directories(const std::filesystem::path& path)
{
    // The parent of a bare file name such as "a.bin" is an empty path, which needs no folder.
    if (path.empty())
        return true;
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    // The error code decides, not the library call's return value, which is also false when the
    // folder already exists.
    if (ec) {
        set_error("Couldn't create directory {}: {}", fs_path_to_string(path), ec.message());
        return false;
    }
    return true;
}

bool write_file(const std::filesystem::path& path, std::span<const u8> bytes)
{
    // The io:: qualifier is needed: the path argument would also bring in
    // std::filesystem::create_directories, and the call would be ambiguous.
    if (!io::create_directories(path.parent_path()))
        return false;
    StreamHandle stream = open_file(path, "wb");
    if (!stream)
        return false;
    if (!write_exact(stream.get(), bytes.data(), bytes.size())) {
        const std::string reason = error();
        stream_close(stream.release());
        set_error_text(reason);
        return false;
    }
    // Closing can still fail on data not yet written out, so its result is the function's result.
    return stream_close(stream.release());
}

AtomicFileWriter::AtomicFileWriter(StreamHandle stream_, std::string tempPath, std::string targetPath)
    : stream(std::move(stream_)), temp_path(std::move(tempPath)), target_path(std::move(targetPath))
{
}

AtomicFileWriter::AtomicFileWriter(AtomicFileWriter&& other) noexcept
    : stream(std::move(other.stream)),
      temp_path(std::exchange(other.temp_path, {})),
      target_path(std::exchange(other.target_path, {}))
{
}

AtomicFileWriter& AtomicFileWriter::operator=(AtomicFileWriter&& other) noexcept
{
    if (this == &other)
        return *this;
    // Drops this writer's own unfinished file before taking over the other's; without the
    // self-check above, a self-assignment would delete the file it means to keep.
    discard();
    stream = std::move(other.stream);
    temp_path = std::exchange(other.temp_path, {});
    target_path = std::exchange(other.target_path, {});
    return *this;
}

AtomicFileWriter::~AtomicFileWriter()
{
    discard();
}

bool AtomicFileWriter::commit()
{
    if (!stream) {
        set_error("Atomic file writer is not open");
        return false;
    }
    std::string flushError;
    const bool flushed = stream_flush(stream.get());
    if (!flushed)
        flushError = error();
    // The stream is given up whatever the outcome, so a second commit finds the writer not open.
    const bool closed = stream_close(stream.release());
    std::string reason;
    if (flushed && closed) {
        // Renames only after a clean flush and close, so the target never receives a file whose
        // data failed to reach the disk layer.
        if (std::rename(temp_path.c_str(), target_path.c_str()) == 0) {
            temp_path.clear();
            target_path.clear();
            return true;
        }
        reason = fmt::format("Couldn't rename {} to {}: {}", temp_path, target_path, std::strerror(errno));
    } else {
        reason = !flushed ? flushError : std::string(error());
    }
    discard();
    set_error_text(std::move(reason));
    return false;
}

void AtomicFileWriter::discard()
{
    // Closes before removing, since some platforms refuse to delete an open file. With both paths
    // empty, as after a commit, nothing is removed and a repeated call is harmless.
    stream.reset();
    if (!temp_path.empty())
        remove_path(temp_path);
    temp_path.clear();
    target_path.clear();
}

AtomicFileWriter open_atomic_file(const std::filesystem::path& target, AtomicFileMode mode)
{
    if (!io::create_directories(target.parent_path()))
        return {};
    const std::string targetText = fs_path_to_string(target);
    StreamHandle stream;
    std::string tempPath;
    for (int attempt = 0; attempt < kTemporaryAttempts && !stream; ++attempt) {
        // The random bits fill the upper half and the counter the lower: random bits 5 and counter
        // 3 give 5 * 2^32 + 3, so the name ends in ".tmp-21474836483".
        const u64 random = static_cast<u64>(random_bits()) << 32;
        const u64 counter = s_temporaryFileCounter.fetch_add(1);
        tempPath = targetText + ".tmp-" + std::to_string(counter ^ random);
        // The "x" mode refuses a name that already exists, which makes the loop try another number
        // instead of overwriting someone's file.
        stream.reset(stream_open(tempPath.c_str(), "wb+x"));
    }
    if (!stream)
        return {};

    auto fail = [&](std::string reason) {
        stream.reset();
        remove_path(tempPath);
        set_error_text(std::move(reason));
        return AtomicFileWriter{};
    };

    bool targetExists = false;
    if (mode != kAtomicEmpty) {
        std::error_code ec;
        const std::filesystem::file_status status = std::filesystem::status(target, ec);
        // A missing target is no error at this point; it only leaves targetExists false.
        if (ec && ec != std::errc::no_such_file_or_directory)
            return fail(fmt::format("Failed to inspect destination: {}", ec.message()));
        targetExists = std::filesystem::exists(status);
    }
    if (mode == kAtomicCopyExisting || (mode == kAtomicCopyIfExists && targetExists)) {
        StreamHandle source = open_file(target, "rb");
        // Rewinds after the copy, so the caller's writes start over the old content from its first
        // byte; what they don't reach stays as copied.
        if (!source || !copy_stream(source.get(), stream.get()) ||
            stream_seek(stream.get(), 0, Whence::Set) != 0)
            return fail(error());
    }
    return AtomicFileWriter(std::move(stream), std::move(tempPath), targetText);
}

bool write_file_atomic(const std::filesystem::path& target, std::span<const u8> bytes)
{
    AtomicFileWriter writer = open_atomic_file(target, kAtomicEmpty);
    if (!writer.is_open())
        return false;
    if (!write_exact(writer.stream.get(), bytes.data(), bytes.size()))
        return false;
    return writer.commit();
}

}  // namespace lumen::io
