// The row widgets. Every size is n × s_ui pixels; boxes are one frame
// height high with 2-pixel rounding and a 1-pixel border, both unscaled.
#include "runtime/ui/widgets.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "runtime/ui/look.h"
#include "runtime/ui/menu_state.h"
#include "runtime/ui/overlays.h"
#include "runtime/ui/text_fit.h"

namespace rt::gfx {
namespace {

// Draws menu rows in ImGui's immediate mode, so the call that draws a row also reports whether the
// user acted on it. rowBegin gives the row the next index from s_row, finds focus by comparing it
// with the section's entry in s_rowSel, and leaves the cursor at the value column. The row
// function then submits its widget there, paints it through the draw list and joins the mouse
// result with s_in, which counts for the focused row alone. Since an index is just the order of
// calls, a page must reset s_row first and keep its row order steady between frames. Text rows
// share one edit buffer, so at most one is being edited.
constexpr ImU32 kFocusBorder = rgba(110, 220, 210, 220);
constexpr ImU32 kBoxFill = rgba(10, 26, 17, 235);
constexpr ImU32 kBoxFillHovered = rgba(20, 60, 38, 240);
constexpr ImU32 kBoxBorder = rgba(150, 255, 180, 70);
constexpr ImU32 kBoxBorderHovered = rgba(150, 255, 180, 140);
constexpr ImU32 kHeadingRule = rgba(150, 255, 180, 70);
constexpr ImU32 kBandLeft = rgba(70, 200, 125, 50);
constexpr ImU32 kBandRight = rgba(70, 200, 125, 4);
constexpr ImU32 kArrowStopped = rgba(112, 146, 124, 70);
constexpr ImU32 kOnText = rgba(255, 245, 220, 255);
constexpr ImU32 kTrack = rgba(24, 60, 40, 255);
constexpr ImU32 kTick = rgba(112, 146, 124, 60);
constexpr ImU32 kFillLeft = rgba(110, 220, 210, 200);
constexpr ImU32 kFillRight = rgba(150, 255, 180, 255);
constexpr float kBoxRounding = 2;
constexpr float kValueBox = 380;
constexpr float kToggleBox = 150;
constexpr const char* kTypeHint = "PRESS A / ENTER TO TYPE";
// Limits the stars drawn for a secret: a 40-byte value shows 24 stars, while a shorter one shows
// one per byte.
constexpr size_t kSecretShown = 24;

// State of one widget for the current frame. active holds while the mouse button is kept down on
// it; clicked is set for the single frame of the release.
struct Box {
    ImVec2 min, max;
    bool hovered, active, clicked;
    ImVec2 centre() const { return ImVec2((min.x + max.x) / 2, (min.y + max.y) / 2); }
};

// An invisible button of the frame height at the cursor.
Box boxItem(const char* id, float width)
{
    // The position is read first because submitting the button moves the cursor on. The hover and
    // active queries refer to the last submitted item, so nothing may be submitted between the
    // button and them.
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    const ImVec2 size(width, ImGui::GetFrameHeight());
    const bool clicked = ImGui::InvisibleButton(id, size);
    return {pos, ImVec2(pos.x + size.x, pos.y + size.y), ImGui::IsItemHovered(), ImGui::IsItemActive(), clicked};
}

void drawBox(const Box& box, ImU32 fill, ImU32 border)
{
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(box.min, box.max, fill, kBoxRounding);
    dl->AddRect(box.min, box.max, border, kBoxRounding, 0, 1);
}

ImU32 hoverFill(const Box& box)
{
    return box.hovered ? kBoxFillHovered : kBoxFill;
}

// Focus wins over hover, so the row the keyboard acts on stays recognisable while the pointer
// rests on it.
ImU32 hoverBorder(const Box& box, bool focused)
{
    return focused ? kFocusBorder : box.hovered ? kBoxBorderHovered : kBoxBorder;
}

void centredText(const Box& box, ImU32 colour, const char* text)
{
    const ImVec2 size = ImGui::CalcTextSize(text);
    const ImVec2 c = box.centre();
    ImGui::GetWindowDrawList()->AddText(ImVec2(c.x - size.x / 2, c.y - size.y / 2), colour, text);
}

// Passed as the measuring function to the shortening helpers. The end pointer is given because a
// string_view need not end in a null byte.
float measure(std::string_view text)
{
    return ImGui::CalcTextSize(text.data(), text.data() + text.size()).x;
}

// Clears the whole buffer, so no typed text, a secret included, stays in it. A caller that wants
// the text must copy it out first, as textRow does.
void closeTextField()
{
    s_textEditing = false;
    std::memset(s_textBuf, 0, sizeof s_textBuf);
}

// The value cut to the buffer, never inside a UTF-8 character.
void openTextField(int row, const std::string& value)
{
    s_textEditing = true;
    s_textRow = row;
    // A row index repeats from section to section, so the section is stored with it; otherwise a
    // row of another page could open as the edited one.
    s_textSection = s_section;
    s_textFrames = 0;
    std::memset(s_textBuf, 0, sizeof s_textBuf);
    // One byte is held back for the terminator, which the memset has already put in place.
    size_t n = std::min(value.size(), sizeof s_textBuf - 1);
    // value[n] is the first byte left out. If it is a continuation byte, the cut falls inside a
    // character and moves back to that character's start: a three-byte character whose last byte
    // is at n moves the cut back by two, and the character is dropped whole.
    if (n < value.size())
        while (n > 0 && (static_cast<unsigned char>(value[n]) & 0xC0) == 0x80)
            --n;
    std::memcpy(s_textBuf, value.data(), n);
}

}  // namespace

void heading(const char* title)
{
    const float s = s_ui;
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 4 * s);
    ImFont* font = s_font ? s_font : ImGui::GetFont();
    const float h = 21 * s;
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    const float right = pos.x + ImGui::GetContentRegionAvail().x;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(ImVec2(pos.x, pos.y + 0.18f * h), ImVec2(pos.x + 8 * s, pos.y + 0.92f * h), kAlarm);
    drawText(dl, font, h, ImVec2(pos.x + 16 * s, pos.y), kLit, title, 3 * s);
    const float ruleX = pos.x + 16 * s + textWidth(font, h, title, 3 * s) + 12 * s;
    // A long title may leave no room for the rule, which would then run backwards from the right
    // edge.
    if (ruleX < right)
        dl->AddLine(ImVec2(ruleX, pos.y + 0.55f * h), ImVec2(right, pos.y + 0.55f * h), kHeadingRule, 1);
    // Draw list output takes no layout space, so this item reserves the heading's height for what
    // follows.
    ImGui::Dummy(ImVec2(1, h + 4 * s));
}

// Must come before the row's own widget, and once per row, because each call uses up an index.
// Only the focused row writes s_help, so one static copy is enough; it lets the caller pass help
// text that does not outlive the call.
bool rowBegin(const char* label, const char* help)
{
    static std::string s_helpCopy;
    static std::string s_shortLabel;
    const float s = s_ui;
    const int index = s_row++;
    const ImVec2 cursor = ImGui::GetCursorScreenPos();
    const float startX = ImGui::GetCursorPosX();
    // The row's rectangle takes half the item spacing above and below, so neighbouring rows meet
    // and the pointer finds no gap between them.
    const float half = ImGui::GetStyle().ItemSpacing.y / 2;
    const ImVec2 min(cursor.x, cursor.y - half);
    const ImVec2 max(cursor.x + ImGui::GetContentRegionAvail().x, cursor.y + ImGui::GetFrameHeight() + half);

    const ImGuiIO& io = ImGui::GetIO();
    const bool moved = io.MouseDelta.x != 0 || io.MouseDelta.y != 0;
    // The pointer takes the focus only when it has moved. A mouse lying still over the menu would
    // otherwise pull the selection back each time the keyboard or controller changed it.
    if (moved && ImGui::IsWindowHovered() && ImGui::IsMouseHoveringRect(min, max, false))
        s_rowSel[s_section] = index;
    const bool focused = s_rowSel[s_section] == index;

    if (focused) {
        ImDrawList* dl = ImGui::GetWindowDrawList();
        dl->AddRectFilledMultiColor(min, max, kBandLeft, kBandRight, kBandRight, kBandLeft);
        dl->AddRectFilled(min, ImVec2(min.x + 4 * s, max.y), kAccent);
        if (help) {
            s_helpCopy = help;
            s_help = s_helpCopy.c_str();
        } else {
            // Without this the help of the previously focused row would remain.
            s_help = nullptr;
        }
        if (s_scrollToSel) {
            // The request is used up here, so the view is adjusted once and the user can then
            // scroll freely.
            s_scrollToSel = false;
            const float top = ImGui::GetWindowPos().y;
            const float bottom = top + ImGui::GetWindowHeight();
            // The first row scrolls fully to the top so that a heading above it comes into view
            // too. Other rows move the view just far enough: a row ending at 520 in a window
            // ending at 500 scrolls it by 20.
            if (index == 0)
                ImGui::SetScrollY(0);
            else if (min.y < top)
                ImGui::SetScrollY(ImGui::GetScrollY() - (top - min.y));
            else if (max.y > bottom)
                ImGui::SetScrollY(ImGui::GetScrollY() + (max.y - bottom));
        }
    }

    // The label starts 20 units in and must end 14 units before the value column; shortening it to
    // this width keeps it from running under the widget.
    const float available = s_valueX - (startX + 20 * s) - 14 * s;
    s_shortLabel = shortenLabel(label, available, measure);
    ImGui::SetCursorPosX(startX + 20 * s);
    ImGui::AlignTextToFramePadding();
    ImGui::PushStyleColor(ImGuiCol_Text, focused ? kLit : kText);
    ImGui::TextUnformatted(s_shortLabel.c_str());
    ImGui::PopStyleColor();
    // Leaves the cursor on the label's line at the value column, where the caller's next item
    // lands.
    ImGui::SameLine(s_valueX);
    return focused;
}

bool buttonRow(const char* label, const char* buttonText, const char* help, ImU32 textColour)
{
    const bool focused = rowBegin(label, help);
    // The button's own id is a fixed string, so the label makes it unique. Two button rows with
    // the same label on one page would share an id.
    ImGui::PushID(label);
    const Box box = boxItem("##button", kValueBox * s_ui);
    ImGui::PopID();
    drawBox(box, hoverFill(box), hoverBorder(box, focused));
    centredText(box, focused ? kLit : textColour, buttonText);
    return box.clicked || (focused && s_in.activate);
}

// canLeft and canRight only dim the arrows. A click towards a stopped end is still returned, so
// the caller has to clamp the result.
int selector(const char* id, const char* valueText, bool canLeft, bool canRight, bool focused)
{
    const float s = s_ui;
    ImGui::PushID(id);
    const Box box = boxItem("##selector", kValueBox * s);
    ImGui::PopID();
    drawBox(box, hoverFill(box), hoverBorder(box, focused));

    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImU32 textColour = focused ? kLit : kText;
    // Half the arrow's width, a fifth of the box height: a box 30 pixels high gets arrows 12 wide
    // and 15.6 high.
    const float a = 0.2f * (box.max.y - box.min.y);
    const float cy = box.centre().y;
    const float leftMid = box.min.x + 18 * s;
    const float rightMid = box.max.x - 18 * s;
    dl->AddTriangleFilled(ImVec2(leftMid - a, cy), ImVec2(leftMid + a, cy - 1.3f * a), ImVec2(leftMid + a, cy + 1.3f * a),
                          canLeft ? textColour : kArrowStopped);
    dl->AddTriangleFilled(ImVec2(rightMid + a, cy), ImVec2(rightMid - a, cy + 1.3f * a),
                          ImVec2(rightMid - a, cy - 1.3f * a), canRight ? textColour : kArrowStopped);
    centredText(box, textColour, valueText);
    if (!box.clicked)
        return 0;
    // The whole box is the target, not just the arrows; a click exactly on the centre counts as
    // right.
    return ImGui::GetIO().MousePos.x >= box.centre().x ? 1 : -1;
}

bool choiceRow(const char* label, const char* const* names, int count, int& index, const char* help)
{
    // Leaves before rowBegin, so an empty list takes no row index and no space. It also keeps the
    // clamp and the names lookup below from working on an empty range.
    if (count <= 0)
        return false;
    const bool focused = rowBegin(label, help);
    const int i = std::clamp(index, 0, count - 1);
    const int clicked = selector(label, names[i], i > 0, i < count - 1, focused);
    // Steps and clicks stop at the ends, while activate replaces their result and wraps. With
    // three names and the last one chosen, right stays at 2 and activate goes to 0.
    int j = std::clamp(i + clicked + (focused ? s_in.step : 0), 0, count - 1);
    if (focused && s_in.activate)
        j = (i + 1) % count;
    // Compared with the caller's index, not the clamped one, so an index out of range is corrected
    // even without input: 7 with three names becomes 2 and is reported as a change.
    if (j == index)
        return false;
    index = j;
    // The toggle, text and percent rows do not set this; their callers learn of a change from the
    // return value alone.
    s_changed = true;
    return true;
}

bool toggleRow(const char* label, bool& value, const char* help)
{
    const bool focused = rowBegin(label, help);
    ImGui::PushID(label);
    const Box box = boxItem("##onoff", kToggleBox * s_ui);
    ImGui::PopID();
    if (value) {
        ImGui::GetWindowDrawList()->AddRectFilledMultiColor(box.min, box.max, withAlpha(kAccent, 170),
                                                            withAlpha(kAccent, 120), withAlpha(kAccent, 90),
                                                            withAlpha(kAccent, 140));
        ImGui::GetWindowDrawList()->AddRect(box.min, box.max, focused ? kLit : kFocusBorder, kBoxRounding, 0, 1);
        centredText(box, kOnText, "ON");
    } else {
        drawBox(box, hoverFill(box), hoverBorder(box, focused));
        centredText(box, kDim, "OFF");
    }
    // A step in either direction flips the value, so left also turns an OFF row on. It is read
    // from stepFirst, not from the step that choiceRow and percentRow use. The box is already
    // drawn, so the new state shows in the next frame.
    if (!box.clicked && !(focused && (s_in.activate || s_in.stepFirst != 0)))
        return false;
    value = !value;
    return true;
}

bool folderRow(const char* label, const char* rightText, const char* help, ImU32 rightColour)
{
    const float s = s_ui;
    const ImVec2 start = ImGui::GetCursorPos();
    // An empty label is passed because rowBegin is wanted here for the index, the focus band and
    // the help. The cursor then goes back to the start so that the button covers the full width,
    // and the label is drawn by hand on top.
    const bool focused = rowBegin("", help);
    ImGui::SetCursorPos(start);
    ImGui::PushID(label);
    const Box box = boxItem("##folder", ImGui::GetContentRegionAvail().x);
    ImGui::PopID();

    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 rightSize = ImGui::CalcTextSize(rightText);
    // The 60 units are a 20-unit margin at each side and a 20-unit gap between the texts. At scale
    // 1, a box of 600 with a right text of 80 leaves 460 for the label.
    const std::string shown = fitText(label, box.max.x - box.min.x - rightSize.x - 60 * s);
    const float cy = box.centre().y;
    const float textHeight = ImGui::GetFontSize();
    dl->AddText(ImVec2(box.min.x + 20 * s, cy - textHeight / 2), focused ? kLit : kText, shown.c_str());
    dl->AddText(ImVec2(box.max.x - 20 * s - rightSize.x, cy - textHeight / 2), focused ? kLit : rightColour, rightText);
    return box.clicked || (focused && s_in.activate);
}

bool textRow(const char* label, std::string& value, bool secret, const char* help)
{
    const float s = s_ui;
    // Read before rowBegin, which advances s_row.
    const int index = s_row;
    const bool focused = rowBegin(label, help);
    ImGui::PushID(label);
    bool committed = false;
    if (s_textEditing && s_textRow == index && s_textSection == s_section) {
        ImGui::SetNextItemWidth(kValueBox * s);
        // Keyboard focus is requested on the first frame only; asking again each frame would keep
        // pulling it back to the field.
        if (s_textFrames == 0)
            ImGui::SetKeyboardFocusHere();
        ImGuiInputTextFlags flags = ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_AutoSelectAll;
        if (secret)
            flags |= ImGuiInputTextFlags_Password;
        const bool enter = ImGui::InputText("##text", s_textBuf, sizeof s_textBuf, flags);
        const bool active = ImGui::IsItemActive();
        if (enter || s_padPress[kNavActivate]) {
            // The copy has to come before closeTextField, which wipes the buffer.
            value = s_textBuf;
            closeTextField();
            committed = true;
        } else if (s_padPress[kNavBack] || ImGui::IsKeyPressed(ImGuiKey_Escape, false) ||
                   (s_textFrames >= 3 && !active)) {
            // Cancels and leaves value as it was. Losing activity, as by a click elsewhere,
            // cancels too, but only from the fourth frame on, because the requested keyboard focus
            // does not take effect at once.
            closeTextField();
        } else {
            ++s_textFrames;
        }
        ImGui::PopID();
        return committed;
    }

    const Box box = boxItem("##textbox", kValueBox * s);
    ImGui::PopID();
    drawBox(box, hoverFill(box), hoverBorder(box, focused));
    std::string shown;
    ImU32 colour = kDim;
    if (value.empty()) {
        shown = focused ? kTypeHint : "-";
    } else {
        shown = secret ? std::string(std::min(value.size(), kSecretShown), '*') : value;
        shown = shortenFront(shown, kValueBox * s - 28 * s, measure);
        colour = focused ? kLit : kText;
    }
    ImGui::GetWindowDrawList()->AddText(ImVec2(box.min.x + 14 * s, box.centre().y - ImGui::GetFontSize() / 2), colour,
                                        shown.c_str());
    // Only opens the editor; the input field replaces this box in the next frame, and nothing is
    // committed yet.
    if (box.clicked || (focused && s_in.activate))
        openTextField(index, value);
    return false;
}

bool percentRow(const char* label, int& value, const char* help, int min, int max, int step)
{
    const float s = s_ui;
    const bool focused = rowBegin(label, help);
    ImGui::PushID(label);
    const Box box = boxItem("##bar", kValueBox * s);
    ImGui::PopID();
    const float x0 = box.min.x + 14 * s;
    const float x1 = box.max.x - 14 * s;
    const float cy = box.centre().y;
    const bool dragging = box.active && ImGui::IsMouseDown(ImGuiMouseButton_Left);

    int v = value;
    if (dragging && max > min) {
        // Maps the pointer to the range and holds it at the ends. With a bar from 100 to 300 and a
        // range of 50 to 200, a pointer at 160 gives t = 0.3 and the value 95.
        const float t = std::clamp((ImGui::GetIO().MousePos.x - x0) / (x1 - x0), 0.0f, 1.0f);
        v = int(std::lround(double(min) + double(t) * double(max - min)));
    }
    // Steps land on multiples counted from min, not from zero. With min 50 and step 10, a value of
    // 73 goes right to 80 and left to 70, while 70 itself goes to 80 or 60. A step replaces a drag
    // made in the same frame.
    if (focused && step > 0 && s_in.step > 0)
        v = std::min(max, min + step * (int(std::floor(double(value - min) / step)) + 1));
    if (focused && step > 0 && s_in.step < 0)
        v = std::max(min, min + step * (int(std::ceil(double(value - min) / step)) - 1));

    // Everything drawn from here on uses v, so the knob and the number show a change in the frame
    // it happens.
    const bool lit = box.hovered || dragging;
    const ImU32 border = focused ? kFocusBorder : lit ? kBoxBorderHovered : kBoxBorder;
    drawBox(box, lit ? kBoxFillHovered : kBoxFill, border);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(ImVec2(x0, cy - 3 * s), ImVec2(x1, cy + 3 * s), kTrack, 3 * s);
    for (int k = 1; k <= 9; ++k) {
        const float x = x0 + float(k) * (x1 - x0) / 10;
        dl->AddLine(ImVec2(x, cy - 8.4f * s), ImVec2(x, cy + 8.4f * s), kTick, 1);
    }
    // A range of a single value would divide by zero, so the knob then rests at the left end.
    const float knob = max > min ? x0 + float(v - min) * (x1 - x0) / float(max - min) : x0;
    if (v > min)
        dl->AddRectFilledMultiColor(ImVec2(x0, cy - 3 * s), ImVec2(knob, cy + 3 * s), kFillLeft, kFillRight, kFillRight,
                                    kFillLeft);
    dl->AddCircleFilled(ImVec2(knob, cy), 9 * s, focused || dragging ? kLit : kText, 16);
    dl->AddCircle(ImVec2(knob, cy), 14.4f * s, withAlpha(kAccent, focused ? 160 : 60), 20, 1);

    ImGui::SameLine();
    ImGui::AlignTextToFramePadding();
    char text[16];
    std::snprintf(text, sizeof text, "%d%%", v);
    ImGui::PushStyleColor(ImGuiCol_Text, focused ? kLit : kText);
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
    if (v == value)
        return false;
    value = v;
    return true;
}

std::string fitText(std::string_view text, float maxWidth)
{
    return fitTextWith(text, maxWidth, measure);
}

// Draws around a given centre and takes no layout space, so the caller must leave room for it.
void keyCap(ImDrawList* dl, ImVec2 centre, const char* text, bool lit)
{
    const float s = s_ui;
    ImFont* font = s_font ? s_font : ImGui::GetFont();
    const float size = 17 * s;
    const float w = textWidth(font, size, text, 1 * s);
    // The cap is at least 40 units wide and grows with its text: at scale 1, a text 12 wide keeps
    // the 40, while one 30 wide gives 50.
    const ImVec2 half(std::max(20 * s, 10 * s + w / 2), 15 * s);
    const ImVec2 min(centre.x - half.x, centre.y - half.y);
    const ImVec2 max(centre.x + half.x, centre.y + half.y);
    dl->AddRectFilled(min, max, lit ? rgba(110, 220, 210, 200) : rgba(8, 24, 14, 220), 6 * s);
    dl->AddRect(min, max, lit ? rgba(150, 255, 180, 255) : rgba(150, 255, 180, 140), 6 * s, 0, 1.5f * s);
    drawText(dl, font, size, ImVec2(centre.x - w / 2, centre.y - 0.55f * size),
             lit ? rgba(0, 20, 12, 255) : rgba(150, 255, 180, 255), text, 1 * s);
}

}  // namespace rt::gfx
