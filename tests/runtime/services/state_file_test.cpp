// The save-state file: its header, the checks a file passes before a load,
// the installation's tag, and a write that is cut short.
#include "runtime/services/state_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "tests/disc/fixtures/disc_builder.h"

using namespace rt::state;
namespace fs = std::filesystem;

namespace {

// A file that cannot be opened and an empty file both give an empty vector, so a caller that needs
// contents has to check the size or compare with known bytes. Each round appends just the n bytes
// read, so a short last block adds no padding.
std::vector<u8> readAll(const std::string& path)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    std::vector<u8> bytes;
    if (!f)
        return bytes;
    u8 buf[65536];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
        bytes.insert(bytes.end(), buf, buf + n);
    std::fclose(f);
    return bytes;
}

// A file that cannot be opened gets Unreadable, the same verdict a malformed header gets. The
// payload is handed over whatever the verdict is, which lets a test see that a refused file yields
// no bytes. A null key is passed on as it is and stands for having no key.
Verdict verdictOf(const std::string& path, const StateKey* key, std::vector<u8>* payload = nullptr)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return Verdict::Unreadable;
    FileHeader header{};
    std::vector<u8> got;
    const Verdict v = readStateFile(f, key, header, got);
    std::fclose(f);
    if (payload)
        *payload = std::move(got);
    return v;
}

// The same seed gives the same key each time, and nearby seeds differ in every byte: keyOf(1)
// begins 1, 8, 15 and keyOf(2) begins 2, 9, 16.
StateKey keyOf(u8 seed)
{
    StateKey key;
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = u8(seed + i * 7);
    return key;
}

// A payload like a state's: a little incompressible, much repetitive.
std::vector<u8> payloadBytes()
{
    std::vector<u8> payload = fixtures::pattern(0x4000, 3);
    const std::vector<u8> text = fixtures::text(0x20000, 4);
    payload.insert(payload.end(), text.begin(), text.end());
    return payload;
}

// The header and frame of a file with its tag made afresh, as this
// installation's writer would have made them.
void retag(std::vector<u8>& file, const StateKey& key)
{
    // The packed size comes from the file as already changed, so the tag covers and lands on what
    // the header now claims. A case that enlarges packedSize or shortens the file must not ask for
    // a new tag, because the span and the copy would run past the end of the vector.
    FileHeader header;
    std::memcpy(&header, file.data(), sizeof header);
    const std::span<const u8> packed(file.data() + sizeof header, header.packedSize);
    StateTag tag;
    // Header and frame go in as two pieces of one message. A failed ASSERT leaves only this
    // function, so the calling test carries on with the old tag and then fails on its verdict.
    ASSERT_TRUE(hmacSha256(key, {{file.data(), sizeof header}, packed}, tag));
    std::memcpy(file.data() + sizeof header + header.packedSize, tag.data(), tag.size());
}

// Callers name T themselves because it decides how many bytes are replaced: setField<u64>(f, 80,
// x) overwrites bytes 80 to 87, while setField<u32>(f, 4, 3) stops before the disc id at 8.
template <class T>
void setField(std::vector<u8>& file, size_t offset, T value)
{
    std::memcpy(file.data() + offset, &value, sizeof value);
}

}  // namespace

// The struct is copied byte for byte out of the file, so moving a field would make existing state
// files read wrongly. The last field starts at 80 and takes eight bytes, which gives the 88.
TEST(StateFile, HeaderIsTheEightyEightBytesOfTheFormat)
{
    EXPECT_EQ(offsetof(FileHeader, version), 4u);
    EXPECT_EQ(offsetof(FileHeader, discId), 8u);
    EXPECT_EQ(offsetof(FileHeader, layout), 16u);
    EXPECT_EQ(offsetof(FileHeader, savedTb), 48u);
    EXPECT_EQ(offsetof(FileHeader, wallTime), 56u);
    EXPECT_EQ(offsetof(FileHeader, rawSize), 64u);
    EXPECT_EQ(offsetof(FileHeader, checksum), 72u);
    EXPECT_EQ(offsetof(FileHeader, packedSize), 80u);

    fixtures::TempDir dir;
    const std::string path = dir.file("s.qxs");
    const std::vector<u8> payload = payloadBytes();
    // Taken before newHeader() runs, so the header's wallTime can be equal or later but not
    // earlier.
    const time_t before = std::time(nullptr);
    ASSERT_TRUE(writeStateFile(path, 1, newHeader(12345), payload, keyOf(1)));
    EXPECT_FALSE(fs::exists(path + ".tmp"));

    const std::vector<u8> file = readAll(path);
    // The version is a little-endian 32-bit number, hence 4, 0, 0, 0. The disc id fills six of its
    // eight bytes and the last two are zero.
    const u8 constant[16] = {'Q', 'X', 'S', 'T', 4, 0, 0, 0, 'G', 'K', 'V', 'E', 'Q', '9', 0, 0};
    ASSERT_GE(file.size(), 88u);
    EXPECT_EQ(std::memcmp(file.data(), constant, 16), 0);
    FileHeader h;
    std::memcpy(&h, file.data(), sizeof h);
    const rt::HostLayout here = rt::hostLayout();
    EXPECT_EQ(std::memcmp(&h.layout, &here, sizeof here), 0);
    EXPECT_EQ(h.savedTb, 12345u);
    EXPECT_GE(h.wallTime, before);
    EXPECT_EQ(h.rawSize, payload.size());
    EXPECT_EQ(file.size(), 88 + h.packedSize + 32);  // the tag follows the frame
    std::vector<u8> back;
    const StateKey key = keyOf(1);
    EXPECT_EQ(verdictOf(path, &key, &back), Verdict::Good);
    EXPECT_EQ(back, payload);
}

// Each check on its own: every file is re-tagged after its change, so the
// check named is the one that refuses it.
TEST(StateFile, ChecksBeforeALoadInTheirOrder)
{
    fixtures::TempDir dir;
    const StateKey key = keyOf(1);
    const std::string good = dir.file("good.qxs");
    ASSERT_TRUE(writeStateFile(good, 1, newHeader(1), payloadBytes(), key));
    const std::vector<u8> original = readAll(good);
    const rt::HostLayout here = rt::hostLayout();
    const size_t payloadAt = 88;

    // A new tag is made where a check other than the tag's must do the refusing. It is left out
    // where nothing tagged changed, where the header or length no longer fits the file, and where
    // a missing or stale tag is the point of the case.
    struct Case {
        const char* name;
        std::function<void(std::vector<u8>&)> change;
        bool retag;
        Verdict verdict;
    };
    // The offsets are those pinned in the test above: the disc id starts at 8, so byte 13 is its
    // sixth character and byte 11 its fourth. Within the layout, imageBase is at 16, codeHash at
    // 24, guestBase at 32 and stackBase at 40. Cutting 32 bytes off the end removes exactly the
    // tag and leaves the frame whole, so that file is Foreign and not Unreadable.
    const Case kCases[] = {
        {"as written", [](std::vector<u8>&) {}, false, Verdict::Good},
        {"extra bytes after it", [](std::vector<u8>& f) { f.insert(f.end(), 100, 0xEE); }, false, Verdict::Good},
        {"bytes 14-15 not examined", [](std::vector<u8>& f) { f[14] = 'X'; f[15] = 1; }, true, Verdict::Good},
        {"shorter than a header", [](std::vector<u8>& f) { f.resize(87); }, false, Verdict::Unreadable},
        {"not QXST", [](std::vector<u8>& f) { f[3] = 'U'; }, true, Verdict::Unreadable},
        {"packed size 0x80000000", [](std::vector<u8>& f) { setField<u64>(f, 80, 0x80000000ull); }, false,
         Verdict::Unreadable},
        {"packed size 0x7FFFFFFF, short file", [](std::vector<u8>& f) { setField<u64>(f, 80, 0x7FFFFFFFull); },
         false, Verdict::Unreadable},
        {"frame cut short", [&](std::vector<u8>& f) { f.resize(payloadAt + 10); }, false, Verdict::Unreadable},
        {"version 3", [](std::vector<u8>& f) { setField<u32>(f, 4, 3); }, true, Verdict::Unreadable},
        {"version 5", [](std::vector<u8>& f) { setField<u32>(f, 4, 5); }, true, Verdict::Unreadable},
        {"disc GKVEQ8", [](std::vector<u8>& f) { f[13] = '8'; }, true, Verdict::Unreadable},
        {"disc GKVPQ9", [](std::vector<u8>& f) { f[11] = 'P'; }, true, Verdict::Unreadable},
        {"another build", [&](std::vector<u8>& f) { setField<u64>(f, 24, here.codeHash ^ 1); }, true,
         Verdict::OtherVersion},
        {"another build, image elsewhere too",
         [&](std::vector<u8>& f) {
             // Two fields are wrong at once and the verdict names the build, which shows that
             // codeHash is judged before imageBase.
             setField<u64>(f, 24, here.codeHash + 1);
             setField<u64>(f, 16, here.imageBase + 0x1000);
         },
         true, Verdict::OtherVersion},
        {"image elsewhere", [&](std::vector<u8>& f) { setField<u64>(f, 16, here.imageBase + 0x1000); }, true,
         Verdict::EarlierSession},
        {"guest memory elsewhere", [&](std::vector<u8>& f) { setField<u64>(f, 32, here.guestBase + 0x10000); }, true,
         Verdict::MemoryLayout},
        {"stacks elsewhere", [&](std::vector<u8>& f) { setField<u64>(f, 40, here.stackBase + 0x10000); }, true,
         Verdict::MemoryLayout},
        {"one byte of the frame flipped", [&](std::vector<u8>& f) { f[payloadAt + 40] ^= 0x10; }, true,
         Verdict::Damaged},
        {"checksum off", [](std::vector<u8>& f) { f[72] ^= 1; }, true, Verdict::Damaged},
        {"raw size off", [](std::vector<u8>& f) { setField<u64>(f, 64, payloadBytes().size() + 1); }, true,
         Verdict::Damaged},
        {"raw size too large to be ours", [](std::vector<u8>& f) { setField<u64>(f, 64, 1ull << 40); }, true,
         Verdict::Damaged},
        {"no tag", [](std::vector<u8>& f) { f.resize(f.size() - 32); }, false, Verdict::Foreign},
        {"tag of another key", [](std::vector<u8>& f) { retag(f, keyOf(2)); }, false, Verdict::Foreign},
        {"header changed after tagging", [](std::vector<u8>& f) { f[15] = 1; }, false, Verdict::Foreign},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a new copy, so changes do not pile up from one case to the next.
        std::vector<u8> file = original;
        c.change(file);
        if (c.retag)
            retag(file, key);
        const std::string path = dir.file("case.qxs");
        fixtures::writeFile(path, file);
        std::vector<u8> payload;
        EXPECT_EQ(verdictOf(path, &key, &payload), c.verdict);
        // A refused file must hand out nothing at all, even when the fault is found only after
        // unpacking, so that a caller cannot load part of it.
        EXPECT_EQ(payload.empty(), c.verdict != Verdict::Good);
    }
    EXPECT_EQ(verdictOf(good, nullptr), Verdict::Foreign) << "without a key nothing loads";
}

TEST(StateFile, VerdictMessages)
{
    const std::pair<Verdict, const char*> kCases[] = {
        {Verdict::Unreadable, "STATE 3 CANNOT BE READ"},
        {Verdict::OtherVersion, "STATE 3 IS FROM ANOTHER VERSION OF QUELLBROOK"},
        {Verdict::EarlierSession, "STATE 3 IS FROM AN EARLIER SESSION"},
        {Verdict::MemoryLayout, "STATE 3 NEEDS A RESTART (MEMORY LAYOUT)"},
        {Verdict::Damaged, "STATE 3 IS DAMAGED"},
        {Verdict::Foreign, "STATE 3 WAS NOT SAVED BY THIS INSTALLATION"},
        {Verdict::Good, ""},
    };
    for (const auto& [verdict, text] : kCases)
        EXPECT_EQ(verdictMessage(verdict, 3), text);
}

TEST(StateFile, AFailedWriteKeepsTheOldFile)
{
    fixtures::TempDir dir;
    const std::string path = dir.file("slot.qxs");
    ASSERT_TRUE(writeStateFile(path, 1, newHeader(1), payloadBytes(), keyOf(1)));
    const std::vector<u8> before = readAll(path);
    fs::create_directory(path + ".tmp");  // the sibling cannot be opened as a file
    // Header value and payload both differ from the first write, so any byte of the second one
    // reaching the old file would show in the comparison.
    EXPECT_FALSE(writeStateFile(path, 1, newHeader(2), fixtures::pattern(100, 9), keyOf(1)));
    EXPECT_EQ(readAll(path), before);
}

// The writer is killed while it writes a large state over a good one.
TEST(StateFile, KilledDuringAWriteTheOldStateStaysWhole)
{
    fixtures::TempDir dir;
    const std::string path = dir.file("slot.qxs");
    const StateKey key = keyOf(1);
    const std::vector<u8> old = payloadBytes();
    ASSERT_TRUE(writeStateFile(path, 1, newHeader(1), old, key));
    // 96 MiB keeps the child busy long enough for the parent to notice the temporary file and kill
    // it. It is built before the fork so that the child goes straight to writing.
    const std::vector<u8> big = fixtures::pattern(96u << 20, 5);  // does not compress

    const pid_t pid = fork();
    if (pid == 0) {
        writeStateFile(path, 1, newHeader(2), big, key);
        // _exit skips the exit handlers and buffered output that the child inherited from the test
        // program.
        _exit(0);
    }
    const std::string tmp = path + ".tmp";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The short sleep catches the file soon after it appears. The deadline ends the loop if it
    // never does, and the child is then killed all the same.
    while (!fs::exists(tmp) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    kill(pid, SIGKILL);
    int status = 0;
    // Waiting reaps the child and makes sure it writes no more before the files are looked at. Had
    // it exited by itself before the signal, the status would say so and the test would stop here.
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the write finished before it could be cut";
    // A finished file would hold the header and a frame no smaller than this payload, so a smaller
    // size proves that the write was cut in the middle.
    EXPECT_LT(fs::file_size(tmp), 88 + big.size());

    std::vector<u8> payload;
    EXPECT_EQ(verdictOf(path, &key, &payload), Verdict::Good);
    EXPECT_EQ(payload, old);
}

// RFC 4231's test cases 1, 2 and 6 (a key longer than the block).
TEST(StateKey, HmacSha256MatchesTheRfcVectors)
{
    // Takes two digits at a time, so "b034" becomes 0xB0, 0x34. A single digit left at the end
    // would be dropped.
    const auto hex = [](const char* text) {
        std::vector<u8> bytes;
        for (size_t i = 0; text[i] && text[i + 1]; i += 2)
            bytes.push_back(u8(std::stoul(std::string(text + i, 2), nullptr, 16)));
        return bytes;
    };
    struct Case {
        std::vector<u8> key;
        std::string data;
        const char* mac;
    };
    const Case kCases[] = {
        {std::vector<u8>(20, 0x0B), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {fixtures::bytesOf("Jefe"), "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {std::vector<u8>(131, 0xAA), "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.data);
        const std::vector<u8> data = fixtures::bytesOf(c.data);
        const std::vector<u8> want = hex(c.mac);
        StateTag whole, split;
        ASSERT_TRUE(hmacSha256(c.key, {data}, whole));
        // Splitting "Hi There" into "Hi " and "There" must give the same tag as the whole. The tag
        // of a state file relies on this, as its header and frame are passed as separate pieces.
        ASSERT_TRUE(hmacSha256(c.key, {std::span(data).first(3), std::span(data).subspan(3)}, split));
        EXPECT_TRUE(std::equal(want.begin(), want.end(), whole.begin()));
        EXPECT_TRUE(sameTag(whole, split));
    }
}

TEST(StateKey, MadeOnceOwnerOnlyAndKept)
{
    fixtures::TempDir dir;
    const std::string path = dir.file("state.key");
    StateKey first{}, again{};
    // An empty string means success; otherwise the result is the message for the user.
    ASSERT_EQ(loadOrCreateKey(path, first), "");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 32);
    EXPECT_NE(first, StateKey{});
    ASSERT_EQ(loadOrCreateKey(path, again), "");
    // The second call has to read the stored key back. A new one would make every state saved
    // earlier Foreign.
    EXPECT_EQ(again, first);

    ::chmod(path.c_str(), 0644);
    // Loading an existing key also puts its mode back to 0600, not just creating one.
    ASSERT_EQ(loadOrCreateKey(path, again), "");
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "others could forge states with it";

    const std::string cut = dir.file("cut.key");
    // One byte short of the 32 that a key file holds.
    fixtures::writeFile(cut, std::vector<u8>(31, 1));
    EXPECT_NE(loadOrCreateKey(cut, again).find("is not a save-state key"), std::string::npos);
    EXPECT_EQ(fs::file_size(cut), 31u) << "a bad key file is left for the user";
    EXPECT_NE(loadOrCreateKey(dir.file("no/such/folder/state.key"), again), "");
}
