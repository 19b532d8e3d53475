// What the cheat-engine tests share: a code built from its lines and
// classified as the codes file would, and the memory a case sets before it
// runs and checks after.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "runtime/game/code_syntax.h"
#include "runtime/types.h"

namespace codetest {

constexpr u32 kData = 0x80400000;

inline rt::mods::Code makeCode(int kind, std::string name, std::vector<std::string> lines, bool enabled = true)
{
    rt::mods::Code c;
    c.kind = kind;
    c.name = std::move(name);
    c.lines = std::move(lines);
    c.enabled = enabled;
    rt::mods::classifyCode(c);
    return c;
}

struct Poke {
    u32 addr;
    u32 value;
};

struct Expect {
    u32 addr;
    std::vector<u8> bytes;
};

}  // namespace codetest
