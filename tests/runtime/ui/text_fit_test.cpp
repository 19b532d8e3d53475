// Shortening to a width, measured here at 10 pixels a character, so that
// each case's cut can be counted by hand; no cut may split a UTF-8 character.
#include "runtime/ui/text_fit.h"

#include <gtest/gtest.h>

#include <string>

namespace rt::gfx {
namespace {

float tenPerCharacter(std::string_view text)
{
    float width = 0;
    for (char c : text)
        width += (static_cast<unsigned char>(c) & 0xC0) == 0x80 ? 0 : 10;
    return width;
}

struct Case {
    const char* name;
    const char* text;
    float width;
    const char* expected;
};

TEST(TextFit, RowLabelsEndInDotsWithoutACommaOrSpaceBeforeThem)
{
    const Case kCases[] = {
        {"fits", "Volume", 100, "Volume"},
        {"exactly fits", "Volume", 60, "Volume"},
        {"no room at all: drawn whole", "Anisotropic filtering", 0, "Anisotropic filtering"},
        {"cut", "Anisotropic filtering", 100, "Anisotr..."},
        {"comma and space dropped", "Speed, fast mode", 90, "Speed..."},
        {"two-byte characters whole", "Größe der Schrift", 60, "Grö..."},
        {"three-byte character whole", "Pfeil → rechts", 100, "Pfeil →..."},
        {"four-byte character whole", "A🎮 pad setup", 60, "A🎮..."},
        {"nothing fits", "Volume", 20, "..."},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shortenLabel(c.text, c.width, tenPerCharacter), c.expected);
    }
}

TEST(TextFit, FitTextKeepsCommasAndDropsAWholeCharacterEachStep)
{
    const Case kCases[] = {
        {"fits", "Texture pack", 120, "Texture pack"},
        {"cut", "Texture pack", 80, "Textu..."},
        {"comma kept", "Saves, codes", 90, "Saves,..."},
        {"space kept", "Saves codes", 90, "Saves ..."},
        // After a plain byte goes, a character left with its last byte
        // exposed goes too: the cut never ends in a lead or continuation byte.
        {"multi-byte before the cut", "Käsebrot", 50, "K..."},
        {"multi-byte at the cut", "Kä", 15, "..."},
        {"three-byte characters", "→→→→→→", 50, "→→..."},
        {"nothing fits", "Texture pack", 20, "..."},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fitTextWith(c.text, c.width, tenPerCharacter), c.expected);
    }
}

TEST(TextFit, LongValuesKeepTheirEndVisible)
{
    const Case kCases[] = {
        {"fits", "/discs/a.iso", 120, "/discs/a.iso"},
        {"cut from the front", "/home/user/discs/disc1.iso", 150, "...cs/disc1.iso"},
        {"starting at a two-byte character", "/mnt/Größe/ä.iso", 110, "...ße/ä.iso"},
        {"never inside a character", "/mnt/Größe/ä.iso", 100, "...e/ä.iso"},
        {"nothing fits: the last character", "/discs/a.iso", 20, "...o"},
        {"last character multi-byte", "/discs/ä", 20, "...ä"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shortenFront(c.text, c.width, tenPerCharacter), c.expected);
    }
}

}  // namespace
}  // namespace rt::gfx
