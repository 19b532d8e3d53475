// Save states: eight slots, each one file in the states folder. A save or
// load is requested from anywhere on the main thread and carried out at the
// next guest safepoint, where the running fiber yields to the host main
// stack and every stateful unit writes or reads its chunk in a fixed order.
// A save is compressed and written by one background thread; the guest
// stops only for the copy of the machine.
#pragma once

#include <string>
#include <vector>

#include "runtime/ctx.h"

namespace rt::state {

enum class Op : int { None = 0, Save = 1, Load = 2 };

constexpr int kSlots = 8;

// Makes the safepoint call service() while a request is pending.
void install();

// For slot 1..8 (others are ignored): remembered until the next safepoint,
// where a later request replaces an earlier one.
void request(Op op, int slot);
// The safepoint's call while g_pending is set; on the running guest fiber.
void service(Ctx& ctx);

// The save's local date and time ("07-14 21:05"), with " (OLD)" when another
// build wrote it; "" for a missing or unreadable file or a slot outside 1..8.
std::string slotInfo(int slot);
std::string slotPath(int slot);
// QX_STATE_DIR, else "build/test_cache/states" in an automated run, else
// the user folder's "states"; made when first asked for.
const std::string& stateDir();

// Waits for the file being written, if any.
void finishWrites();

// Once per retrace: the scripted saves and loads of QX_STATE_SCRIPT, at
// most one a call, in the order written.
void scriptTick();

struct ScriptStep {
    double time;  // seconds from the first retrace that found steps
    Op op;
    int slot;
};
// "5:save:3,12.5:load:3": seconds, the operation and the slot (1 when left
// out); steps of other operations are dropped, and text that does not start
// with seconds and ":" ends the list.
std::vector<ScriptStep> parseScript(const char* text);

}  // namespace rt::state
