// Child-process runs of the program.
#include "tests/support/program_run.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

// Forks a child whose stdout and stderr share one pipe, and gathers that output in the parent
// until end of file, a match or the deadline. The child is then killed if its output had not
// ended, and reaped in either case.
ProgramRun runProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::vector<std::string>& env, const std::string& folder, const std::string& until,
                      double seconds)
{
    int out[2];
    if (pipe(out) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 2);
        dup2(out[1], 1);
        close(out[0]);
        // Exit codes 90 and 91 tell a failed chdir and a failed execv apart from the program's own
        // result.
        if (chdir(folder.c_str()) != 0)
            _exit(90);
        for (const std::string& e : env)
            putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(91);
    }
    // While the parent held this write end, read could never report end of file.
    close(out[1]);
    ProgramRun run;
    bool ended = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Searches the whole log, so text split across two reads is still found.
        if (left.count() <= 0 || (!until.empty() && run.log.find(until) != std::string::npos))
            break;
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, int(left.count())) <= 0)
            continue;
        char buf[4096];
        const ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) {
            ended = true;
            break;
        }
        run.log.append(buf, size_t(n));
    }
    int status = 0;
    if (!ended)
        kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    // A child ended by a signal keeps exitCode at -1 too.
    if (ended && WIFEXITED(status))
        run.exitCode = WEXITSTATUS(status);
    close(out[0]);
    return run;
}
