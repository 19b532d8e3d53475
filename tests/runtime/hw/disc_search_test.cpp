// The disc checks' sentences and the searches for disc images.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "runtime/hw/disc_search.h"
#include "runtime/user_dir.h"
#include "tests/disc/fixtures/disc_builder.h"
#include "tests/disc/fixtures/wia_writer.h"

using fixtures::TempDir;

namespace {

// Builds a plain disc image in memory. The number counts from 0, so 1 makes a disc 2. With magic
// false the image lacks the mark of a GameCube disc while its id still looks right.
std::vector<u8> discBytes(const char* id, u8 number, u8 revision = 0, const char* title = "Vantorr: The Quellbrook",
                          bool magic = true)
{
    fixtures::DiscPlan plan;
    plan.id = id;
    plan.discNumber = number;
    plan.revision = revision;
    plan.title = title;
    plan.magic = magic;
    return fixtures::buildDisc(plan).bytes;
}

// Writes the bytes and returns the full path. A name with a folder in it needs that folder to
// exist, which is why tests call mkdir first.
std::string put(const TempDir& dir, const std::string& name, const std::vector<u8>& bytes)
{
    fixtures::writeFile(dir.file(name), bytes);
    return dir.file(name);
}

// Runs the searches inside a folder of their own, with HOME there too.
class InFolder {
public:
    // getcwd with a null buffer allocates the string, which the destructor has to free. The old
    // folder is noted before the chdir, or there would be no way back.
    InFolder() : m_old(getcwd(nullptr, 0))
    {
        ::mkdir(m_dir.file("home").c_str(), 0755);
        EXPECT_EQ(::chdir(m_dir.path().c_str()), 0);
        setenv("HOME", m_dir.file("home").c_str(), 1);
        setenv("XDG_DATA_HOME", m_dir.file("data").c_str(), 1);
        // Otherwise a run from an AppImage, or an earlier test that set the variable, would add
        // one more folder to the search.
        unsetenv("APPIMAGE");
    }
    ~InFolder()
    {
        // Goes back before m_dir is destroyed, as members go after this body, so the folder is not
        // removed while it is the working one.
        EXPECT_EQ(::chdir(m_old), 0);
        std::free(m_old);
    }
    const TempDir& dir() const { return m_dir; }

private:
    TempDir m_dir;
    char* m_old;
};

// The setting for disc 2 as the search sees it. The callback takes no arguments, so tests change
// this variable to change its answer.
std::string s_saved;
std::string savedSecond() { return s_saved; }

}  // namespace

TEST(DiscProblem, SaysWhyAnImageCannotStartTheGame)
{
    TempDir dir;
    struct Case {
        const char* name;
        std::vector<u8> bytes;
        std::string problem;
        int number;
    };
    // A known disc number can come with a problem: disc 2 is refused as the starting disc and
    // still reported as 1. Any other obstacle, such as a wrong revision or region, gives -1, and
    // so does a disc 3.
    const Case kCases[] = {
        {"disc 1", discBytes("GKVEQ9", 0), "", 0},
        {"disc 2", discBytes("GKVEQ9", 1), "This is disc 2. Choose disc 1: the game starts from it.", 1},
        {"disc 3", discBytes("GKVEQ9", 2), "This is disc 3. Choose disc 1: the game starts from it.", -1},
        {"revision 1", discBytes("GKVEQ9", 0, 1),
         "This is revision 1 of the disc; Quellbrook Recomp was made from revision 0.", -1},
        {"Japanese release", discBytes("GKVJQ9", 0),
         "This is Quellbrook for another region (GKVJQ9); Quellbrook Recomp needs the USA release (GKVEQ9).", -1},
        {"another game", discBytes("GALE01", 0, 0, "Some Other Game"),
         "This is Some Other Game (GALE01), not Quellbrook (USA, GKVEQ9).", -1},
        {"another game, blank title", discBytes("GALE01", 0, 0, "   "),
         "This is another game (GALE01), not Quellbrook (USA, GKVEQ9).", -1},
        {"no disc magic", discBytes("GKVEQ9", 0, 0, "x", false), "This is not a GameCube disc image.", -1},
        {"too short", std::vector<u8>(95, 0), "Cannot read it: the file is too short or damaged.", -1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string path = put(dir, "x.iso", c.bytes);
        // A value that is not an expected result, so a case fails if the number is not written,
        // even where -1 is due.
        int number = 7;
        EXPECT_EQ(rt::discProblem(path, nullptr, &number), c.problem);
        EXPECT_EQ(number, c.number);
        // The outputs are optional and leaving them out must not change the sentence.
        EXPECT_EQ(rt::discProblem(path), c.problem);
    }
    EXPECT_EQ(rt::discProblem(""), "No disc image chosen.");
    EXPECT_EQ(rt::discProblem(dir.file("none.iso")),
              "Cannot read it as a disc image (.iso, .gcm, .rvz or .wia): cannot open " + dir.file("none.iso"));
}

TEST(DiscProblem, DescribesAnyReadableGameCubeImage)
{
    TempDir dir;
    struct Case {
        const char* name;
        std::vector<u8> disc;
        bool rvz;
        const char* description;
    };
    // The size given is that of the disc, not of the file: 1459978240 bytes are 1.36 GiB, though
    // the RVZ holds only a small disc. The revision appears only when it is not 0. In the title,
    // the control byte in the middle becomes a question mark, while the one at the end goes with
    // the trailing spaces.
    const Case kCases[] = {
        {"RVZ of disc 1", discBytes("GKVEQ9", 0), true, "Vantorr: The Quellbrook (GKVEQ9), RVZ image, 1.36 GiB"},
        {"revision 2", discBytes("GKVEQ9", 0, 2), true,
         "Vantorr: The Quellbrook (GKVEQ9, revision 2), RVZ image, 1.36 GiB"},
        {"title cleaned", discBytes("GKVEQ9", 1, 0, "Van\x7Ftorr\x01  "), false, "Van?torr (GKVEQ9), ISO image, 0.00 GiB"},
        {"no title", discBytes("GALE01", 0, 0, ""), false, "a disc (GALE01), ISO image, 0.00 GiB"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        fixtures::WiaOptions opt;
        opt.discSize = 1459978240;
        const std::string path =
            c.rvz ? put(dir, "d.rvz", fixtures::writeWia(c.disc, opt).bytes) : put(dir, "d.iso", c.disc);
        std::string description;
        // The result is ignored on purpose: a description is due even for images that cannot start
        // the game, such as disc 2 or another game.
        rt::discProblem(path, &description);
        EXPECT_EQ(description, c.description);
    }
}

TEST(DiscProblem, DiscNumbersAndTheDisc2Check)
{
    TempDir dir;
    const std::string d1 = put(dir, "1.iso", discBytes("GKVEQ9", 0));
    const std::string d2 = put(dir, "2.iso", discBytes("GKVEQ9", 1));
    // Both this and the next image say they are disc 2 in their headers. They still count as -1,
    // so the number is given only for the right game in the right revision.
    const std::string rev = put(dir, "r.iso", discBytes("GKVEQ9", 1, 1));
    const std::string other = put(dir, "o.iso", discBytes("GALE01", 1, 0, "Other"));
    EXPECT_EQ(rt::imageDiscNumber(d1), 0);
    EXPECT_EQ(rt::imageDiscNumber(d2), 1);
    EXPECT_EQ(rt::imageDiscNumber(rev), -1);
    EXPECT_EQ(rt::imageDiscNumber(other), -1);
    EXPECT_EQ(rt::imageDiscNumber(dir.file("none.iso")), -1);

    EXPECT_EQ(rt::discSecondProblem(d2), "");
    EXPECT_EQ(rt::discSecondProblem(d1), "This is disc 1. Choose disc 2 here.");
    EXPECT_EQ(rt::discSecondProblem(""), "No disc image chosen.");
    EXPECT_EQ(rt::discSecondProblem(other), "This is Other (GALE01), not Quellbrook (USA, GKVEQ9).");
    EXPECT_EQ(rt::discSecondProblem(rev), "This is revision 1 of the disc; Quellbrook Recomp was made from revision 0.");
}

TEST(DiscSearch, FindsThePartnerBesideAnImage)
{
    TempDir dir;
    const std::vector<u8> one = discBytes("GKVEQ9", 0), two = discBytes("GKVEQ9", 1);
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const std::vector<u8>*>> files;
        const char* given;
        int want;
        const char* found;  // "" for none
    };
    // The partner's name comes from swapping the disc digit, and its content must then be the
    // wanted disc. For Disc1_disc1.iso, Disc2_disc1.iso does not exist, so the second digit is
    // tried and Disc1_disc2.iso is found. Listing the folder accepts extensions in either case
    // (.GCM) but not b.wia.txt, though that file holds a real disc 2.
    const Case kCases[] = {
        {"digit after Disc", {{"Game (Disc 1).rvz", &one}, {"Game (Disc 2).rvz", &two}}, "Game (Disc 1).rvz", 1,
         "Game (Disc 2).rvz"},
        {"underscore", {{"disc_1.iso", &one}, {"disc_2.iso", &two}}, "disc_1.iso", 1, "disc_2.iso"},
        {"no digit: the folder is listed", {{"disc-a.iso", &one}, {"other.GCM", &two}}, "disc-a.iso", 1, "other.GCM"},
        {"each occurrence in turn", {{"Disc1_disc1.iso", &one}, {"Disc1_disc2.iso", &two}}, "Disc1_disc1.iso", 1,
         "Disc1_disc2.iso"},
        {"the named partner is not disc 2", {{"disc1.iso", &one}, {"disc2.iso", &one}, {"b.wia.txt", &two}},
         "disc1.iso", 1, ""},
        {"from disc 2 back to disc 1", {{"disc 2.iso", &two}, {"disc 1.iso", &one}}, "disc 2.iso", 0, "disc 1.iso"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // A fresh folder for each case, as the listing would otherwise pick up images of the case
        // before.
        TempDir folder;
        for (const auto& [name, bytes] : c.files)
            put(folder, name, *bytes);
        const std::string found = rt::discFindPartner(folder.file(c.given), c.want);
        EXPECT_EQ(found, *c.found ? folder.file(c.found) : "");
    }
    // An empty path and one like fd:3 give no partner, and no error.
    EXPECT_EQ(rt::discFindPartner("", 1), "");
    EXPECT_EQ(rt::discFindPartner("fd:3", 1), "");
}

TEST(DiscSearch, APathWithoutAFolderIsTestedInTheWorkingFolderOnly)
{
    InFolder here;
    put(here.dir(), "disc_1.iso", discBytes("GKVEQ9", 0));
    put(here.dir(), "zz.iso", discBytes("GKVEQ9", 1));
    // zz.iso is a proper disc 2 in the same folder, so an empty result shows that the folder was
    // not listed. Only the swapped name, disc_2.iso, is tried.
    EXPECT_EQ(rt::discFindPartner("disc_1.iso", 1), "") << "no listing";
    put(here.dir(), "disc_2.iso", discBytes("GKVEQ9", 1));
    EXPECT_EQ(rt::discFindPartner("disc_1.iso", 1), "disc_2.iso");
    ::mkdir(here.dir().file("disc_3.iso").c_str(), 0755);
    put(here.dir(), "disc_1b.iso", discBytes("GKVEQ9", 0));
    // The given path need not be a disc: disc_3.iso is a folder here. Its digit 3 is replaced by 2
    // all the same, so the swap does not depend on the old digit being 1.
    EXPECT_EQ(rt::discFindPartner("disc_3.iso", 1), "disc_2.iso");
}

TEST(DiscSearch, DiscTwoComesFromTheSettingThenBesideDiscOne)
{
    TempDir dir;
    const std::string d1 = put(dir, "disc_1.iso", discBytes("GKVEQ9", 0));
    // The saved image lies in another folder, so the search beside disc 1 cannot be what finds it.
    TempDir elsewhere;
    const std::string saved2 = put(elsewhere, "mine.rvz", fixtures::writeWia(discBytes("GKVEQ9", 1), {}).bytes);
    rt::setSavedSecondDisc(savedSecond);

    s_saved = saved2;
    std::string message = "untouched";
    EXPECT_EQ(rt::discFindSecondFor(d1, &message), saved2);
    // The message is written only when the saved choice fails, so a caller can tell the two
    // outcomes apart by it.
    EXPECT_EQ(message, "untouched");

    s_saved = d1;  // the saved disc 2 is now disc 1
    put(dir, "disc_2.iso", discBytes("GKVEQ9", 1));
    // An unusable saved path does not end the search: the neighbour of disc 1 is returned, and the
    // message still explains why the saved one was passed over.
    EXPECT_EQ(rt::discFindSecondFor(d1, &message), dir.file("disc_2.iso"));
    EXPECT_EQ(message, "The disc 2 chosen before (" + d1 + ") cannot be used now: This is disc 1. Choose disc 2 here.");
    EXPECT_EQ(rt::discFindSecondFor(d1, nullptr), dir.file("disc_2.iso"));
    // The callback is global, so it is taken out again before other tests search.
    rt::setSavedSecondDisc(nullptr);
}

TEST(DiscSearch, KnownNamesComeFirstThenContent)
{
    InFolder here;
    EXPECT_EQ(rt::findDisc(0), "");
    // Ten zero bytes are no disc, so finding the file proves that a known name is accepted by name
    // alone. Each file added below takes over from the one before, which fixes the order:
    // orig/GKVEQ9.rvz, then GKVEQ9.rvz, then GKVEQ9.iso.
    put(here.dir(), "GKVEQ9.iso", std::vector<u8>(10, 0));  // not looked at
    EXPECT_EQ(rt::findDisc(0), "GKVEQ9.iso");
    put(here.dir(), "GKVEQ9.rvz", std::vector<u8>(10, 0));
    EXPECT_EQ(rt::findDisc(0), "GKVEQ9.rvz");
    ::mkdir(here.dir().file("orig").c_str(), 0755);
    put(here.dir(), "orig/GKVEQ9.rvz", std::vector<u8>(10, 0));
    EXPECT_EQ(rt::findDisc(0), "orig/GKVEQ9.rvz");

    // For disc 2 those three names do not count: images are judged by content, so the blank files
    // and then the real disc 1 are passed over.
    EXPECT_EQ(rt::findDisc(1), "");
    put(here.dir(), "first.gcm", discBytes("GKVEQ9", 0));
    EXPECT_EQ(rt::findDisc(1), "") << "disc 1 is no disc 2";
    ::mkdir(here.dir().file("home/Games").c_str(), 0755);
    put(here.dir(), "home/Games/second.ISO", discBytes("GKVEQ9", 1));
    // Images found by listing a folder come back with the full path, while the known names above
    // are relative. The extension again matches in upper case.
    EXPECT_EQ(rt::findDisc(1), here.dir().file("home/Games/second.ISO"));
}

TEST(DiscSearch, TheUserFolderAndTheAppImageFolderAreSearched)
{
    InFolder here;
    const std::string user = rt::mods::userDir();
    // Stops here on an empty result, as the image would otherwise be written into the working
    // folder and be found there for the wrong reason.
    ASSERT_FALSE(user.empty());
    std::filesystem::create_directories(user);
    // The path is joined without a separator, so userDir has to end in one.
    const std::string inUser = user + "q.wia";
    fixtures::writeFile(inUser, fixtures::writeWia(discBytes("GKVEQ9", 1), {.rvz = false}).bytes);
    EXPECT_EQ(rt::findDisc(1), inUser);
    TempDir app;
    put(app, "near.iso", discBytes("GKVEQ9", 1));
    // Only the folder part matters: no file of that name is created.
    setenv("APPIMAGE", app.file("Quellbrook.AppImage").c_str(), 1);
    EXPECT_EQ(rt::findDisc(1), app.file("near.iso")) << "the AppImage's folder comes before the user folder";
    put(here.dir(), "here.iso", discBytes("GKVEQ9", 1));
    // Images are added from the last place searched to the first, so each new result proves one
    // step of the order: the working folder, the AppImage's folder, the user folder.
    EXPECT_EQ(rt::findDisc(1), here.dir().path() + "/here.iso");
    std::filesystem::remove(inUser);
}
