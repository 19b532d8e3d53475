// The governor switch against cpufreq files in a folder of the test's own and
// a steamosctl stand-in: a shell script that sets the governor file and notes
// each call.
#include "runtime/services/cpu_speed.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "runtime/input/settings.h"
#include "tests/disc/fixtures/disc_builder.h"

using namespace rt::cpuspeed;

namespace {

// Each test gets its own folder holding the files the service works on. A test calls start(),
// which writes the governor file, points the service at the folder and runs init(). It then drives
// apply() and restore() and judges them by the governor file, the status text and the script's
// call log.
class CpuGovernor : public testing::Test {
protected:
    void SetUp() override
    {
        // init() takes a governor to put back from this variable, so one left in the environment
        // would change what the test sees.
        unsetenv("QX_CPU_GOVERNOR_RESTORE");
        m_paths.governor = m_dir.file("scaling_governor");
        m_paths.energyPreference = m_dir.file("energy_performance_preference");
        m_paths.maxFrequency = m_dir.file("scaling_max_freq");
        m_paths.steamosctl = m_dir.file("steamosctl");
        write(m_paths.energyPreference, "balance_performance\n");
        write(m_paths.maxFrequency, "3500000\n");
        // Exits 0 without changing anything when told to.
        write(m_paths.steamosctl, "#!/bin/sh\n"
                                  "echo \"$1 $2 ${LD_PRELOAD:-no-preload}\" >> \"" + m_dir.file("calls") + "\"\n"
                                  "[ -e \"" + m_dir.file("ignore") + "\" ] && exit 0\n"
                                  "[ -e \"" + m_dir.file("fail") + "\" ] && exit 3\n"
                                  "echo \"$2\" > \"" + m_paths.governor + "\"\n");
        // std::ofstream creates files without the execute bit, and the script has to run as a
        // command.
        chmod(m_paths.steamosctl.c_str(), 0755);
        rt::settings::get().full_cpu_speed = true;
    }
    void TearDown() override
    {
        setPaths(Paths{});
        unsetenv("QX_CPU_GOVERNOR_RESTORE");
        unsetenv("LD_PRELOAD");
    }

    void start(const std::string& governor)
    {
        // The two trailing spaces tell who wrote the file last: "performance  " is still this
        // text, while the script's echo leaves "performance" without them. They also make the
        // service trim what it reads.
        write(m_paths.governor, governor + "  \n");
        setPaths(m_paths);
        init();
    }
    static void write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }
    std::string read(const std::string& name) const
    {
        std::ifstream in(m_dir.file(name));
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::string governor() const { return read("scaling_governor"); }
    // The script logs a line before it looks at the "ignore" and "fail" files, so calls without
    // effect count too. With no log file the text is empty and the count is 0.
    int calls() const
    {
        const std::string text = read("calls");
        return int(std::count(text.begin(), text.end(), '\n'));
    }

    fixtures::TempDir m_dir;
    Paths m_paths;
};

}  // namespace

TEST_F(CpuGovernor, FullSpeedWhileRunningAndTheOldGovernorBackAfter)
{
    start("schedutil");
    EXPECT_TRUE(available());
    EXPECT_EQ(governor(), "performance\n");
    EXPECT_EQ(statusText(), "full speed");
    apply(false);
    EXPECT_EQ(governor(), "schedutil\n");
    EXPECT_EQ(statusText(), "as SteamOS sets it");
    for (int i = 0; i < 3; ++i) {
        apply(true);
        apply(false);
    }
    EXPECT_EQ(governor(), "schedutil\n");
    apply(true);
    restore(false);
    EXPECT_EQ(governor(), "schedutil\n");
    // One call from init(), one from the first apply(false), six from the loop, then apply(true)
    // and restore(): 1 + 1 + 6 + 2 = 10.
    EXPECT_EQ(calls(), 10);
    restore(false);
    EXPECT_EQ(calls(), 10) << "nothing left to put back";
    // 37 characters are the 24 of the subcommand, a space, the 11 of "performance" and a space.
    // The cut leaves out the preload field, which depends on the environment.
    EXPECT_EQ(read("calls").substr(0, 37), "set-cpu-scaling-governor performance ");
}

TEST_F(CpuGovernor, AlreadyAtFullSpeedChangesNothing)
{
    start("performance");
    EXPECT_EQ(statusText(), "already at full speed");
    apply(false);
    EXPECT_EQ(statusText(), "full speed (set outside the game)");
    restore(false);
    EXPECT_EQ(calls(), 0);
    EXPECT_EQ(governor(), "performance  \n");
}

TEST_F(CpuGovernor, ARestartHandsTheGovernorOn)
{
    start("powersave");
    restore(true);
    EXPECT_STREQ(std::getenv("QX_CPU_GOVERNOR_RESTORE"), "powersave");
    EXPECT_EQ(governor(), "performance\n") << "the restarted program keeps full speed";

    // Not start(), which would rewrite the governor file: the second init() has to find
    // "performance" there and learn "powersave" from the variable alone.
    setPaths(m_paths);  // the restarted program
    init();
    EXPECT_EQ(std::getenv("QX_CPU_GOVERNOR_RESTORE"), nullptr);
    EXPECT_EQ(statusText(), "full speed");
    restore(false);
    EXPECT_EQ(governor(), "powersave\n");
}

TEST_F(CpuGovernor, FailuresOfSteamosctl)
{
    write(m_dir.file("ignore"), "");
    start("schedutil");
    // Success is judged by what the governor file holds afterwards, not by the exit code.
    EXPECT_EQ(statusText(), "could not change it") << "exit 0, but the governor did not change";
    std::remove(m_dir.file("ignore").c_str());

    apply(true);
    EXPECT_EQ(statusText(), "full speed");
    write(m_dir.file("fail"), "");
    apply(false);
    EXPECT_EQ(statusText(), "full speed") << "switching back failed: it stays to do";
    std::remove(m_dir.file("fail").c_str());
    apply(false);
    EXPECT_EQ(governor(), "schedutil\n");
}

TEST_F(CpuGovernor, OnlyTheKernelsGovernorsAndACleanEnvironmentReachTheCommand)
{
    // Not a governor name, so init() must drop it. Had it been kept, restore(false) would have run
    // the command and calls() would not be 0.
    setenv("QX_CPU_GOVERNOR_RESTORE", "performance; rm -rf ~", 1);
    setenv("LD_PRELOAD", "/nonexistent/preload.so", 1);
    start("performance");
    restore(false);
    EXPECT_EQ(calls(), 0);
    EXPECT_EQ(governor(), "performance  \n");

    start("conservative");
    // Comparing the whole log also proves that this is the only call of the test, and that
    // LD_PRELOAD, still set here, was not passed on.
    EXPECT_EQ(read("calls"), "set-cpu-scaling-governor performance no-preload\n");
}

TEST_F(CpuGovernor, UnavailableWithoutTheCommandOrTheGovernor)
{
    m_paths.steamosctl = m_dir.file("missing");
    start("schedutil");
    EXPECT_FALSE(available());
    EXPECT_EQ(statusText(), "not on SteamOS");
    apply(true);
    EXPECT_EQ(governor(), "schedutil  \n");

    m_paths.steamosctl = m_dir.file("steamosctl");
    m_paths.governor = m_dir.file("none");
    // setPaths() alone, since start() would create the missing governor file.
    setPaths(m_paths);
    EXPECT_FALSE(available());
}
