// The rows every menu page is made of: a label at the left and one value
// widget at the common value column. Exactly one row of a page is focused;
// the keyboard and the controller act on it through the frame's row input
// (s_in), the mouse on any row. Drawn inside the page's ImGui window.
#pragma once

#include <imgui.h>

#include <string>
#include <string_view>

namespace rt::gfx {

// A section title; not a row.
void heading(const char* title);
// Starts a row and returns whether it is focused.
bool rowBegin(const char* label, const char* help);
// A row with a button; true when activated.
bool buttonRow(const char* label, const char* buttonText, const char* help, ImU32 textColour);
// A choice box after rowBegin: 0, or ±1 when the right or left half was
// clicked. It reads no keys; see choiceRow.
int selector(const char* id, const char* valueText, bool canLeft, bool canRight, bool focused);
// A choice row over `count` names: the arrows, the clicks and the
// horizontal step move within the ends, the activate press cycles and wraps.
// True when `index` changed (and the settings are marked changed).
bool choiceRow(const char* label, const char* const* names, int count, int& index, const char* help);
// An ON/OFF box; true when it flipped.
bool toggleRow(const char* label, bool& value, const char* help);
// A full-width row button with a text at the right; true when activated.
bool folderRow(const char* label, const char* rightText, const char* help, ImU32 rightColour);
// A text value edited in place; true when a typed value was committed.
bool textRow(const char* label, std::string& value, bool secret, const char* help);
// A slider over [min, max]; the horizontal step moves to the neighbouring
// multiple of `step`. True when the value changed.
bool percentRow(const char* label, int& value, const char* help, int min, int max, int step);
// The text, or its shortened form ending in "..." when wider than maxWidth,
// measured with the current font.
std::string fitText(std::string_view text, float maxWidth);
// A drawn key label, lit while its key is held.
void keyCap(ImDrawList* drawList, ImVec2 centre, const char* text, bool lit);

}  // namespace rt::gfx
