// Reading the renderer's event lists in tests.
#pragma once

#include <vector>

#include "lumen/lumen_event.h"

namespace lumen::test {

// The records of a list up to and with its end record.
inline std::vector<LumenEvent> records(const LumenEvent* list)
{
    std::vector<LumenEvent> all;
    while (true) {
        all.push_back(*list);
        if (list->type == LUMEN_EVENT_END)
            return all;
        ++list;
    }
}

inline std::vector<u32> types(const std::vector<LumenEvent>& list)
{
    std::vector<u32> out;
    for (const LumenEvent& event : list)
        out.push_back(u32(event.type));
    return out;
}

// The records one SDL event produced: those after the previous SDL record,
// up to and with the SDL record of the first event of `sdlType`. Empty when
// the list has no such event.
inline std::vector<u32> produced_by(const std::vector<LumenEvent>& list, u32 sdlType)
{
    std::vector<u32> since;
    for (const LumenEvent& event : list) {
        since.push_back(u32(event.type));
        if (event.type != LUMEN_EVENT_SDL)
            continue;
        if (event.sdl.type == sdlType)
            return since;
        since.clear();
    }
    return {};
}

}  // namespace lumen::test
