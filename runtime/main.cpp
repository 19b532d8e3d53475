// Quellbrook Recomp: from the program's arguments to the first guest
// instruction. There is no host main loop: once the guest runs, the host's
// per-frame work happens in the retrace event.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

#include "runtime/diag.h"
#include "runtime/disc_boot.h"
#include "runtime/events.h"
#include "runtime/frame_hook.h"
#include "runtime/game/code_patch.h"
#include "runtime/game/codes.h"
#include "runtime/gfx/button_icons.h"
#include "runtime/gfx/gfx_hooks.h"
#include "runtime/gfx/prompt_text.h"
#include "runtime/gfx/display_settings.h"
#include "runtime/gfx/gx_bridge.h"
#include "runtime/functable.h"
#include "runtime/input/gyro.h"
#include "runtime/input/input.h"
#include "runtime/input/settings.h"
#include "runtime/log.h"
#include "runtime/log_writer.h"
#include "runtime/mem.h"
#include "runtime/mods/dolphin_dirs.h"
#include "runtime/mods/dolphin_import.h"
#include "runtime/mods/file_mods.h"
#include "runtime/mods/texture_packs.h"
#include "runtime/services/achievements.h"
#include "runtime/services/cpu_speed.h"
#include "runtime/services/discord.h"
#include "runtime/services/hotkeys.h"
#include "runtime/services/savestate.h"
#include "runtime/services/update.h"
#include "runtime/sysinfo.h"
#include "runtime/threads.h"
#include "runtime/ui/launcher.h"
#include "runtime/ui/menu.h"
#include "runtime/ui/menu_links.h"
#include "runtime/ui/overlays.h"
#include "runtime/user_dir.h"
#include "runtime/watch.h"
#include "runtime/host.h"
#include "runtime/game/game_state.h"
#include "runtime/hw/audio_out.h"
#include "runtime/hw/disc_drive.h"
#include "runtime/hw/dsp.h"
#include "runtime/hw/disc_search.h"
#include "runtime/hw/hw.h"
#include "runtime/hw/vi.h"

namespace {

// Brings the host side up step by step and then gives its thread to the guest. Logging and crash
// reports come first, then settings and services, guest memory, the choice of disc 1, input and
// graphics, and last disc 2, the boot of the disc and the hardware. The parts reach each other
// through tables of function pointers, which are filled here before the code that needs them runs.
// The helpers report the session, settle which disc images are used and lend the input unit's
// joystick lock to the menu.
std::string localTime(time_t t)
{
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

void logSessionLines(int argc, char** argv, const std::string& logPath)
{
    char exe[4096] = {};
    // readlink writes no terminator, so one byte is held back for it. On failure exe stays empty
    // and the build time prints as a question mark.
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0)
        exe[n] = 0;
    struct stat st {};
    // The build time shown is the modification time of the executable, so copying the file without
    // keeping its times changes it.
    const std::string built = n > 0 && stat(exe, &st) == 0 ? localTime(st.st_mtime) : "?";
    std::string args;
    for (int i = 1; i < argc; ++i)
        args += std::string(" ") + argv[i];
    rt::logf("session", "Quellbrook Recomp %s started %s; exe %s (built %s)%s", rt::update::version(),
             localTime(std::time(nullptr)).c_str(), exe, built.c_str(), args.c_str());
    char cwd[4096] = {};
    if (!getcwd(cwd, sizeof cwd))
        cwd[0] = 0;
    // Inside an AppImage the exe path points into its temporary mount; this variable names the
    // image file itself.
    const char* appimage = std::getenv("APPIMAGE");
    rt::logf("session", "working directory %s%s%s%s%s", cwd, logPath.empty() ? "" : "; log ", logPath.c_str(),
             appimage ? "; AppImage " : "", appimage ? appimage : "");
}

// Disc 1, by the command line, the disc chosen before, or a search; the
// message is what the launcher shows the user about a disc that cannot be used.
std::string chooseDisc(const std::string& discArg, bool noGfx, std::string& message)
{
    auto& settings = rt::settings::get();
    if (!discArg.empty()) {
        // discProblem answers with a description of what is wrong, so an empty string means the
        // image can be used.
        const std::string problem = rt::discProblem(discArg);
        if (problem.empty())
            return discArg;
        rt::logf("disc", "--disc %s: %s", discArg.c_str(), problem.c_str());
        // Without graphics there is no launcher to show the message, so a bad --disc ends the run
        // here. With graphics the message is kept and the search below still runs.
        if (noGfx)
            rt::fatal("--disc %s: %s", discArg.c_str(), problem.c_str());
        message = "The disc image given with --disc (" + discArg + ") cannot be used: " + problem;
    } else if (!settings.disc_path.empty()) {
        const std::string problem = rt::discProblem(settings.disc_path);
        if (problem.empty())
            return settings.disc_path;
        rt::logf("disc", "the disc chosen before, %s: %s", settings.disc_path.c_str(), problem.c_str());
        message = "The disc image chosen before (" + settings.disc_path + ") cannot be used now: " + problem;
    }
    // Disc indexes count from zero: 0 is disc 1 and 1 is disc 2. The search is reached when no
    // disc was named and also when the named or remembered one was refused.
    std::string path = rt::findDisc(0);
    // Last resort: if the saved disc 2 is still usable, look for the disc 1 that belongs to it.
    if (path.empty() && !settings.disc2_path.empty() && rt::discSecondProblem(settings.disc2_path).empty())
        path = rt::discFindPartner(settings.disc2_path, 0);
    // With graphics an empty path is a valid result, and main passes it on to the graphics start
    // together with the message.
    if (path.empty() && noGfx)
        rt::fatal("no disc image: pass --disc <your Quellbrook .iso or .rvz>");
    return path;
}

void findSecondDisc(const std::string& disc1)
{
    std::string note;
    // The note is logged whether or not a disc was found, so it can explain either result.
    const std::string second = rt::discFindSecondFor(disc1, &note);
    if (!note.empty())
        rt::logf("disc", "%s", note.c_str());
    // A missing disc 2 is no error at this point; the game starts from disc 1 and the log tells
    // the user what to expect.
    if (second.empty()) {
        rt::logf("disc", "disc 2 not found: the game asks for it near the middle of the story (choose it on the "
                         "launcher's disc page; any folder)");
        return;
    }
    rt::discSetPath(1, second);
    rt::logf("disc", "disc 2: %s", second.c_str());
}

void chooseStartDisc()
{
    const bool flag = rt::envFlag("QX_BOOT_DISC2");
    // The environment flag wins over the setting. With neither asking for disc 2, the disc opened
    // by main stays in.
    if (!flag && rt::settings::get().start_disc != 2)
        return;
    if (rt::discInsert(1)) {
        rt::logf("disc", "starting from disc 2 (%s)", flag ? "QX_BOOT_DISC2" : "the setting Disc at start");
        return;
    }
    // The flag is an explicit demand, so failing it is fatal; the saved setting only falls back to
    // disc 1.
    if (flag)
        rt::fatal("QX_BOOT_DISC2: no disc 2 image");
    rt::logf("disc", "Disc at start is disc 2, but no disc 2 image was found: starting from disc 1");
}

// The menu reads SDL's gamepads under the input unit's joystick lock, one
// scope at a time.
std::optional<rt::input::JoystickAccess> s_menuJoystick;

void linkMenuToInput()
{
    rt::gfx::MenuLinks& links = rt::gfx::menuLinks();
    links.isPlayStation = rt::input::isPlayStation;
    links.radioPress = rt::input::radioPress;
    links.joystickTryLock = [] {
        // Lock and unlock are two separate callbacks, so the access object has to outlive the
        // first one; the optional keeps it in between. If the lock was not obtained, the object is
        // destroyed at once, which leaves the optional filled only while the lock is held.
        s_menuJoystick.emplace();
        if (s_menuJoystick->held())
            return true;
        s_menuJoystick.reset();
        return false;
    };
    links.joystickUnlock = [] { s_menuJoystick.reset(); };
}

}  // namespace

int main(int argc, char** argv)
{
    // Must come before openSession, which starts the writer thread: a new thread inherits the
    // signal mask of its creator, and one started earlier could still receive SIGINT or SIGTERM.
    rt::blockTerminationSignals();
    rt::setArgs(argc, argv);
    // Opened this early so that the output of the later steps, crash reports included, reaches the
    // session file.
    const std::string logPath = rt::logw::openSession();

    std::string discArg;
    bool traceArg = false;
    for (int i = 1; i < argc; ++i) {
        // The value is the next argument, and a later --disc replaces an earlier one. A --disc at
        // the very end has no value and is ignored.
        if (!std::strcmp(argv[i], "--disc") && i + 1 < argc)
            discArg = argv[++i];
        else if (!std::strcmp(argv[i], "--trace"))
            traceArg = true;
    }
    // memInit later takes over SIGSEGV and SIGBUS and hands faults outside guest memory back to
    // hostCrash.
    rt::installCrashHandlers();
    rt::traceSwitchesInit(traceArg);
    rt::watchInit();
    // The watchdog variable also turns g_trace on, with or without --trace.
    if (std::getenv("QX_WATCHDOG")) {
        rt::traceWatchdogStart();
        rt::g_trace = 1;
    }
    rt::traceFlagsApply();
    rt::eventsInit();

    logSessionLines(argc, argv, logPath);
    rt::sysinfo::logStart();
    // Needed before the disc choice, the start disc and the speaker setup, which read these
    // settings.
    rt::settings::load();
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        // The name has 16 characters, so arg[16] is either the end or the equals sign:
        // "--import-dolphin=/x" passes "/x", the bare form passes an empty string, and
        // "--import-dolphins" does not match. quit does not return, so an import run never gets as
        // far as guest memory or a window.
        if (std::strncmp(arg, "--import-dolphin", 16) == 0 && (arg[16] == 0 || arg[16] == '='))
            rt::quit(rt::mods::importCommandLine(arg[16] ? arg + 17 : ""));
    }
    rt::mods::codesInit();
    rt::filemods::init();
    rt::setDiscOverlay({rt::filemods::read, rt::filemods::replacement});
    rt::update::init();
    rt::discord::init();
    rt::cpuspeed::init();
    // Every restart executes the AppImage again: after an update, the new one.
    rt::setRestartProgram(rt::update::restartProgram());
    rt::host().discordAreaName = [](const std::string& stage) { return std::string(rt::discord::areaName(stage)); };
    // The host table carries the phase as a plain int, so it is cast back to the enum here.
    rt::host().discordGameUpdate = [](int phase, const std::string& stage, bool radio, const std::string& detail) {
        rt::discord::gameUpdate(rt::discord::Phase(phase), stage, radio, detail);
    };
    // Registered before the memory card's flush, so a save being written is
    // finished first; the governor goes back, or is handed on to a restart.
    rt::host().stateFinishWrites = rt::state::finishWrites;
    rt::host().cpuspeedRestore = rt::cpuspeed::restore;
    rt::addQuitHook([](int) {
        rt::state::finishWrites();
        rt::cpuspeed::restore(false);
    });
    rt::addRestartHook([] {
        rt::state::finishWrites();
        rt::cpuspeed::restore(true);
    });
    rt::state::install();
    rt::host().stateScriptTick = rt::state::scriptTick;
    rt::host().toggleTexturesShown = rt::mods::toggleTexturesShown;
    rt::host().texturesInit = rt::mods::texturesInit;
    rt::host().textureFrame = rt::mods::textureFrame;
    rt::host().textureStats = rt::mods::textureStats;
    rt::host().loadedTextureCount = rt::mods::loadedTextureCount;
    rt::host().findPackFile = rt::mods::findPackFile;
    rt::host().dolphinConfigDirs = rt::mods::dolphinConfigDirs;
    rt::viSetRate(60);
    rt::profilerStart();
    rt::diagStart();

    rt::setLogOrigin(rt::tbNow());
    // Must run on the thread that later calls threadsRun: memInit records its caller as the
    // guest's thread, and the fault handler decides by that.
    if (!rt::memInit())
        rt::fatal("could not reserve the guest address space");
    rt::tableInit();

    const bool noGfx = rt::envFlag("QX_NO_GFX");
    // Handed over as a function and not as a value, so each call reads the setting as it stands at
    // that moment.
    rt::setSavedSecondDisc([] { return rt::settings::get().disc2_path; });
    std::string message;
    std::string path = chooseDisc(discArg, noGfx, message);

    rt::ra::init(path);
    rt::host().raFrame = rt::ra::frame;
    rt::host().raSaveState = rt::ra::saveState;
    rt::host().raLoadState = rt::ra::loadState;
    rt::host().raAfterLoad = rt::ra::afterLoad;
    rt::host().raRichPresenceArea = rt::ra::richPresenceArea;
    rt::host().inputPoll = rt::input::poll;
    rt::host().inputRumble = rt::input::rumble;
    rt::host().inputHoldStartForGame = rt::input::holdStartForGame;
    rt::host().gyroSetFlight = rt::gyro::setFlight;
    rt::host().gameInPlay = rt::gameInPlay;
    rt::host().gameInTitle = rt::gameInTitle;
    rt::host().radioOpen = rt::radioOpen;
    rt::host().firstPersonAim = rt::firstPersonAim;
    rt::host().hotkeysMuteGame = rt::hotkeys::muteGame;
    linkMenuToInput();
    // Without graphics the input unit is started directly; otherwise its init function is handed
    // to the graphics side as a hook.
    if (noGfx) {
        rt::input::init(false);
    } else {
        // The hooks, the menu links and the menu pages must be in place before gfx::init below,
        // which starts the side that uses them.
        rt::gfx::Hooks& gfx = rt::gfx::hooks();
        gfx.hotkeysTick = rt::hotkeys::tick;
        gfx.inputInit = rt::input::init;
        gfx.discordSetLauncher = rt::discord::setLauncher;
        gfx.raIdle = rt::ra::idle;
        gfx.menuImGuiInit = rt::gfx::menuImGuiInit;
        gfx.menuEvent = rt::gfx::menuEvent;
        gfx.menuDraw = rt::gfx::menuDraw;
        gfx.launcherSetDisc = rt::gfx::launcherSetDisc;
        gfx.launcherOpen = rt::gfx::launcherOpen;
        gfx.launcherFrame = rt::gfx::launcherFrame;
        gfx.launcherDisc = rt::gfx::launcherDisc;
        gfx.drawShaderProgress = rt::gfx::drawShaderProgress;
        rt::gfx::setInputQueries({rt::input::port1PlayStation, rt::input::kbmPromptsInUse, rt::input::kbmLayout,
                                  rt::input::vtr2LayoutInUse});
        rt::gfx::MenuLinks& links = rt::gfx::menuLinks();
        links.applyDisplayAspect = rt::gfx::applyDisplayAspect;
        links.appliedDisplayAspect = rt::gfx::appliedDisplayAspect;
        links.applyDisplaySettings = rt::gfx::applyDisplaySettings;
        links.buttonIconsUpdate = rt::gfx::buttonIconsUpdate;
        links.promptTextUpdate = rt::gfx::promptTextUpdate;
        rt::gfx::installMenuPages();
        // A failed graphics start is fatal only while there is no disc; with a path in hand the
        // start goes on.
        if (!rt::gfx::init(argc, argv, path, message) && path.empty())
            rt::fatal("no window, and no disc image to start");
        rt::ra::setDisc(path);
    }
    if (!rt::discOpen(path))
        rt::fatal("cannot open the disc image %s", path.c_str());
    rt::discSetPath(0, path);
    // Disc 2 must be looked up before chooseStartDisc, which may insert it in place of disc 1.
    findSecondDisc(path);
    chooseStartDisc();

    rt::loadFst();
    rt::Ctx* ctx = nullptr;
    // ctx is null until this call sets it; the msr assignment further down depends on that.
    rt::threadsInit(ctx);
    // discNumber is called here and passed as a value, so it has to follow chooseStartDisc. The
    // other entries are functions for the boot to call.
    const u32 entry = rt::bootDisc(
        {rt::discRead, rt::discNumber(), rt::logDiscIdentity, rt::filemods::gameStarted, rt::codepatch::boot});

    if (rt::envFlag("QX_RESTART_TEST")) {
        // The program that replaces this one inherits the environment; with the variable still set
        // it would restart again without end.
        unsetenv("QX_RESTART_TEST");
        rt::restartGame(false);
    }
    rt::audio::init(int(rt::settings::get().speakers));
    rt::host().dspStats = rt::dspStats;
    rt::host().viRate = rt::viRate;
    rt::host().audioPerfText = rt::audio::perfText;
    rt::host().gameStateTick = rt::gameStateTick;
    rt::host().fastDisc = [] { return rt::settings::get().fast_disc; };
    rt::host().codesFrame = rt::mods::codesFrame;
    rt::host().codepatchRetrace = rt::codepatch::retrace;
    rt::hwInit();
    ctx->msr = 0x2032;
    rt::mods::codesBoot();
    rt::codepatch::checkNow();
    rt::logf("boot", "%u recompiled functions; jumping to %s", rt::builtFunctionCount(), rt::describeAddr(entry).c_str());
    // The guest starts on this same thread, with the hardware, the codes and the patches already
    // set up.
    rt::threadsRun(entry);
}
