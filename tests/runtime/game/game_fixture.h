// A clean guest machine for the game-integration tests: the settings at
// their defaults, the game-state flags cleared, the game's stage slots and
// data words written by name, and the upward calls put back after each case.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "runtime/host.h"
#include "runtime/mem.h"
#include "runtime/symbols.h"
#include "runtime/game/game_state.h"
#include "runtime/input/settings.h"
#include "tests/support/guest_fixture.h"

struct GameFixture : GuestFixture {
    GameFixture() : saved(rt::host())
    {
        rt::settings::get() = rt::settings::Settings{};
        rt::s_inPlay = rt::s_inScene = rt::s_inTitle = rt::s_radio = false;
        rt::s_radioAt = 0;
    }
    ~GameFixture()
    {
        rt::host() = saved;
        rt::settings::get() = rt::settings::Settings{};
        rt::s_inPlay = rt::s_inScene = rt::s_inTitle = rt::s_radio = false;
    }

    // The guest address of a named data word.
    static u32 sym(const char* name) { return rt::gameSym(name); }

    // The stage names in the two slots (24 bytes at +0x30 each).
    void stages(const std::string& a, const std::string& b)
    {
        for (const auto& [slot, name] : {std::pair{"StageSlotA", a}, std::pair{"StageSlotB", b}}) {
            u8 bytes[24] = {};
            std::memcpy(bytes, name.data(), std::min<size_t>(name.size(), sizeof bytes));
            write(sym(slot) + 0x30, bytes, sizeof bytes);
        }
    }

    rt::HostServices saved;
};
