// codes.ini and the program's list of cheat codes. The file is always
// written whole, to a sibling ".tmp" that is then renamed over it, so a
// failed write never leaves the user with half a file.
#include "runtime/game/codes.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "runtime/game/code_syntax.h"
#include "runtime/log.h"
#include "runtime/user_dir.h"

namespace rt::mods {
namespace {

// The index here is what the reader stores as Code::kind, so the order must agree with kGecko and
// the other kind constants.
constexpr const char* kSection[] = {"Gecko", "ActionReplay", "OnFrame"};
constexpr int kKinds = 3;

// Each line begins with "#", which lets the reader pass over it before the first section without
// counting it as skipped.
constexpr const char* kHeader =
    "# Quellbrook Recomp cheat codes, in Dolphin's GameSettings format: Gecko codes under [Gecko], decrypted\n"
    "# Action Replay codes under [ActionReplay], patches (0x80001234:dword:0x12345678) under\n"
    "# [OnFrame]; each enabled code's $name under the matching _Enabled section. The in-game menu\n"
    "# (F1, MODS) switches them; Quellbrook Recomp applies the enabled ones every frame.\n";

// Guarded by s_mutex, as is s_unreadable; the functions that change either hold the lock
// throughout.
std::vector<Code> s_codes;
std::mutex s_mutex;
// While this is set saveLocked refuses to write, so changes to the list last only as long as the
// program runs.
bool s_unreadable = false;  // the file is there but could not be read

enum class Section { None, Codes, Enabled, Disabled, Ignored };

// Collects one text without touching the caller's list. Codes and switches are gathered apart,
// because an _Enabled section may come before or after the codes it names; parseCodeIni joins them
// at the end.
struct Reader {
    Section section = Section::None;
    int kind = 0;
    std::vector<Code> codes;
    // Points into codes, which may move its elements when it grows, so it is set anew after each
    // push_back.
    Code* current = nullptr;
    std::set<std::string> enabled[kKinds];
    std::set<std::string> disabled[kKinds];
    SkippedLines* skipped = nullptr;

    void skip(size_t number, const std::string& line)
    {
        if (!skipped)
            return;
        if (skipped->count++ == 0) {
            skipped->firstLine = number;
            skipped->first = line;
        }
    }

    void header(const std::string& line)
    {
        // Without this reset, a line after the new header could be added to the last code of the
        // section before.
        current = nullptr;
        const size_t close = line.find(']');
        const std::string name = line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
        // An unknown section stays Ignored, and its lines are counted as skipped. A header without
        // "]" is taken to the end of its line.
        section = Section::Ignored;
        for (int k = 0; k < kKinds; ++k) {
            const std::string base = kSection[k];
            if (name == base)
                section = Section::Codes;
            else if (name == base + "_Enabled")
                section = Section::Enabled;
            else if (name == base + "_Disabled")
                section = Section::Disabled;
            else if (name == base + "_RetroAchievements_Verified")
                section = Section::Ignored;
            else
                continue;
            kind = k;
            return;
        }
    }

    void codeLine(size_t number, const std::string& line)
    {
        if (line[0] == '$') {
            Code code;
            code.kind = kind;
            std::string rest = line.substr(1);
            // Only Gecko names carry an author: "$Moon Jump [ab]" gives the name "Moon Jump" and
            // the author "ab". In the other kinds a bracket stays part of the name.
            if (kind == kGecko) {
                const size_t open = rest.find('[');
                if (open != std::string::npos) {
                    const size_t close = rest.find(']', open + 1);
                    code.author = trim(rest.substr(open + 1, close == std::string::npos ? std::string::npos
                                                                                           : close - open - 1));
                    rest = rest.substr(0, open);
                }
            }
            code.name = trim(rest);
            codes.push_back(std::move(code));
            current = &codes.back();
            return;
        }
        if (!current) {
            skip(number, line);
            return;
        }
        if (line[0] == '*') {
            // An empty "*" line adds nothing, so notes never gain blanks at
            // their ends and read back as they were written.
            const std::string note = trim(line.substr(1));
            // Several "*" lines are joined with a space, so "*a" and "*b" become "a b" and are
            // written back as one line.
            if (!note.empty())
                current->notes += (current->notes.empty() ? "" : " ") + note;
            return;
        }
        // Kept as text without a check. classifyCode judges it later, so an unreadable line makes
        // the code unrunnable but is still written back to the file.
        current->lines.push_back(line);
    }

    void line(size_t number, const std::string& text)
    {
        // Tested before the section is looked at, so a header ends whichever section is open. text
        // must not be empty; parseCodeIni drops blank lines before calling.
        if (text[0] == '[') {
            header(text);
            return;
        }
        switch (section) {
        case Section::Codes:
            codeLine(number, text);
            return;
        case Section::Enabled:
        case Section::Disabled:
            // The whole text after "$" is the key, compared with Code::name, so an author in
            // brackets does not belong here.
            if (text[0] == '$')
                (section == Section::Enabled ? enabled : disabled)[kind].insert(trim(text.substr(1)));
            else
                skip(number, text);
            return;
        case Section::None:
            // The file's own header of "#" lines stands before any section.
            if (text[0] != '#')
                skip(number, text);
            return;
        case Section::Ignored:
            skip(number, text);
            return;
        }
    }
};

// The caller must hold s_mutex. Failures are only logged: the list in memory keeps the change even
// when the file does not get it.
void saveLocked()
{
    const std::string path = codesPath();
    if (path.empty())
        return;
    if (s_unreadable) {
        logf("mods", "cannot write %s", path.c_str());
        return;
    }
    const std::string text = codeIniText(s_codes);
    const std::string tmp = path + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) {
        logf("mods", "cannot write %s", path.c_str());
        return;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    const bool closed = std::fclose(f) == 0;
    // The rename is reached only when both the write and the close succeeded. fclose can fail too,
    // since it flushes what is still buffered, and a cut-off file must not replace the good one.
    if (!written || !closed || std::rename(tmp.c_str(), path.c_str()) != 0) {
        logf("mods", "cannot write %s", path.c_str());
        std::remove(tmp.c_str());
    }
}

// Missing is the normal state before the first save and lets that save create the file; Failed
// sets s_unreadable and blocks saving.
enum class Read { Ok, Missing, Failed };

Read readWhole(const std::string& path, std::string& out, std::string& why)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        why = std::strerror(errno);
        return errno == ENOENT ? Read::Missing : Read::Failed;
    }
    char block[4096];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, f)) > 0)
        out.append(block, n);
    // fread returns 0 both at the end and on an error, so only ferror tells them apart. The
    // message is taken before fclose, which may change errno.
    const bool failed = std::ferror(f) != 0;
    why = failed ? std::strerror(errno) : "";
    std::fclose(f);
    return failed ? Read::Failed : Read::Ok;
}

}  // namespace

std::mutex& codesMutex() { return s_mutex; }
// Hold codesMutex() for as long as the reference is in use. A change made through it reaches the
// file only with the next saveLocked, which writes the whole list.
std::vector<Code>& codesLocked() { return s_codes; }

std::string codesPath()
{
    // The variable comes before the automated-run test, so such a run can still be given a file.
    // An empty path means codes are neither loaded nor saved.
    if (const char* path = std::getenv("QX_CODES"))
        return path;
    if (automatedRun())
        return {};
    const std::string dir = userDir();
    return dir.empty() ? std::string() : dir + "codes.ini";
}

void parseCodeIni(const std::string& text, std::vector<Code>& list, SkippedLines* skipped)
{
    Reader r;
    r.skipped = skipped;
    size_t number = 0;
    // start may equal the size, which gives one last empty line; the next step moves past it and
    // ends the loop. Blank lines are counted in number too, so the line reported as skipped
    // matches what an editor shows.
    for (size_t start = 0; start <= text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        ++number;
        const std::string line = trim(text.substr(start, end - start));
        if (!line.empty()) {
            r.line(number, line);
        }
        start = end + 1;
    }

    for (Code& code : r.codes) {
        classifyCode(code);
        bool merged = false;
        for (Code& entry : list) {
            if (!sameCode(entry, code))
                continue;
            // The switch is copied before entry is overwritten, so reading a code again keeps the
            // user's choice. The entry also keeps its place, and when a text holds the same code
            // twice the later one wins.
            code.enabled = entry.enabled;
            entry = std::move(code);
            merged = true;
            break;
        }
        if (!merged)
            list.push_back(std::move(code));
    }
    // Runs over the whole list, so a section can also switch codes that were there before. A code
    // named in neither keeps its state, and one named in both ends up off, as the disabled set is
    // applied last.
    for (Code& code : list) {
        if (code.kind < 0 || code.kind >= kKinds)
            continue;
        if (r.enabled[code.kind].count(code.name))
            code.enabled = true;
        if (r.disabled[code.kind].count(code.name))
            code.enabled = false;
    }
}

std::string codeIniText(const std::vector<Code>& list)
{
    std::string out = kHeader;
    // Codes are grouped by kind, in list order within each. The _Enabled header is written even
    // when no code of that kind is on.
    for (int k = 0; k < kKinds; ++k) {
        bool any = false;
        for (const Code& c : list)
            any = any || c.kind == k;
        if (!any)
            continue;
        out += std::string("\n[") + kSection[k] + "]\n";
        for (const Code& c : list) {
            if (c.kind != k)
                continue;
            out += "$" + c.name;
            if (!c.author.empty())
                out += " [" + c.author + "]";
            out += "\n";
            if (!c.notes.empty())
                out += "*" + c.notes + "\n";
            for (const std::string& line : c.lines)
                out += line + "\n";
        }
        out += std::string("\n[") + kSection[k] + "_Enabled]\n";
        for (const Code& c : list)
            if (c.kind == k && c.enabled)
                out += "$" + c.name + "\n";
    }
    return out;
}

void codesInit()
{
    const std::string path = codesPath();
    if (path.empty())
        return;
    std::string text, why;
    const Read read = readWhole(path, text, why);
    std::lock_guard lock(s_mutex);
    // A file that is there but cannot be read still holds the user's codes:
    // nothing is written over it.
    s_unreadable = read == Read::Failed;
    if (s_unreadable)
        logf("mods", "cannot read %s (%s): its codes are not used, and it is not written over", path.c_str(),
             why.c_str());
    // A missing or unreadable file leaves the list as it is; text may hold only part of the file
    // after a failed read.
    if (read != Read::Ok)
        return;
    // Cleared first because parseCodeIni merges: codes left from an earlier call would stay and
    // pass on their enabled state.
    s_codes.clear();
    SkippedLines skipped;
    parseCodeIni(text, s_codes, &skipped);
    if (skipped.count)
        logf("mods", "%s: lines that belong to no code are skipped and not kept when the file is written (%zu of them; "
             "the first, line %zu: %s)",
             path.c_str(), skipped.count, skipped.firstLine, skipped.first.c_str());
    size_t active = 0;
    for (const Code& c : s_codes) {
        if (c.enabled && !c.runnable)
            logf("mods", "code '%s' is enabled but cannot run here: %s", c.name.c_str(), c.reason.c_str());
        active += c.enabled && c.runnable;
    }
    logf("mods", "%zu codes from %s (%zu enabled)", s_codes.size(), path.c_str(), active);
}

std::vector<Code> codesSnapshot()
{
    // The copy is complete before the lock is released, so the caller can read it without holding
    // the mutex.
    std::lock_guard lock(s_mutex);
    return s_codes;
}

void setCodeEnabled(size_t index, bool on)
{
    std::lock_guard lock(s_mutex);
    // The index may come from an older snapshot, so one past the end is ignored. mergeCodes
    // replaces in place and appends at the end, which keeps earlier indexes on the same entries.
    if (index >= s_codes.size())
        return;
    s_codes[index].enabled = on;
    saveLocked();
}

void mergeCodes(const std::vector<Code>& codes)
{
    std::lock_guard lock(s_mutex);
    for (const Code& code : codes) {
        bool replaced = false;
        for (Code& entry : s_codes) {
            if (!sameCode(entry, code))
                continue;
            // Takes the incoming enabled state as well, unlike parseCodeIni, which keeps that of
            // the list.
            entry = code;
            replaced = true;
            break;
        }
        if (!replaced)
            s_codes.push_back(code);
    }
    // Saved once after the loop, so a large merge rewrites the file a single time.
    saveLocked();
}

}  // namespace rt::mods
