// File helpers of the renderer: exact and positioned reads and writes, whole
// files, folders, and an atomic writer that replaces a file by renaming a
// finished temporary file over it. Failures return false or an empty result
// and leave the reason in the error text (lumen::io::error()).
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lumen/file_stream.h"

namespace lumen::io {

std::string fs_path_to_string(const std::filesystem::path& path);
std::filesystem::path fs_path_from_string(std::string_view utf8);

StreamHandle open_file(const std::filesystem::path& path, const char* mode);
bool read_exact(Stream* stream, void* dst, size_t size);
bool write_exact(Stream* stream, const void* src, size_t size);
bool read_at(Stream* stream, u64 offset, void* dst, size_t size);
bool write_at(Stream* stream, u64 offset, const void* src, size_t size);
std::optional<std::vector<u8>> read_file(const std::filesystem::path& path);
bool create_directories(const std::filesystem::path& path);
// Creates the parent folders. A partly written file stays on disk.
bool write_file(const std::filesystem::path& path, std::span<const u8> bytes);

enum AtomicFileMode : u32 {
    kAtomicEmpty = 0,          // start with an empty file
    kAtomicCopyIfExists = 1,   // start with the target's content when it exists
    kAtomicCopyExisting = 2,   // start with the target's content, which must exist
};

// Writes go to `stream`, a temporary file beside the target named after it
// plus ".tmp-" and a number; commit renames it over the target. A writer
// dropped without a successful commit removes its temporary file.
class AtomicFileWriter {
public:
    AtomicFileWriter() = default;
    AtomicFileWriter(StreamHandle stream, std::string tempPath, std::string targetPath);
    AtomicFileWriter(AtomicFileWriter&& other) noexcept;
    AtomicFileWriter& operator=(AtomicFileWriter&& other) noexcept;
    ~AtomicFileWriter();

    bool is_open() const { return stream != nullptr; }
    bool commit();
    void discard();

    StreamHandle stream;
    std::string temp_path;
    std::string target_path;
};

AtomicFileWriter open_atomic_file(const std::filesystem::path& target, AtomicFileMode mode);
bool write_file_atomic(const std::filesystem::path& target, std::span<const u8> bytes);

}  // namespace lumen::io
