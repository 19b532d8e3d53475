// The user's cheat codes: codes.ini in the user folder, in the syntax of
// Dolphin's GameSettings files (Gecko codes under [Gecko], decrypted Action
// Replay codes under [ActionReplay], patch lines under [OnFrame], each with
// an _Enabled list), and the one list of codes the program holds.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "runtime/types.h"

namespace rt::mods {

enum CodeKind : s32 { kGecko = 0, kActionReplay = 1, kPatch = 2 };

struct Code {
    s32 kind = kGecko;
    std::string name;
    std::string author;  // Gecko codes only
    std::string notes;   // the "*" lines, joined with one blank
    std::vector<std::string> lines;
    bool enabled = false;
    bool runnable = true;
    std::string reason;  // why it cannot run, or how it runs
};

inline bool sameCode(const Code& a, const Code& b) { return a.kind == b.kind && a.name == b.name; }

// Where the file is; empty when no file is to be read or written.
std::string codesPath();

// Reads an INI text into list: codes of the same kind and name replace the
// entry (keeping its enabled flag), new ones are appended, and then the
// _Enabled and _Disabled lists switch the codes they name (disabled wins).
// Lines that belong to no code and no list are counted in skipped with the
// first of them, so that the caller can say they are not kept.
struct SkippedLines {
    size_t count = 0;
    size_t firstLine = 0;  // 1-based
    std::string first;
};
void parseCodeIni(const std::string& text, std::vector<Code>& list, SkippedLines* skipped = nullptr);
// The file as the program writes it.
std::string codeIniText(const std::vector<Code>& list);

void codesInit();
std::vector<Code> codesSnapshot();
void setCodeEnabled(size_t index, bool on);
void mergeCodes(const std::vector<Code>& codes);

// Runs the enabled codes once (every retrace); the boot pass runs them once
// before the boot program's first instruction.
void codesFrame();
void codesBoot();

// For the frame pass, which only ever tries the lock.
std::mutex& codesMutex();
std::vector<Code>& codesLocked();

}  // namespace rt::mods
