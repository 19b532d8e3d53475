// Opening a disc image, and the reader of plain sector dumps.
#include "disc/image.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "disc/bytes.h"
#include "disc/wia.h"

namespace disc {

// Positioned reads: the stream's own position is never used, so separate
// images on one descriptor stay independent.
bool readAt(FILE* file, u64 offset, void* dst, size_t len)
{
    u8* out = static_cast<u8*>(dst);
    const int fd = fileno(file);
    while (len > 0) {
        const ssize_t n = ::pread(fd, out, len, off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        out += n;
        offset += u64(n);
        len -= size_t(n);
    }
    return true;
}

namespace {

class Iso final : public Image {
public:
    Iso(FILE* file, u64 size) : m_file(file), m_size(size) {}
    ~Iso() override { std::fclose(m_file); }

    bool read(u64 offset, void* dst, u32 len) override
    {
        if (offset > m_size || len > m_size - offset)
            return false;
        return readAt(m_file, offset, dst, len);
    }

    u64 size() const override { return m_size; }
    const char* kind() const override { return "ISO"; }

private:
    FILE* m_file;
    u64 m_size;
};

// "fd:" and a decimal descriptor number: a duplicate is opened, so the
// caller's descriptor stays open and untouched.
FILE* openInherited(const std::string& number)
{
    if (number.empty() || number.size() > 9 || number.find_first_not_of("0123456789") != std::string::npos)
        return nullptr;
    const int fd = std::atoi(number.c_str());
    const int copy = ::dup(fd);
    if (copy < 0)
        return nullptr;
    FILE* file = ::fdopen(copy, "rb");
    if (!file)
        ::close(copy);
    return file;
}

}  // namespace

std::unique_ptr<Image> open(const std::string& path, std::string& error)
{
    FILE* file = path.starts_with("fd:") ? openInherited(path.substr(3)) : std::fopen(path.c_str(), "rb");
    if (!file) {
        error = "cannot open " + path;
        return nullptr;
    }
    u8 magic[4] = {};
    for (u32 got = 0; got < 4;) {
        const ssize_t n = ::pread(fileno(file), magic + got, 4 - got, got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += u32(n);
    }
    const u32 word = be32(magic);
    if (word == kWiaMagic || word == kRvzMagic)
        return openWia(file, error);
    struct stat st {};
    const u64 size = ::fstat(fileno(file), &st) == 0 ? u64(st.st_size) : 0;
    return std::make_unique<Iso>(file, size);
}

}  // namespace disc
