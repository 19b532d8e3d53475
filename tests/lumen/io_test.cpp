/*
 * Exercises stream, whole-file and atomic file functions against real files in a folder of each
 * test's own. The atomic tests follow one path: opening a writer creates a temporary beside the
 * target, writes go to that temporary, and commit puts it in the target's place. A writer dropped
 * before commit removes its temporary, so most checks look both at the target's content and at
 * what else lies in the folder.
 */
#include "lumen/io.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace lumen::io;

// "<base>.tmp-" and digits.
bool is_temporary_of(const std::string& name, const std::string& base)
{
    // For base "t", "t.tmp-12" passes, while "t.tmp-" fails for lack of digits and "t.tmp-1x" for
    // the letter.
    const std::string prefix = base + ".tmp-";
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
        return false;
    return name.find_first_not_of("0123456789", prefix.size()) == std::string::npos;
}

class Files : public testing::Test {
protected:
    void SetUp() override
    {
        // The process id and the test name keep runs and tests that go on at the same time out of
        // each other's folders.
        m_dir = fs::temp_directory_path() /
                ("lumen-io-" + std::to_string(getpid()) + "-" +
                 testing::UnitTest::GetInstance()->current_test_info()->name());
        // An earlier run that was killed may have left a folder of the same name, and its files
        // would upset the counts of temporaries.
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    fs::path path(const char* name) const { return m_dir / name; }
    // The stream is a temporary object, so the file is flushed and closed by the end of the
    // statement and can be read at once.
    static void put(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
    static std::string get(const fs::path& p)
    {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Names in the folder other than `keep`.
    std::vector<std::string> others(const char* keep) const
    {
        // The listing is not recursive and its order is unspecified, so callers compare only sizes
        // or a single name.
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_dir)) {
            if (entry.path().filename() != keep)
                names.push_back(entry.path().filename().string());
        }
        return names;
    }

    fs::path m_dir;
};

TEST_F(Files, ExactReadsAndWritesCheckTheirArguments)
{
    put(path("f"), "abc");
    StreamHandle s = open_file(path("f"), "rb");
    ASSERT_TRUE(s);
    // A null buffer is fine for zero bytes but not for one; a null stream is refused even when
    // nothing is to be read.
    EXPECT_TRUE(read_exact(s.get(), nullptr, 0));
    EXPECT_FALSE(read_exact(s.get(), nullptr, 1));
    EXPECT_STREQ(error(), "Parameter 'dst' is invalid");
    EXPECT_FALSE(read_exact(nullptr, nullptr, 0));
    EXPECT_STREQ(error(), "Parameter 'stream' is invalid");
    EXPECT_FALSE(write_exact(s.get(), nullptr, 2));
    EXPECT_STREQ(error(), "Parameter 'src' is invalid");

    char buffer[4] = {};
    EXPECT_FALSE(read_exact(s.get(), buffer, 4));  // only three bytes
    // 1 << 63 is one more than the largest signed 64-bit offset, so it has to be refused before it
    // turns negative in a seek.
    EXPECT_FALSE(read_at(s.get(), u64(1) << 63, buffer, 1));
    EXPECT_STREQ(error(), "Read offset is too large");
    EXPECT_FALSE(write_at(s.get(), u64(1) << 63, buffer, 1));
    EXPECT_STREQ(error(), "Write offset is too large");
    // The failed reads above may have moved the position, so this one names its own offset: two
    // bytes from offset 1 of "abc" are "bc".
    ASSERT_TRUE(read_at(s.get(), 1, buffer, 2));
    EXPECT_EQ(std::string(buffer, 2), "bc");
}

TEST_F(Files, WholeFiles)
{
    put(path("empty"), "");
    // An empty file gives a result holding no bytes, while a missing file gives no result at all;
    // callers can tell the two apart.
    const auto empty = read_file(path("empty"));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    EXPECT_FALSE(read_file(path("missing")));

    const std::vector<u8> bytes = {1, 2, 3, 0, 255};
    // Neither a nor a/b exists yet, so the write has to create the parent folders.
    ASSERT_TRUE(write_file(path("a/b/c.bin"), bytes));
    EXPECT_EQ(read_file(path("a/b/c.bin")), bytes);
    // An empty path is what a bare file name has as its parent, so it counts as success.
    EXPECT_TRUE(create_directories(""));
}

TEST_F(Files, AtomicOpenModes)
{
    struct Case {
        const char* name;
        bool targetExists;
        AtomicFileMode mode;
        bool opens;
        const char* startsWith;
    };
    const Case kCases[] = {
        {"empty mode, existing target", true, kAtomicEmpty, true, ""},
        {"copy if exists, missing", false, kAtomicCopyIfExists, true, ""},
        {"copy if exists, existing", true, kAtomicCopyIfExists, true, "old content"},
        {"copy existing, existing", true, kAtomicCopyExisting, true, "old content"},
        {"copy existing, missing", false, kAtomicCopyExisting, false, ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The target left by the previous case would turn a "missing" case into an "existing" one.
        fs::remove(path("t"));
        if (c.targetExists)
            put(path("t"), "old content");
        AtomicFileWriter w = open_atomic_file(path("t"), c.mode);
        EXPECT_EQ(w.is_open(), c.opens);
        if (!c.opens) {
            // A refused open must not leave a temporary behind.
            EXPECT_TRUE(others("t").empty());
            continue;
        }
        EXPECT_TRUE(is_temporary_of(w.temp_path, path("t").string()));
        // Even after copying the old content the stream stands at the start, so the read below
        // sees all of it.
        EXPECT_EQ(stream_seek(w.stream.get(), 0, Whence::Current), 0);
        std::string content(64, '\0');
        // The buffer is longer than any expected content and is then cut to the bytes really read,
        // so extra content would show up too.
        content.resize(stream_read(w.stream.get(), content.data(), content.size()));
        EXPECT_EQ(content, c.startsWith);
    }
    EXPECT_TRUE(others("t").empty());  // every writer above was dropped
}

TEST_F(Files, AtomicCommitReplacesTheTarget)
{
    put(path("t"), "old");
    AtomicFileWriter w = open_atomic_file(path("t"), kAtomicCopyIfExists);
    ASSERT_TRUE(w.is_open());
    // The copy opens at position 0; without this seek the new text would overwrite "old" instead
    // of following it.
    stream_seek(w.stream.get(), 0, Whence::End);
    ASSERT_TRUE(write_exact(w.stream.get(), " and new", 8));
    EXPECT_EQ(get(path("t")), "old");
    ASSERT_TRUE(w.commit());
    EXPECT_EQ(get(path("t")), "old and new");
    EXPECT_TRUE(others("t").empty());
    EXPECT_TRUE(w.temp_path.empty());
    // The first commit closed the writer, so a second one fails with an error and leaves the
    // target alone.
    EXPECT_FALSE(w.commit());
    EXPECT_STREQ(error(), "Atomic file writer is not open");
}

TEST_F(Files, DroppedWriterLeavesTargetAndNoTemporary)
{
    put(path("t"), "kept");
    {
        AtomicFileWriter w = open_atomic_file(path("t"), kAtomicEmpty);
        ASSERT_TRUE(write_exact(w.stream.get(), "lost", 4));
        // The moved-from writer gives up its temporary's path, so its destructor cannot delete the
        // file the new owner is using.
        AtomicFileWriter moved = std::move(w);
        EXPECT_FALSE(w.is_open());
        EXPECT_TRUE(w.temp_path.empty());
        moved = open_atomic_file(path("t"), kAtomicEmpty);  // the first temporary goes
        EXPECT_EQ(others("t").size(), 1u);
    }
    EXPECT_EQ(get(path("t")), "kept");
    EXPECT_TRUE(others("t").empty());
}

TEST_F(Files, WriteFileAtomic)
{
    const std::vector<u8> bytes(100000, 0x5A);
    ASSERT_TRUE(write_file_atomic(path("dir/t"), bytes));
    EXPECT_EQ(read_file(path("dir/t")), bytes);
    // A null span that claims three bytes is refused, and the earlier content must survive the
    // failed call.
    EXPECT_FALSE(write_file_atomic(path("dir/t"), std::span<const u8>(static_cast<const u8*>(nullptr), 3)));
    EXPECT_EQ(read_file(path("dir/t")), bytes);
}

TEST_F(Files, KillDuringWriteLeavesTheTargetWhole)
{
    put(path("t"), "the old file");
    // The block runs in a child process. SIGKILL lets no destructor run, so the temporary is left
    // behind, and the flush beforehand hands the written bytes to the system. The target must
    // still hold its old content because commit was not reached.
    EXPECT_EXIT(
        {
            AtomicFileWriter w = open_atomic_file(path("t"), kAtomicEmpty);
            const std::vector<u8> half(1 << 20, 0xEE);
            write_exact(w.stream.get(), half.data(), half.size());
            stream_flush(w.stream.get());
            raise(SIGKILL);
        },
        testing::KilledBySignal(SIGKILL), "");
    EXPECT_EQ(get(path("t")), "the old file");
    const std::vector<std::string> left = others("t");
    ASSERT_EQ(left.size(), 1u);
    // The folder listing gives bare file names, so the base here is "t" and not the full path.
    EXPECT_TRUE(is_temporary_of(left[0], "t"));
}

TEST_F(Files, TemporaryNamesAreUnique)
{
    // The writers are all kept alive, since a dropped one would delete its temporary and lower the
    // count. Growth of the vector also moves them, which must not lose any file.
    std::vector<AtomicFileWriter> writers;
    for (int i = 0; i < 50; ++i)
        writers.push_back(open_atomic_file(path("t"), kAtomicEmpty));
    EXPECT_EQ(others("t").size(), 50u);
}

TEST(FilePaths, RoundTrip)
{
    EXPECT_EQ(fs_path_to_string(fs_path_from_string("/a/b ü/c.json")), "/a/b ü/c.json");
}

}  // namespace
