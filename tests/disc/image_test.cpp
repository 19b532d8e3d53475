// Opening images: plain files, inherited descriptors, and what is refused.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "disc/image.h"
#include "tests/disc/fixtures/disc_builder.h"

using fixtures::TempDir;

// Opens images through disc::open, given either a path or "fd:" followed by a descriptor number,
// and checks their kind, size and bounds. A read has to fit entirely inside a plain image or it
// fails, and an empty read exactly at the end succeeds. When opening fails, the returned pointer
// is null and the error text repeats the path as given.
TEST(Image, APlainFileIsAnIsoOfItsSize)
{
    TempDir dir;
    fixtures::writeFile(dir.file("tiny.iso"), {1, 2, 3});
    std::string error;
    auto image = disc::open(dir.file("tiny.iso"), error);
    ASSERT_TRUE(image) << error;
    EXPECT_STREQ(image->kind(), "ISO");
    EXPECT_EQ(image->size(), 3u);
    u8 b[3] = {};
    EXPECT_TRUE(image->read(0, b, 3));
    EXPECT_EQ(b[2], 3);
    // The image has three bytes: one byte at offset 3 starts past the last, and two bytes at
    // offset 2 cross the end. Neither read is cut short to what is there.
    EXPECT_FALSE(image->read(3, b, 1));
    EXPECT_FALSE(image->read(2, b, 2));
    EXPECT_TRUE(image->read(3, b, 0));
}

TEST(Image, AnInheritedDescriptorIsReadThroughACopy)
{
    TempDir dir;
    const std::vector<u8> bytes = fixtures::pattern(5000, 1);
    fixtures::writeFile(dir.file("d.iso"), bytes);
    const int fd = ::open(dir.file("d.iso").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ::lseek(fd, 17, SEEK_SET);
    {
        // The image is confined to this block, so the checks below look at the descriptor after
        // the image has been destroyed.
        std::string error;
        auto image = disc::open("fd:" + std::to_string(fd), error);
        ASSERT_TRUE(image) << error;
        EXPECT_EQ(image->size(), 5000u);
        u8 b[4];
        ASSERT_TRUE(image->read(4000, b, 4));
        EXPECT_EQ(0, std::memcmp(b, bytes.data() + 4000, 4));
    }
    // Still open, its position untouched.
    EXPECT_NE(::fcntl(fd, F_GETFD), -1);
    // A descriptor made by dup shares its file offset with the original, so a read that moved the
    // copy's position would show up here as something other than 17.
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 17);
    ::close(fd);
}

TEST(Image, RefusalsNameThePath)
{
    // A missing file, then three bad descriptor forms: no number, a non-digit in it, and a number
    // with no open descriptor behind it.
    const char* kPaths[] = {"/nonexistent/disc.iso", "fd:", "fd:x7", "fd:987654", ""};
    for (const char* path : kPaths) {
        SCOPED_TRACE(path);
        std::string error;
        EXPECT_FALSE(disc::open(path, error));
        EXPECT_EQ(error, std::string("cannot open ") + path);
    }
}
