// Runs a program of this build as a child process, the way a user starts it,
// and collects what it writes to stdout and stderr.
#pragma once

#include <string>
#include <vector>

struct ProgramRun {
    int exitCode = -1;  // -1: still running when it was stopped
    std::string log;
};

// Runs program with the arguments and the extra environment in folder until
// it exits, its output contains `until` (then it is killed), or the time is up.
ProgramRun runProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::vector<std::string>& env, const std::string& folder, const std::string& until = "",
                      double seconds = 10);
