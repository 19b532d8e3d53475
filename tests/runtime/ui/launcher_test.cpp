// The launcher and the disc choice with disc images of our own: what the
// launcher opens on, which image is taken as which disc and what the disc
// page then says, and the start check.
#include "runtime/ui/launcher.h"

#include <gtest/gtest.h>

#include "runtime/hw/disc_drive.h"
#include "runtime/input/settings.h"
#include "runtime/ui/disc_choice.h"
#include "runtime/ui/menu_core.h"
#include "runtime/ui/menu_state.h"
#include "runtime/ui/pages.h"
#include "tests/runtime/ui/launcher_fixture.h"

namespace rt::gfx {
namespace {

using test::LauncherFixture;

class Launcher : public LauncherFixture {};

TEST_F(Launcher, OpensOnTheDiscPageUnlessBothDiscsAreThere)
{
    // The three flags after the name choose which images are built; the rest is what the launcher
    // must then show.
    struct Case {
        const char* name;
        bool disc1, disc2, foreign;
        bool discPage;
        const char* card1;
        const char* card2;
    };
    const Case kCases[] = {
        {"no disc", false, false, false, true, "DISC 1   NOT CHOSEN YET", "DISC 2   NOT FOUND YET"},
        {"disc 1 alone", true, false, false, true, "DISC 1   READY", "DISC 2   NOT FOUND YET"},
        {"both discs", true, true, false, false, "DISC 1   READY", "DISC 2   READY"},
        {"another game", false, false, true, true, "DISC 1   NOT THIS DISC", "DISC 2   NOT FOUND YET"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The open pages and the chosen disc are globals, and would otherwise carry over from the
        // case before.
        test::resetMenu();
        test::resetDiscChoice();
        // The distance from the start of the table is the case's index, giving case0 to case3.
        // Separate folders keep the disc 2 of one case from being found beside the disc 1 of
        // another.
        const std::string folder = std::string("case") + std::to_string(&c - kCases);
        std::string first;
        if (c.disc1)
            first = disc(folder + "/Quellbrook (Disc 1).iso");
        if (c.foreign)
            first = disc(folder + "/other.iso", "GALE01", 0, "Some Other Game");
        if (c.disc2)
            disc(folder + "/Quellbrook (Disc 2).iso", "GKVEQ9", 1);
        // Disc 2 is never handed over: the launcher has to find it in the folder of disc 1.
        launcherSetDisc(first, "");
        launcherOpen();
        EXPECT_TRUE(s_open);
        EXPECT_TRUE(s_launcher);
        EXPECT_EQ(s_discPage, c.discPage);
        EXPECT_EQ(s_section, kGame);
        EXPECT_EQ(discCardText(0).title, c.card1);
        EXPECT_EQ(discCardText(1).title, c.card2);
    }
}

TEST_F(Launcher, TheDiscCardsSayWhatIsWrongAndWhere)
{
    const std::string other = disc("other.iso", "GALE01", 0, "Some Other Game");
    launcherSetDisc("", "");
    DiscCardText card = discCardText(0);
    EXPECT_FALSE(card.ready);
    EXPECT_EQ(card.line2, "The game starts from it: choose it below.");
    EXPECT_EQ(card.line3, "");
    card = discCardText(1);
    EXPECT_EQ(card.line2, "Needed near the middle of the story. It can be in another folder than disc 1.");

    launcherSetDisc(other, "");
    card = discCardText(0);
    EXPECT_EQ(card.title, "DISC 1   NOT THIS DISC");
    EXPECT_EQ(card.line2, "This is Some Other Game (GALE01), not Quellbrook (USA, GKVEQ9).");
    EXPECT_EQ(card.line3, other);

    const std::string first = disc("a/one.iso");
    // This path is not passed on either; card 2 turns ready because the image lies beside one.iso.
    const std::string second = disc("a/two.iso", "GKVEQ9", 1);
    launcherSetDisc(first, "");
    card = discCardText(0);
    EXPECT_TRUE(card.ready);
    // Searching backwards from position 0 can match just at the start, so this tests a prefix and
    // leaves the rest of the line open.
    EXPECT_EQ(card.line2.rfind("Vantorr: The Quellbrook (GKVEQ9), ISO image", 0), 0u) << card.line2;
    EXPECT_EQ(card.line3, first);
    card = discCardText(1);
    EXPECT_TRUE(card.ready);
    EXPECT_EQ(card.line3, second);
}

TEST_F(Launcher, APickIsTakenAsTheDiscItReallyIs)
{
    struct Case {
        const char* name;
        bool disc1Before;   // a usable disc 1 is chosen before the pick
        const char* image;  // "disc1", "disc2", "foreign", or a text typed as is
        int asked;
        bool taken;
        const char* info;
        const char* error;  // after the path and ": "
    };
    // The image decides which disc it becomes, not the row it was picked for: disc 1 offered as
    // disc 2 is taken as disc 1 and the info line says so. A disc 2 also brings in the disc 1
    // beside it, but not when a usable disc 1 is already chosen.
    const Case kCases[] = {
        {"disc 1 for disc 1", false, "disc1", 0, true, "", ""},
        {"disc 2 for disc 2", true, "disc2", 1, true, "", ""},
        {"disc 1 for disc 2", false, "disc1", 1, true, "That image is disc 1, so it was taken as disc 1.", ""},
        {"disc 2 for disc 1, disc 1 beside it", false, "disc2", 0, true,
         "That image is disc 2, so it was taken as disc 2. Disc 1 was found next to it.", ""},
        {"disc 2 for disc 1, disc 1 chosen", true, "disc2", 0, true,
         "That image is disc 2, so it was taken as disc 2.", ""},
        {"another game", false, "foreign", 0, false, "",
         "This is Some Other Game (GALE01), not Quellbrook (USA, GKVEQ9)."},
        {"only quotes and spaces", false, " \" \"  ", 0, false, "", "No disc image chosen."},
    };
    const std::string disc1 = disc("pair/Quellbrook (Disc 1).iso");
    const std::string disc2 = disc("pair/Quellbrook (Disc 2).iso", "GKVEQ9", 1);
    const std::string foreign = disc("other/game.iso", "GALE01", 0, "Some Other Game");
    // This one has a folder to itself, so a pick from the pair folder that replaced it would show
    // in s_discPath.
    const std::string chosen = disc("chosen/first.iso");
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        test::resetDiscChoice();
        // The saved paths are compared below, so the settings must not keep those of an earlier
        // case.
        settings::get() = settings::Settings();
        s_launcher = true;
        if (c.disc1Before)
            launcherSetDisc(chosen, "");
        const std::string image = c.image;
        const std::string path = image == "disc1"     ? disc1
                                 : image == "disc2"   ? disc2
                                 : image == "foreign" ? foreign
                                                      : image;
        EXPECT_EQ(discPick(path, c.asked), c.taken);
        EXPECT_EQ(s_discInfo, c.info);
        if (c.taken) {
            EXPECT_EQ(s_discError, "");
            EXPECT_TRUE(discUsable());
            // A disc 1 set through launcherSetDisc did not come from the pick, so its saved path
            // is not compared.
            if (!c.disc1Before) {
                EXPECT_EQ(settings::get().disc_path, s_discPath);
            }
            // The field for disc 1 shows the disc 1 in use, also when the pick turned out to be
            // disc 2.
            EXPECT_EQ(s_discEdit, s_discPath);
        } else {
            // Quotes and spaces are stripped before the message is made. Text of nothing else
            // becomes an empty path, and the error reads ": No disc image chosen."
            const std::string trimmed = image == "foreign" ? foreign : "";
            EXPECT_EQ(s_discError, trimmed + ": " + c.error);
            EXPECT_EQ(s_discPath, "");
        }
        if (image == "disc2") {
            EXPECT_EQ(settings::get().disc2_path, disc2);
            EXPECT_EQ(s_disc2.path, disc2);
            EXPECT_EQ(s_discPath, c.disc1Before ? chosen : disc1);
        }
    }
}

TEST_F(Launcher, APastedPathInQuotesOrSpacesIsTaken)
{
    const std::string path = disc("my discs/Quellbrook.iso");
    // Spaces may stand outside the quotes, as in the third form, so stripping has to deal with
    // both. The space inside "my discs" must survive.
    for (const std::string& typed : {"\"" + path + "\"", "  " + path + "   ", " \"" + path + "\" "}) {
        SCOPED_TRACE(typed);
        // Without the reset, the path taken in an earlier round would satisfy the check.
        test::resetDiscChoice();
        EXPECT_TRUE(discPick(typed, 0));
        EXPECT_EQ(s_discPath, path);
    }
}

TEST_F(Launcher, ARefusedPickKeepsThePreviousChoice)
{
    const std::string first = disc("first.iso");
    launcherSetDisc(first, "");
    // The refusal must leave the field as typed, so the text can be corrected; a pick that is
    // taken overwrites it.
    s_discEdit = "typed by hand";
    EXPECT_FALSE(discPick(m_dir.file("missing.iso"), 0));
    EXPECT_EQ(s_discPath, first);
    EXPECT_TRUE(discUsable());
    EXPECT_EQ(s_discEdit, "typed by hand");
    EXPECT_EQ(s_discError.rfind(m_dir.file("missing.iso") + ": Cannot read it as a disc image", 0), 0u) << s_discError;
}

TEST_F(Launcher, DuringPlayDisc1CountsFromTheNextStartAndDisc2GoesInAtOnce)
{
    // The three images lie in different folders, so disc 2 is not found beside disc 1 and has to
    // come from the pick.
    const std::string first = disc("first.iso");
    const std::string other = disc("elsewhere/first again.iso");
    const std::string second = disc("far/second.iso", "GKVEQ9", 1);
    launcherSetDisc(first, "");
    s_launcher = true;
    EXPECT_TRUE(discPick(other, 0));
    EXPECT_FALSE(s_discChanged) << "a choice in the launcher is used at this start";

    s_launcher = false;
    // With s_launcher off the same kind of pick sets s_discChanged, as the running game keeps the
    // disc it started from.
    EXPECT_TRUE(discPick(first, 0));
    EXPECT_TRUE(s_discChanged);
    EXPECT_TRUE(discPick(second, 1));
    EXPECT_EQ(discPath(1), second);
}

TEST_F(Launcher, TheDiscFolderIsEmptyForNoImageOrAnInheritedDescriptor)
{
    struct Case {
        const char* name;
        std::string disc1;
        std::string folder;
    };
    const Case kCases[] = {
        {"none", "", ""},
        {"descriptor", "fd:7", ""},
        {"a file", "/games/gc/Quellbrook.rvz", "/games/gc"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The path goes straight into s_discPath without the image check, so the file need not
        // exist.
        s_discPath = c.disc1;
        EXPECT_EQ(discFolder(0), c.folder);
    }
}

TEST_F(Launcher, TheStartIsRefusedUntilDisc1IsUsable)
{
    launcherSetDisc("", "");
    launcherOpen();
    closeDiscPage();
    // s_launch is the request that Start game makes, and launcherStep answers it. A refusal clears
    // it, or the next frame would ask again.
    s_launch = true;
    EXPECT_FALSE(launcherStep());
    EXPECT_FALSE(s_launch);
    EXPECT_TRUE(s_discPage) << "the user is shown why";
    EXPECT_TRUE(s_launcher);

    const std::string first = disc("Quellbrook.iso");
    EXPECT_TRUE(discPick(first, 0));
    s_launch = true;
    // A start that is accepted returns true once and closes the disc page, the menu and the
    // launcher together; launcherDisc then names the image to run.
    EXPECT_TRUE(launcherStep());
    EXPECT_FALSE(s_launcher);
    EXPECT_FALSE(s_open);
    EXPECT_FALSE(s_discPage);
    EXPECT_EQ(launcherDisc(), first);
}

TEST_F(Launcher, NoFrameNoLauncher)
{
    launcherSetDisc(disc("Quellbrook.iso"), "");
    launcherOpen();
    s_launch = true;
    // This calls launcherFrame directly, with no ImGui frame begun around it. It returns false and
    // leaves the request standing, so the start is put off and not lost.
    EXPECT_FALSE(launcherFrame());
    EXPECT_TRUE(s_launch);
}

TEST_F(Launcher, TheDiscPageInTheLauncherCannotBeLeftWithoutDisc1)
{
    launcherSetDisc("", "");
    launcherOpen();
    liveFrame();
    EXPECT_EQ(rows(), 6) << "three rows a disc; no Start game, no DONE";
    // Escape normally leaves the page, but without a usable disc 1 it has to stay.
    press(ImGuiKey_Escape);
    EXPECT_TRUE(s_discPage);

    EXPECT_TRUE(discPick(disc("Quellbrook.iso"), 0));
    liveFrame();
    // The six disc rows gain Start game above them, at row 0, and Other settings below, at row 7.
    EXPECT_EQ(rows(), 8);
    EXPECT_EQ(s_rowSel[kGame], 0);
    activate(0);
    EXPECT_TRUE(s_launch) << "Start game";
    // liveFrame draws the menu without launcherFrame, so nothing has used up the request and the
    // test clears it itself.
    s_launch = false;
    activate(7);
    EXPECT_FALSE(s_discPage) << "Other settings";
}

TEST_F(Launcher, APathTypedOnTheDiscPageIsTaken)
{
    const std::string first = disc("my discs/Quellbrook.iso");
    launcherSetDisc("", "");
    launcherOpen();
    liveFrame();
    activate(0);  // the disc-1 Path row opens its field
    ASSERT_TRUE(s_textEditing);
    // The field has to be active before characters arrive, and needs a frame to take them in
    // before Enter ends the editing. Hence a frame on either side of the text.
    liveFrame();
    ImGui::GetIO().AddInputCharactersUTF8((" \"" + first + "\"").c_str());
    liveFrame();
    press(ImGuiKey_Enter);
    EXPECT_FALSE(s_textEditing);
    EXPECT_EQ(s_discPath, first);
    EXPECT_EQ(s_discEdit, first);
    EXPECT_EQ(settings::get().disc_path, first);
}

TEST_F(Launcher, TheMessageLineFallsBackToTheStartUpNote)
{
    const std::string first = disc("Quellbrook.iso");
    launcherSetDisc("", "The disc image chosen before (x) cannot be used now: gone");
    launcherOpen();
    // Opening the launcher keeps the note it was given; it goes when a disc is taken.
    EXPECT_EQ(s_discNote, "The disc image chosen before (x) cannot be used now: gone");
    EXPECT_TRUE(discPick(first, 0));
    EXPECT_EQ(s_discNote, "") << "a taken disc answers the note";
}

TEST_F(Launcher, TheFileDialogsAnswerIsPickedUpByTheDiscPage)
{
    const std::string first = disc("Quellbrook.iso");
    launcherSetDisc("", "");
    launcherOpen();

    // The answers follow SDL's dialog callback: a list that begins with null means the user
    // cancelled, and a null list means an error.
    const char* cancelled[] = {nullptr};
    discDialogAnswer(cancelled, nullptr);
    // The answer is just stored when it arrives. The next frame of the disc page acts on it, so
    // the checks need a frame first.
    liveFrame();
    EXPECT_EQ(s_discError, "");
    EXPECT_EQ(s_discPath, "");

    discDialogAnswer(nullptr, "no portal");
    liveFrame();
    // The dialog's own error text goes in the brackets. A cancelled dialog, in contrast, leaves
    // both the message and the choice as they were.
    EXPECT_EQ(s_discError, "No file dialog here (no portal): use Find it below.");

    const char* chosen[] = {first.c_str(), nullptr};
    discDialogAnswer(chosen, nullptr);
    liveFrame();
    EXPECT_EQ(s_discPath, first);
    // Taking an image also clears the error left by the failed dialog.
    EXPECT_EQ(s_discError, "");
}

}  // namespace
}  // namespace rt::gfx
