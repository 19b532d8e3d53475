// codes.ini: how it is read (sections, names, notes, the enabled and
// disabled lists), how it is written and replaced, where it lives, and the
// list operations the menu and the importer use.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "runtime/game/codes.h"
#include "runtime/user_dir.h"
#include "tests/disc/fixtures/disc_builder.h"

using rt::mods::Code;

namespace {

// Sets (or, with null, unsets) an environment variable for one scope.
class Env {
public:
    Env(const char* name, const char* value) : m_name(name)
    {
        // The old value is copied before setenv or unsetenv runs, because either may invalidate
        // the pointer getenv returned.
        if (const char* old = std::getenv(name))
            m_old = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    // Nested objects for the same variable unwind in reverse order, each putting back what it
    // found. That lets a test override QX_CODES in an inner scope or a second time.
    ~Env()
    {
        // A variable that was unset is unset again, not set to an empty string; the two differ for
        // QX_INPUT, which counts as soon as it exists.
        if (m_old)
            setenv(m_name, m_old->c_str(), 1);
        else
            unsetenv(m_name);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the tests pass literals.
    const char* m_name;
    std::optional<std::string> m_old;
};

// kind|name|author|notes|lines joined by ";"|e (enabled) or -|r (runnable) or -
std::string describe(const Code& c)
{
    std::string lines;
    for (const std::string& l : c.lines)
        lines += (lines.empty() ? "" : ";") + l;
    // Enabled and runnable are independent flags. The reason is left out of the text, so a test
    // that cares about it must check it separately.
    return std::to_string(c.kind) + "|" + c.name + "|" + c.author + "|" + c.notes + "|" + lines + "|" +
           (c.enabled ? "e" : "-") + (c.runnable ? "r" : "-");
}

std::vector<std::string> describe(const std::vector<Code>& list)
{
    std::vector<std::string> out;
    for (const Code& c : list)
        out.push_back(describe(c));
    return out;
}

// Starts from an empty list, so no switch carries over from earlier codes. The runnable flag in
// the results shows that parsing also classifies each code.
std::vector<Code> parse(const std::string& text)
{
    std::vector<Code> list;
    rt::mods::parseCodeIni(text, list);
    return list;
}

std::string readFile(const std::string& path)
{
    // Binary mode keeps line endings as they are on disk. A file that cannot be opened gives an
    // empty string.
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The temporary stream is closed at the end of the statement, so the text is on disk before the
// next call reads it.
void writeText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Empties the program's list by loading an empty file.
void clearList(const fixtures::TempDir& dir)
{
    // The program's list is global and outlives each test, so tests that count its codes call this
    // first.
    const std::string empty = dir.file("empty.ini");
    writeText(empty, "");
    // Restored on return, so the caller must set its own QX_CODES afterwards.
    Env codes("QX_CODES", empty.c_str());
    rt::mods::codesInit();
    ASSERT_TRUE(rt::mods::codesSnapshot().empty());
}

// Compared byte for byte with what codeIniText writes. Reading the written text back yields no
// extra codes, so these lines must stay comments to the parser.
const char* const kHeader =
    "# Quellbrook Recomp cheat codes, in Dolphin's GameSettings format: Gecko codes under [Gecko], decrypted\n"
    "# Action Replay codes under [ActionReplay], patches (0x80001234:dword:0x12345678) under\n"
    "# [OnFrame]; each enabled code's $name under the matching _Enabled section. The in-game menu\n"
    "# (F1, MODS) switches them; Quellbrook Recomp applies the enabled ones every frame.\n";

}  // namespace

TEST(CodeIni, ReadsSectionsNamesNotesAndLists)
{
    struct Case {
        const char* name;
        const char* text;
        std::vector<std::string> codes;
    };
    // A code is identified by its kind and name together, so $x under [Gecko] and $x under
    // [ActionReplay] are switched separately. A repeated $a replaces the first one's notes and
    // lines but keeps its position. A trailing [Tess] is split off as the author under [Gecko]
    // only. Note lines are trimmed and joined by one blank, skipping empty ones, which turns a,
    // nothing and b into "a b". A code line before any $name is dropped, and "[ Gecko ]" is not
    // taken for [Gecko].
    const Case kCases[] = {
        {"a Gecko name line with an author",
         "[Gecko]\n$Infinite ammo [Tess]  \n04400000 00000063\n",
         {"0|Infinite ammo|Tess||04400000 00000063|-r"}},
        {"the same line under [ActionReplay]",
         "[ActionReplay]\n$Infinite ammo [Tess]\n04400000 00000063\n",
         {"1|Infinite ammo [Tess]|||04400000 00000063|-r"}},
        {"enabled and disabled: disabled wins",
         "[OnFrame]\n$p\n0x80400000:byte:0x01\n[OnFrame_Enabled]\n$p\n[OnFrame_Disabled]\n$p\n",
         {"2|p|||0x80400000:byte:0x01|-r"}},
        {"an enabled list switches only its own kind",
         "[Gecko]\n$x\n04400000 00000001\n[ActionReplay]\n$x\n04400000 00000001\n[Gecko_Enabled]\n$x\n",
         {"0|x|||04400000 00000001|er", "1|x|||04400000 00000001|-r"}},
        {"the same code twice: the second, at the first's place",
         "[Gecko]\n$a\n*first\n04400000 00000001\n$b\n04400004 00000002\n$a\n*second\n04400008 00000003\n",
         {"0|a||second|04400008 00000003|-r", "0|b|||04400004 00000002|-r"}},
        {"ignored sections and lines",
         "junk before any section\n[Gecko_RetroAchievements_Verified]\n$v\n[Core]\n$c\n04400000 00000001\n"
         "[ Gecko ]\n$blank\n04400000 00000001\n[Gecko]\n04400000 00000009\n$g\n04400000 00000002\n",
         {"0|g|||04400000 00000002|-r"}},
        {"two note lines and an empty one",
         "[Gecko]\n$n\n*  a \n*\n* b\n04400000 00000001\n",
         {"0|n||a b|04400000 00000001|-r"}},
        {"carriage returns and blanks around lines", "\r\n  [Gecko]\r\n $t\r\n\t04400000 00000001 \r\n",
         {"0|t|||04400000 00000001|-r"}},
        {"a name line directly followed by the next", "[Gecko]\n$empty\n$full\n04400000 00000001\n",
         {"0|empty||||--", "0|full|||04400000 00000001|-r"}},
        {"a malformed line stays and makes the code not runnable", "[Gecko]\n$bad\n04400000 0000000G\n",
         {"0|bad|||04400000 0000000G|--"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describe(parse(c.text)), c.codes);
    }
}

TEST(CodeIni, ACodeAlreadyInTheListKeepsItsSwitchUnlessAListNamesIt)
{
    std::vector<Code> list = parse("[Gecko]\n$a\n04400000 00000001\n$b\n04400000 00000001\n[Gecko_Enabled]\n$a\n$b\n");
    // Parsed over the existing list: $a gets the new line and stays enabled because no list here
    // mentions it, $b keeps its line but is switched off by name, and $c is appended switched off.
    rt::mods::parseCodeIni("[Gecko]\n$a\n04400000 00000002\n$c\n04400000 00000003\n[Gecko_Disabled]\n$b\n", list);
    EXPECT_EQ(describe(list), (std::vector<std::string>{"0|a|||04400000 00000002|er", "0|b|||04400000 00000001|-r",
                                                        "0|c|||04400000 00000003|-r"}));
}

TEST(CodeIni, WritesEachKindThatHasCodesWithItsEnabledList)
{
    const std::vector<Code> list = parse(
        "[OnFrame]\n$Patch\n0x80400000:dword:0x1\n[Gecko]\n$G [Ann]\n*a\n*b\n04400000 00000001\n$H\n04400004 00000002\n"
        "[Gecko_Enabled]\n$G\n[OnFrame_Enabled]\n$Patch\n");
    const std::string text = rt::mods::codeIniText(list);
    // Kinds come out in numeric order, so [Gecko] precedes [OnFrame] although the input had them
    // the other way round, and [ActionReplay] is absent because it has no codes. The two note
    // lines are written as the one joined line.
    EXPECT_EQ(text, std::string(kHeader) +
                        "\n[Gecko]\n$G [Ann]\n*a b\n04400000 00000001\n$H\n04400004 00000002\n"
                        "\n[Gecko_Enabled]\n$G\n"
                        "\n[OnFrame]\n$Patch\n0x80400000:dword:0x1\n"
                        "\n[OnFrame_Enabled]\n$Patch\n");
    std::vector<Code> byKind = list;
    // The sort must be stable: the file groups codes by kind but keeps their order within a kind.
    std::stable_sort(byKind.begin(), byKind.end(), [](const Code& a, const Code& b) { return a.kind < b.kind; });
    EXPECT_EQ(describe(parse(text)), describe(byKind)) << "read back: the same codes, grouped by kind";

    // With nothing enabled, the _Enabled heading is still written, with no names under it.
    const std::vector<Code> patches = parse("[OnFrame]\n$p\n0x80400000:byte:0x01\n");
    EXPECT_EQ(rt::mods::codeIniText(patches),
              std::string(kHeader) + "\n[OnFrame]\n$p\n0x80400000:byte:0x01\n\n[OnFrame_Enabled]\n");
}

TEST(CodesFile, LivesInTheUserFolderOrQxCodesAndNeverInAnAutomatedRun)
{
    // Unset for the whole test, so that the environment it is run from cannot decide the path.
    Env codes("QX_CODES", nullptr);
    Env background("QX_BACKGROUND", nullptr);
    Env input("QX_INPUT", nullptr);
    {
        Env headless("QX_HEADLESS", nullptr);
        const std::string dir = rt::mods::userDir();
        // userDir() may be empty, and then there is no path either; otherwise it already ends in a
        // separator, since the file name is appended directly.
        EXPECT_EQ(rt::mods::codesPath(), dir.empty() ? "" : dir + "codes.ini");
    }
    {
        Env headless("QX_HEADLESS", "1");
        EXPECT_EQ(rt::mods::codesPath(), "");
        // A path given through QX_CODES is used even in a headless run, which otherwise has none.
        Env named("QX_CODES", "/tmp/mine.ini");
        EXPECT_EQ(rt::mods::codesPath(), "/tmp/mine.ini") << "named explicitly";
    }
    {
        Env headless("QX_HEADLESS", "0");
        Env anyInput("QX_INPUT", "");
        EXPECT_EQ(rt::mods::codesPath(), "") << "QX_INPUT counts when set at all";
    }
}

TEST(CodesFile, SwitchingACodeReplacesTheFileWhole)
{
    fixtures::TempDir dir;
    const std::string path = dir.file("codes.ini");
    // Indexes follow the file: 0 is $ar, switched off, and 1 is $g, switched on.
    writeText(path, "[ActionReplay]\n$ar\n04400000 00000001\n[Gecko]\n$g\n04400000 00000001\n[Gecko_Enabled]\n$g\n");
    Env codes("QX_CODES", path.c_str());
    testing::internal::CaptureStderr();
    rt::mods::codesInit();
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("2 codes from " + path + " (1 enabled)"), std::string::npos) << log;

    // The file is rewritten within this call, so it must match the text of the new list straight
    // away.
    rt::mods::setCodeEnabled(0, true);
    const std::vector<Code> now = rt::mods::codesSnapshot();
    EXPECT_EQ(readFile(path), rt::mods::codeIniText(now));
    EXPECT_TRUE(now[0].enabled);
    // No temporary file may remain beside the real one.
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));

    const std::string before = readFile(path);
    // The list holds two codes, so 2 is the first index past its end. Neither the file nor the
    // list may change.
    rt::mods::setCodeEnabled(2, true);
    EXPECT_EQ(readFile(path), before) << "an index outside the list changes nothing";
    EXPECT_EQ(describe(rt::mods::codesSnapshot()), describe(now));
}

TEST(CodesFile, InitReportsWhatCannotRunAndLinesThatAreNotKept)
{
    fixtures::TempDir dir;
    const std::string path = dir.file("codes.ini");
    writeText(path, "[Gecko]\n$bad\n0A000000 00000000\n[Notes]\nmy own remark\n[Gecko_Enabled]\n$bad\n");
    Env codes("QX_CODES", path.c_str());
    testing::internal::CaptureStderr();
    rt::mods::codesInit();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("code 'bad' is enabled but cannot run here: It uses Gecko code type 0A, which Quellbrook "
                       "Recomp does not support."),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(path + ": lines that belong to no code are skipped and not kept when the file is written (1 of "
                              "them; the first, line 5: my own remark)"),
              std::string::npos)
        << log;
    // The code that cannot run is not counted as enabled, although the list names it.
    EXPECT_NE(log.find("1 codes from " + path + " (0 enabled)"), std::string::npos) << log;
}

TEST(CodesFile, WithoutAPathNothingIsReadOrWritten)
{
    fixtures::TempDir dir;
    clearList(dir);
    Env codes("QX_CODES", "");
    const std::filesystem::path cwd = std::filesystem::current_path();
    // Works from the temporary folder, so a file written by mistake under a relative name would
    // show up in the count below.
    std::filesystem::current_path(dir.path());
    rt::mods::codesInit();
    rt::mods::mergeCodes(parse("[OnFrame]\n$p\n0x80400000:byte:0x01\n"));
    rt::mods::setCodeEnabled(0, true);
    // Must be reached before the folder is removed. No ASSERT stands between the two moves, as its
    // early return would leave the whole process in that folder.
    std::filesystem::current_path(cwd);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "only empty.ini";
    ASSERT_EQ(rt::mods::codesSnapshot().size(), 1u) << "the list works in memory";
    EXPECT_TRUE(rt::mods::codesSnapshot()[0].enabled);
}

TEST(CodesFile, AFileThatCannotBeWrittenKeepsTheChangeInMemory)
{
    fixtures::TempDir dir;
    clearList(dir);
    // The parent folder is never created, so the file can be neither read nor written.
    const std::string path = dir.file("missing/codes.ini");
    Env codes("QX_CODES", path.c_str());
    rt::mods::codesInit();  // missing: no message, nothing changes
    testing::internal::CaptureStderr();
    // Merging tries to write the file at once; the failure is logged and the merged code stays in
    // the list.
    rt::mods::mergeCodes(parse("[OnFrame]\n$p\n0x80400000:byte:0x01\n"));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("cannot write " + path), std::string::npos) << log;
    EXPECT_EQ(rt::mods::codesSnapshot().size(), 1u);
}

TEST(CodesFile, MergingReplacesEveryFieldOfTheSameCodeAndAppendsTheRest)
{
    fixtures::TempDir dir;
    const std::string path = dir.file("codes.ini");
    writeText(path, "[Gecko]\n$a\n04400000 00000001\n[Gecko_Enabled]\n$a\n");
    Env codes("QX_CODES", path.c_str());
    rt::mods::codesInit();

    std::vector<Code> incoming = parse("[Gecko]\n$a [Dolphin]\nC4000000 00000000\n$b\n04400000 00000002\n");
    // Unlike parsing over a list, merging also takes the incoming switch: $a was enabled and ends
    // up off. It gets the new author, lines and verdict too, and $b, which was not there, goes to
    // the end.
    rt::mods::mergeCodes(incoming);
    const std::vector<Code> now = rt::mods::codesSnapshot();
    EXPECT_EQ(describe(now), (std::vector<std::string>{"0|a|Dolphin||C4000000 00000000|--",
                                                       "0|b|||04400000 00000002|-r"}));
    EXPECT_EQ(now[0].reason, "It uses Gecko code type C4, which Quellbrook Recomp does not support.");
    EXPECT_EQ(readFile(path), rt::mods::codeIniText(now));
}

TEST(CodesFile, AFileThatCannotBeReadIsNotWrittenOver)
{
    fixtures::TempDir dir;
    clearList(dir);
    const std::string path = dir.file("codes.ini");
    std::filesystem::create_directory(path);  // there, and unreadable as a file
    Env codes("QX_CODES", path.c_str());
    testing::internal::CaptureStderr();
    // The failed read is remembered, so the merge that follows refuses to write to this path and
    // logs that as well.
    rt::mods::codesInit();
    rt::mods::mergeCodes(parse("[OnFrame]\n$p\n0x80400000:byte:0x01\n"));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("cannot read " + path + " (Is a directory): its codes are not used, and it is not written over"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("cannot write " + path), std::string::npos) << log;
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));

    writeText(dir.file("good.ini"), "");
    Env good("QX_CODES", dir.file("good.ini").c_str());
    // A successful read lifts the refusal, so the next merge writes again.
    rt::mods::codesInit();
    rt::mods::mergeCodes(parse("[OnFrame]\n$p\n0x80400000:byte:0x01\n"));
    EXPECT_NE(readFile(dir.file("good.ini")), "") << "a file read afterwards is written again";
}
