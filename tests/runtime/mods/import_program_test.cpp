// "quellbrook --import-dolphin": the program run the way a user starts it,
// on a Dolphin installation and a home folder built for each case.
#include <gtest/gtest.h>

#include <filesystem>

#include "runtime/mods/card_image.h"
#include "tests/disc/fixtures/disc_builder.h"
#include "tests/runtime/mods/card_fixture.h"
#include "tests/runtime/mods/mods_fixture.h"
#include "tests/support/program_run.h"

namespace fs = std::filesystem;

namespace {

// Builds a Dolphin folder and an empty home side by side in one temporary folder, hands the
// program an environment that points at both, and then checks the home for what was imported. The
// paths are initialized from one another, so dir, home and user have to keep this order.
struct Installation {
    fixtures::TempDir dir;
    fs::path home = dir.path() + "/home";
    fs::path dolphin = dir.path() + "/dolphin";
    // Has to agree with the XDG_DATA_HOME that env() sets, or the checks below would look in a
    // folder the program never writes to.
    fs::path user = home / ".local/share/Quellbrook Recomp";

    explicit Installation(bool codes = true)
    {
        fixtures::putFile(dolphin / "GC/USA/Card A/story.gci", fixtures::makeGci("GKVEQ9", "story", 1000, 1));
        fixtures::putFile(dolphin / "Load/Textures/GKVEQ9/tex1_a.png", std::vector<u8>(64, 1));
        // The code appears twice: the first section holds its lines, the second names it as
        // switched on.
        if (codes)
            fixtures::putText(dolphin / "GameSettings/GKVEQ9.ini",
                              "[Gecko]\n$Infinite ammo\n04000000 00000063\n[Gecko_Enabled]\n$Infinite ammo\n");
        // Just the home is made; the user folder below it does not exist yet when the program
        // starts.
        fs::create_directories(home);
    }
    std::vector<std::string> env(const std::vector<std::string>& more = {}) const
    {
        std::vector<std::string> e = {"HOME=" + home.string(), "XDG_DATA_HOME=" + (home / ".local/share").string(),
                                      "XDG_CONFIG_HOME=" + (home / ".config").string(),
                                      "QX_DOLPHIN_DIR=" + dolphin.string()};
        // A case's own entries go after the common ones, so that "QX_DOLPHIN_DIR=" follows the
        // path it is meant to override.
        e.insert(e.end(), more.begin(), more.end());
        return e;
    }
    // It is not enough that the card image exists: it must be readable as a card and hold exactly
    // one file.
    bool hasSave() const
    {
        std::vector<std::vector<u8>> files;
        std::string error;
        return rt::card::listFiles(fixtures::fileBytes(user / "saves/GKVEQ9_A.raw"), files, error) && files.size() == 1;
    }
    bool hasTextures() const { return fs::exists(user / "textures/GKVEQ9/tex1_a.png"); }
    bool hasCodes() const { return fixtures::fileText(user / "codes.ini").find("$Infinite ammo") != std::string::npos; }
};

}  // namespace

TEST(ImportCommandLine, ImportsTheWordsAskedForAndExitsWithItsCode)
{
    struct Case {
        const char* name;
        std::string arg;
        int exitCode;
        bool save, textures, codes;
        std::vector<std::string> extraEnv{};
        const char* line = "";
    };
    // The list is split at commas and spaces are kept, so "saves, codes" asks for "saves" and "
    // codes", and the second matches nothing. Unknown words are no error: the program finds
    // Dolphin, imports nothing and exits with 0. Only a missing Dolphin gives 1.
    const Case kCases[] = {
        {"all three", "--import-dolphin", 0, true, true, true},
        {"an empty list is all three", "--import-dolphin=", 0, true, true, true},
        {"words in any case and order", "--import-dolphin=Codes,SAVES", 0, true, false, true},
        {"a space makes another word", "--import-dolphin=saves, codes", 0, true, false, false},
        {"only other words", "--import-dolphin=nothing", 0, false, false, false, {}, "Dolphin: user folder "},
        {"no Dolphin", "--import-dolphin", 1, false, false, false, {"QX_DOLPHIN_DIR="},
         "Dolphin was not found (set QX_DOLPHIN_DIR to its User folder)"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, so an import from the row before cannot satisfy the checks.
        Installation inst;
        const ProgramRun run = runProgram(QX_PROGRAM, {c.arg}, inst.env(c.extraEnv), inst.dir.path());
        EXPECT_EQ(run.exitCode, c.exitCode) << run.log;
        // The three results are checked in the files as well as by the exit code, so an import
        // nobody asked for fails the case too.
        EXPECT_EQ(inst.hasSave(), c.save);
        EXPECT_EQ(inst.hasTextures(), c.textures);
        EXPECT_EQ(inst.hasCodes(), c.codes);
        EXPECT_NE(run.log.find(c.line), std::string::npos) << run.log;
        if (c.save && c.textures && c.codes) {
            const size_t save = run.log.find("Imported story"), textures = run.log.find("textures: 1 texture files"),
                         codes = run.log.find("1 codes imported into");
            // npos is the largest size_t, so with codes found and save < textures < codes, the
            // other two lines must have been found as well.
            EXPECT_LT(save, textures) << run.log;
            EXPECT_LT(textures, codes) << run.log;
            EXPECT_NE(codes, std::string::npos);
        }
    }
}

TEST(ImportCommandLine, AFailedSaveOrTextureImportEndsWithTwoAndCodesDoNot)
{
    struct Case {
        const char* name;
        std::string words;
        bool codes;
        std::function<void(const Installation&)> arrange;
        int exitCode;
        const char* line;
    };
    // A folder placed where the program expects a file makes the import fail without relying on
    // permissions, which would not stop a run as root. The texture's folder has something in it,
    // so it cannot simply be removed as an empty one. Having no codes counts as nothing to do and
    // still exits with 0.
    const Case kCases[] = {
        {"the card cannot be read", "saves", true,
         [](const Installation& i) { fs::create_directories(i.user / "saves/GKVEQ9_A.raw"); }, 2,
         "save: Could not read "},
        {"a texture cannot be copied", "textures", true,
         [](const Installation& i) { fs::create_directories(i.user / "textures/GKVEQ9/tex1_a.png/x"); }, 2,
         "textures: could not copy "},
        {"no codes in Dolphin", "codes", false, [](const Installation&) {}, 0,
         "codes: Dolphin has no codes for this game."},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Installation inst(c.codes);
        // Runs after the installation is built, as it uses its paths, and before the program,
        // which must meet the obstacle.
        c.arrange(inst);
        const ProgramRun run = runProgram(QX_PROGRAM, {"--import-dolphin=" + c.words}, inst.env(), inst.dir.path());
        EXPECT_EQ(run.exitCode, c.exitCode) << run.log;
        EXPECT_NE(run.log.find(c.line), std::string::npos) << run.log;
    }
}
