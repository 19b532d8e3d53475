// The program from the outside: quellbrook started headless on a disc of our
// own with achievements on, against the loopback stand-in of the service.
// The start-up hands the disc to the achievements client and the retrace
// runs it: the disc is hashed, the stored login signs in, the game loads,
// and the sign-in page's test switch opens the page.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "tests/disc/fixtures/disc_builder.h"
#include "tests/runtime/services/fake_service.h"

namespace fs = std::filesystem;

namespace {

std::vector<u8> programPart(const char* name)
{
    std::ifstream in(std::string(QX_BOOT_PROGRAM_DIR) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    return {std::istreambuf_iterator<char>(in), {}};
}

// Runs the program until its log holds `until` or 20 seconds pass; its log.
std::string runUntil(const std::vector<std::string>& args, const std::vector<std::string>& env,
                     const std::string& until)
{
    int out[2];
    if (pipe(out) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 2);
        dup2(out[1], 1);
        close(out[0]);
        for (const std::string& e : env)
            putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> argv{const_cast<char*>(QX_PROGRAM)};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(QX_PROGRAM, argv.data());
        _exit(91);
    }
    close(out[1]);
    std::string log;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (log.find(until) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        char buf[4096];
        const ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0)
            break;
        log.append(buf, size_t(n));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(out[0]);
    return log;
}

TEST(AchievementsProgram, SignsInAndLoadsTheGameOfTheDisc)
{
    fixtures::TempDir dir;
    fs::create_directories(dir.file("home"));
    fixtures::DiscPlan plan;
    plan.text.push_back({.address = 0x80700000, .bytes = programPart("text.bin")});
    plan.data.push_back({.address = 0x80710000, .bytes = programPart("data.bin")});
    plan.entry = 0x80700000;
    plan.files.push_back({.path = "shared/vtro.rel", .bytes = fixtures::pattern(0x400, 1)});
    const std::string disc = dir.file("GKVEQ9.iso");
    fixtures::writeFile(disc, fixtures::buildDisc(plan).bytes);

    fake::Service service;
    service.hash = ra_test::referenceHash(disc);
    service.game = fake::smallGame();
    const std::string log = runUntil(
        {"--disc", disc},
        {"QX_NO_GFX=1", "QX_NO_AUDIO=1", "QX_HEADLESS=1", "HOME=" + dir.file("home"),
         "XDG_DATA_HOME=" + dir.file("home/.local/share"), "QX_RA_HOST=" + service.host(), "QX_RA_WEB_TEST=1",
         "QX_SET=achievements=1;ra_user=" + service.user + ";ra_token=" + service.token},
        "game 4242 \"Vantorr: The Quellbrook\"");

    EXPECT_NE(log.find("disc hash " + service.hash), std::string::npos) << log;
    EXPECT_NE(log.find("logged in (250 softcore points)"), std::string::npos) << log;
    EXPECT_NE(log.find("game 4242 \"Vantorr: The Quellbrook\": 1 of 2 achievements unlocked, 10 of 15 points."),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("web login test: http://127.0.0.1:"), std::string::npos) << log;
    EXPECT_EQ(log.find(service.token), std::string::npos) << log;
    const std::vector<std::string> calls = service.calls();
    EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + std::min<size_t>(calls.size(), 4)),
              (std::vector<std::string>{"login2", "gameid", "patch", "startsession"}));
    // An automated run leaves the user's folders alone.
    EXPECT_TRUE(fs::is_empty(dir.file("home")));
}

}  // namespace
