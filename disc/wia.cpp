// The WIA and RVZ reader. Both formats cut the disc into groups of one chunk
// size each, stored whole (optionally zstd-compressed); RVZ adds a packed
// form in which runs of junk data are stored as the generator's seed. Every
// count, size and offset in the file is checked before it sizes a buffer or
// a read, so a damaged or hostile file fails a read instead of exhausting
// memory.
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <unordered_map>
#include <vector>

#include "disc/bytes.h"
#include "disc/junk.h"
#include "disc/wia.h"

namespace disc {
namespace {

constexpr u32 kHeaderSize = 72;
constexpr u32 kMinDiscStruct = 213;  // every field read lies below 212
constexpr u32 kMaxDiscStruct = 1 << 20;
constexpr u32 kHeadSize = 128;
constexpr u64 kRegionAlign = 0x8000;
constexpr size_t kCachedGroups = 48;
constexpr u32 kCompressionNone = 0;
constexpr u32 kCompressionZstd = 5;
constexpr u32 kGameCube = 1;
// A GameCube disc holds 1,459,978,240 bytes; no image of one claims more.
constexpr u64 kMaxDiscSize = 1459978240;
// Chunk sizes in use run from 32 KiB to a few MiB; 48 cached groups of the
// largest accepted size stay within 1.5 GiB.
constexpr u32 kMaxChunk = 32u << 20;
constexpr u32 kMaxTableBytes = 64u << 20;

struct RawData {
    u64 start;  // the entry's disc offset rounded down to 0x8000
    u64 end;
    u32 firstGroup;
};

struct Group {
    u32 offset4;
    u32 sizeWord;
    u32 packedSize;
};

class Wia final : public Image {
public:
    explicit Wia(FILE* file) : m_file(file) {}
    ~Wia() override { std::fclose(m_file); }

    bool load(std::string& error);

    bool read(u64 offset, void* dst, u32 len) override;
    u64 size() const override { return m_isoSize; }
    const char* kind() const override { return m_isRvz ? "RVZ" : "WIA"; }

private:
    bool readTable(u64 at, u32 storedSize, u32 count, u32 entrySize, std::vector<u8>& out);
    const std::vector<u8>* group(u32 index, u64 regionBegin, u32 regionLen);
    bool decode(u32 index, u64 regionBegin, u32 regionLen, std::vector<u8>& out);
    void unpack(const u8* data, size_t len, u64 regionBegin, u32 regionLen, std::vector<u8>& out);

    FILE* m_file;
    u64 m_fileSize = 0;
    bool m_isRvz = false;
    u32 m_compression = 0;
    u32 m_chunkSize = 0;
    u64 m_isoSize = 0;
    u8 m_head[kHeadSize] = {};
    std::vector<RawData> m_rawData;
    std::vector<Group> m_groups;
    // First in, first out: a hit does not refresh a group.
    std::unordered_map<u32, std::vector<u8>> m_cache;
    std::deque<u32> m_order;
    JunkGenerator m_junk;
};

bool Wia::readTable(u64 at, u32 storedSize, u32 count, u32 entrySize, std::vector<u8>& out)
{
    const u64 want = u64(count) * entrySize;
    if (want > kMaxTableBytes || at > m_fileSize)
        return false;
    if (m_compression == kCompressionNone) {
        // Only the entries are read; whatever the stored size adds is unused.
        if (storedSize < want || want > m_fileSize - at)
            return false;
        out.resize(size_t(want));
        return readAt(m_file, at, out.data(), out.size());
    }
    if (storedSize > kMaxTableBytes || storedSize > m_fileSize - at)
        return false;
    std::vector<u8> stored(storedSize);
    if (!readAt(m_file, at, stored.data(), stored.size()))
        return false;
    out.resize(size_t(want));
    u8 none;
    const size_t got = ZSTD_decompress(want ? out.data() : &none, size_t(want), stored.data(), stored.size());
    return !ZSTD_isError(got) && got == want;
}

bool Wia::load(std::string& error)
{
    struct stat st {};
    m_fileSize = ::fstat(fileno(m_file), &st) == 0 ? u64(st.st_size) : 0;

    u8 header[kHeaderSize];
    if (!readAt(m_file, 0, header, sizeof header)) {
        error = "short file";
        return false;
    }
    const u32 magic = be32(header);
    if (magic != kWiaMagic && magic != kRvzMagic) {
        error = "not an RVZ/WIA file";
        return false;
    }
    m_isRvz = magic == kRvzMagic;
    const u32 structSize = be32(header + 0x0C);
    m_isoSize = be64(header + 0x24);

    std::vector<u8> ds;
    if (structSize < kMinDiscStruct || structSize > kMaxDiscStruct || structSize > m_fileSize) {
        error = "bad disc struct";
        return false;
    }
    ds.resize(structSize);
    if (!readAt(m_file, kHeaderSize, ds.data(), ds.size())) {
        error = "bad disc struct";
        return false;
    }
    const u8* d = ds.data();
    if (be32(d + 0x00) != kGameCube || be32(d + 0x90) != 0) {
        error = "only GameCube discs are supported";
        return false;
    }
    m_compression = be32(d + 0x04);
    if (m_compression != kCompressionNone && m_compression != kCompressionZstd) {
        error = "unsupported compression (zstd or none only)";
        return false;
    }
    m_chunkSize = be32(d + 0x0C);
    if (m_chunkSize == 0 || m_chunkSize > kMaxChunk) {
        error = "bad chunk size";
        return false;
    }
    if (m_isoSize > kMaxDiscSize) {
        error = "bad disc size";
        return false;
    }
    std::memcpy(m_head, d + 0x10, kHeadSize);

    const u32 rawCount = be32(d + 0xB4);
    const u32 groupCount = be32(d + 0xC4);
    const u32 groupEntry = m_isRvz ? 12 : 8;
    std::vector<u8> raw, groups;
    if (!readTable(be64(d + 0xB8), be32(d + 0xC0), rawCount, 24, raw) ||
        !readTable(be64(d + 0xC8), be32(d + 0xD0), groupCount, groupEntry, groups)) {
        error = "cannot read the tables";
        return false;
    }
    m_rawData.reserve(rawCount);
    for (u32 i = 0; i < rawCount; ++i) {
        const u8* e = raw.data() + 24 * size_t(i);
        const u64 offset = be64(e);
        const u64 length = be64(e + 8);
        const u64 end = length > ~u64(0) - offset ? ~u64(0) : offset + length;
        m_rawData.push_back({offset & ~(kRegionAlign - 1), end, be32(e + 16)});
    }
    m_groups.reserve(groupCount);
    for (u32 i = 0; i < groupCount; ++i) {
        const u8* e = groups.data() + groupEntry * size_t(i);
        m_groups.push_back({be32(e), be32(e + 4), m_isRvz ? be32(e + 8) : 0});
    }
    return true;
}

bool Wia::read(u64 offset, void* dst, u32 len)
{
    u8* out = static_cast<u8*>(dst);
    if (offset < kHeadSize) {
        const u32 n = std::min<u32>(len, u32(kHeadSize - offset));
        std::memcpy(out, m_head + offset, n);
        out += n;
        offset += n;
        len -= n;
    }
    while (len > 0) {
        const RawData* region = nullptr;
        u64 next = ~u64(0);
        for (const RawData& r : m_rawData) {
            if (offset >= r.start && offset < r.end) {
                region = &r;
                break;
            }
            if (r.start > offset)
                next = std::min(next, r.start);
        }
        if (!region) {
            // Bytes no region covers are zeros, up to where the next region begins.
            const u32 n = u32(std::min<u64>(len, next - offset));
            std::memset(out, 0, n);
            out += n;
            offset += n;
            len -= n;
            continue;
        }
        const u64 number = (offset - region->start) / m_chunkSize;
        if (number + region->firstGroup > 0xFFFFFFFFu)
            return false;
        const u32 index = u32(number + region->firstGroup);
        const u64 begin = region->start + number * m_chunkSize;
        const u32 regionLen = u32(std::min<u64>(region->end - begin, m_chunkSize));
        const std::vector<u8>* data = group(index, begin, regionLen);
        // A group reached from two raw-data entries may have been cached
        // with another length; never copy past what it holds.
        const u64 at = offset - begin;
        if (!data || at >= data->size())
            return false;
        const u32 n = u32(std::min<u64>(data->size() - at, len));
        std::memcpy(out, data->data() + at, n);
        out += n;
        offset += n;
        len -= n;
    }
    return true;
}

const std::vector<u8>* Wia::group(u32 index, u64 regionBegin, u32 regionLen)
{
    if (auto it = m_cache.find(index); it != m_cache.end())
        return &it->second;
    std::vector<u8> data;
    if (!decode(index, regionBegin, regionLen, data))
        return nullptr;
    if (m_order.size() >= kCachedGroups) {
        m_cache.erase(m_order.front());
        m_order.pop_front();
    }
    m_order.push_back(index);
    return &m_cache.emplace(index, std::move(data)).first->second;
}

bool Wia::decode(u32 index, u64 regionBegin, u32 regionLen, std::vector<u8>& out)
{
    if (index >= m_groups.size())
        return false;
    const Group& g = m_groups[index];
    const u32 storedSize = m_isRvz ? g.sizeWord & 0x7FFFFFFFu : g.sizeWord;
    if (storedSize == 0) {
        out.assign(regionLen, 0);
        return true;
    }
    // Stored data is at most the region packed (see below) plus what zstd
    // adds to data it cannot shrink.
    const u64 at = u64(g.offset4) * 4;
    if (storedSize > 2 * u64(m_chunkSize) + 4096 || storedSize > m_fileSize || at > m_fileSize - storedSize)
        return false;
    std::vector<u8> stored(storedSize);
    if (!readAt(m_file, at, stored.data(), stored.size()))
        return false;

    const bool compressed = m_isRvz ? (g.sizeWord & 0x80000000u) != 0 : m_compression != kCompressionNone;
    std::vector<u8> data;
    if (compressed) {
        // Packed data carries a 4-byte word per run and a seed per junk run
        // on top of the region's bytes, so it can outgrow the region a little;
        // nothing sound is more than twice the chunk.
        if (g.packedSize > 2 * u64(m_chunkSize))
            return false;
        data.resize(std::max(g.packedSize, regionLen) + 64);
        const size_t got = ZSTD_decompress(data.data(), data.size(), stored.data(), stored.size());
        if (ZSTD_isError(got))
            return false;
        data.resize(got);
    } else {
        data = std::move(stored);
    }

    if (m_isRvz && g.packedSize != 0) {
        unpack(data.data(), data.size(), regionBegin, regionLen, out);
    } else {
        data.resize(std::min<size_t>(data.size(), regionLen));
        out = std::move(data);
    }
    out.resize(regionLen, 0);
    return true;
}

void Wia::unpack(const u8* data, size_t len, u64 regionBegin, u32 regionLen, std::vector<u8>& out)
{
    out.clear();
    out.reserve(regionLen);
    size_t p = 0;
    while (out.size() < regionLen && len - p >= 4) {
        const u32 word = be32(data + p);
        const u32 count = word & 0x7FFFFFFFu;
        const size_t room = regionLen - out.size();
        if (word & 0x80000000u) {
            if (len - p < 4 + JunkGenerator::kSeedBytes)
                break;
            m_junk.seed(data + p + 4);
            p += 4 + JunkGenerator::kSeedBytes;
            m_junk.skip((regionBegin + out.size()) % kRegionAlign);
            const size_t n = std::min<size_t>(count, room);
            const size_t at = out.size();
            out.resize(at + n);
            m_junk.take(out.data() + at, n);
        } else {
            p += 4;
            const size_t n = std::min<size_t>(count, len - p);
            out.insert(out.end(), data + p, data + p + std::min(n, room));
            p += n;
        }
    }
}

}  // namespace

std::unique_ptr<Image> openWia(FILE* file, std::string& error)
{
    auto image = std::make_unique<Wia>(file);
    if (!image->load(error))
        return nullptr;
    return image;
}

}  // namespace disc
