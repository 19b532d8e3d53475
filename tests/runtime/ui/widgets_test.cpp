// The row widgets inside the open menu, driven as a user drives them: the
// mouse moves and clicks, keys are pressed and held, text is typed; what
// they did shows in their values and in what they drew.
#include "runtime/ui/widgets.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cstring>
#include <string>

#include "runtime/ui/look.h"
#include "runtime/ui/menu_core.h"
#include "runtime/ui/menu_state.h"
#include "runtime/ui/overlays.h"
#include "tests/runtime/ui/menu_fixture.h"

namespace rt::gfx {
namespace {

// The band is a gradient with one colour at its left corners and a fainter one at its right, so a
// test can find each side by itself through the vertex colour.
constexpr ImU32 kBandLeft = rgba(70, 200, 125, 50);
constexpr ImU32 kBandRight = rgba(70, 200, 125, 4);
constexpr ImU32 kArrowStopped = rgba(112, 146, 124, 70);
constexpr ImU32 kFocusBorder = rgba(110, 220, 210, 220);
constexpr ImU32 kHeadingRule = rgba(150, 255, 180, 70);

// Where a row was drawn: its cursor at the start, its value box, and the
// page's draw list.
struct RowPlace {
    // Screen position before the row is submitted, so its y is the row's top edge.
    ImVec2 start;
    float rowRight;  // the content region's right edge
    // Worked out by row() from the value column, not reported by the widget; a test that compares
    // them with drawn vertices also checks the column.
    ImVec2 boxMin, boxMax;
    ImVec2 centre() const { return ImVec2((boxMin.x + boxMax.x) / 2, (boxMin.y + boxMax.y) / 2); }
};

// The page's text size and frame height: the 34 px font drawn at 23 s,
// with a frame padding of 7 s.
float pageTextWidth(const std::string& text)
{
    // FLT_MAX sets no width limit and 0 turns wrapping off, so the text is measured as one line.
    return s_font->CalcTextSizeA(23 * s_ui, FLT_MAX, 0, text.c_str()).x;
}

float pageFrameHeight()
{
    // One padding above the text and one below: at a scale of 2 this is 46 + 28 = 74 pixels.
    return 23 * s_ui + 14 * s_ui;
}

// A test sets s_page, runs pageFrame() and then reads s_rows and s_list. The page lambdas capture
// nothing, so whatever they share with the test body is static: the two members here and the
// static locals of the tests. Those locals keep their values between runs of a test, which is why
// the tests set them again before use.
class Widgets : public test::MenuFixture {
protected:
    void SetUp() override
    {
        MenuFixture::SetUp();
        setOpen(true);
        // Static members outlive a test; without this the next one would start with the places of
        // the last one's rows and a pointer to its draw list.
        s_rows.clear();
        s_list = nullptr;
    }

    // Calls the row; notes its place (the value box at the value column).
    template <typename F>
    static void row(F&& call)
    {
        RowPlace place;
        place.start = ImGui::GetCursorScreenPos();
        // Read before the call, while the cursor is still at the row's start, so that start plus
        // the remaining width gives the right edge.
        place.rowRight = place.start.x + ImGui::GetContentRegionAvail().x;
        call();
        // s_valueX counts from the window's left edge; taking off the horizontal scroll turns it
        // into a screen position.
        const float x = ImGui::GetWindowPos().x + s_valueX - ImGui::GetScrollX();
        place.boxMin = ImVec2(x, place.start.y);
        // The frame height is asked for inside the page, where the page's own font and padding are
        // in force.
        place.boxMax = ImVec2(x + 380 * s_ui, place.start.y + ImGui::GetFrameHeight());
        // Kept in drawing order, so after pageFrame() s_rows[1] is the second row() call of the
        // page.
        s_rows.push_back(place);
        // ImGui refills this list when the window is drawn again, so its vertices show the latest
        // frame only; a test has to look before it runs another one.
        s_list = ImGui::GetWindowDrawList();
    }

    // A page frame: the rows as the page draws them this time.
    void pageFrame()
    {
        // A bare menuFrame() appends instead: on a page of two rows, s_rows[2] would be the first
        // row of the second frame. The lower indices can still be used then, but hold the places
        // from the earlier frame.
        s_rows.clear();
        menuFrame();
    }

    // Those inside the row's value box.
    static test::Bounds verticesIn(ImU32 colour, const RowPlace& place, const ImDrawList* list)
    {
        test::Bounds b;
        for (const ImDrawVert& v : list->VtxBuffer) {
            // The colour must match exactly, alpha included, and vertices on the edge of the box
            // count as inside.
            if (v.col != colour || v.pos.x < place.boxMin.x || v.pos.x > place.boxMax.x || v.pos.y < place.boxMin.y ||
                v.pos.y > place.boxMax.y)
                continue;
            // The first match sets all four edges, so the bounds enclose only vertices that were
            // found. With no match the count stays 0 and the edges mean nothing.
            if (b.count++ == 0) {
                b.x0 = b.x1 = v.pos.x;
                b.y0 = b.y1 = v.pos.y;
            }
            b.x0 = std::min(b.x0, v.pos.x);
            b.x1 = std::max(b.x1, v.pos.x);
            b.y0 = std::min(b.y0, v.pos.y);
            b.y1 = std::max(b.y1, v.pos.y);
        }
        return b;
    }

    static inline std::vector<RowPlace> s_rows;
    static inline const ImDrawList* s_list = nullptr;
};

TEST_F(Widgets, TheFocusedRowHasTheBandTheBarAndTheHelp)
{
    s_page = [](settings::Settings&) {
        for (const char* label : {"One", "Two", "Three"})
            row([&] { buttonRow(label, "GO", label, kText); });
    };
    pageFrame();
    // Rows count from 0, so this focuses "Two".
    s_rowSel[kGame] = 1;
    pageFrame();
    // The band reaches this far above and below its row, so it covers the row's frame height plus
    // one whole item spacing of 10 s.
    const float half = 5 * s_ui;  // half the page's item spacing
    // Only the two left corners carry this colour: their x is the band's left edge, and their y
    // values are its top and bottom.
    const test::Bounds band = verticesOf(kBandLeft, s_list);
    ASSERT_EQ(band.count, 2) << "one band, its left corners";
    EXPECT_FLOAT_EQ(band.y0, s_rows[1].start.y - half);
    EXPECT_FLOAT_EQ(band.y1, s_rows[1].start.y + pageFrameHeight() + half);
    EXPECT_FLOAT_EQ(band.x0, s_rows[1].start.x);
    EXPECT_GT(verticesOf(kBandRight, s_list).x1, s_rows[1].boxMax.x) << "the band spans the content width";
    const test::Bounds bar = verticesOf(kAccent, s_list);
    EXPECT_FLOAT_EQ(bar.width(), 4 * s_ui);
    EXPECT_FLOAT_EQ(bar.y0, band.y0);
    ASSERT_NE(s_help, nullptr);
    EXPECT_STREQ(s_help, "Two");
}

TEST_F(Widgets, TheMouseFocusesARowOnlyWhenItMoves)
{
    s_page = [](settings::Settings&) {
        for (const char* label : {"One", "Two", "Three"})
            row([&] { buttonRow(label, "GO", nullptr, kText); });
    };
    pageFrame();
    // ImGui reports no mouse movement in the frame where the pointer first gets a real position,
    // so the row under it must not take the focus yet.
    mouseTo(s_rows[2].start.x + 40, s_rows[2].start.y + 10);
    pageFrame();
    EXPECT_EQ(s_rowSel[kGame], 0) << "the pointer came in from outside the window: no movement yet";
    // One pixel is enough to count as movement.
    mouseTo(s_rows[2].start.x + 41, s_rows[2].start.y + 10);
    pageFrame();
    EXPECT_EQ(s_rowSel[kGame], 2);
    EXPECT_EQ(s_help, nullptr) << "a row without help";
    // The pointer still rests on the third row. If hovering alone gave focus, the selection would
    // spring back from 1 to 2 in the next frame.
    tap(ImGuiKey_UpArrow);
    pageFrame();
    EXPECT_EQ(s_rowSel[kGame], 1) << "the mouse stayed where it was";
}

TEST_F(Widgets, ButtonsActOnAClickOrTheActivatePressWhenFocused)
{
    static int s_pressed[2];
    s_pressed[0] = s_pressed[1] = 0;
    s_page = [](settings::Settings&) {
        // The returned presses are added up rather than kept as a flag, so a press that is
        // reported in two frames shows as 2.
        row([] { s_pressed[0] += buttonRow("Start game", "START", nullptr, kText); });
        row([] { s_pressed[1] += buttonRow("Quit", "QUIT", nullptr, kText); });
    };
    pageFrame();
    click(s_rows[1].centre().x, s_rows[1].centre().y);
    EXPECT_EQ(s_pressed[1], 1) << "a click on an unfocused row";
    // The keys act on the focused row, so the focus is put on the first one; the last check then
    // shows that the second row took none of these presses.
    s_rowSel[kGame] = 0;
    tap(ImGuiKey_Enter);
    EXPECT_EQ(s_pressed[0], 1);
    tap(ImGuiKey_Space);
    EXPECT_EQ(s_pressed[0], 2);
    EXPECT_EQ(s_pressed[1], 1);
}

TEST_F(Widgets, ChoicesStepByHalvesAndKeysAndTheActivatePressWraps)
{
    static const char* const kNames[] = {"OFF", "2X", "4X", "8X"};
    static int s_index;
    s_index = 0;
    s_page = [](settings::Settings&) { row([] { choiceRow("Anisotropy", kNames, 4, s_index, nullptr); }); };
    pageFrame();
    EXPECT_GT(verticesOf(kArrowStopped, s_list).count, 0) << "no step left from the first";
    // A copy, because the frames that click() and tap() run append to s_rows, and a growing vector
    // may move its elements.
    const RowPlace place = s_rows[0];
    struct Step {
        const char* name;
        float x;      // 0 no click; else a fraction of the box
        ImGuiKey key; // ImGuiKey_None for none
        int index;
    };
    // Each step starts from the index that the one before it left, so the order matters. Clicks
    // and arrow keys stop at 0 and 3, while the activate press goes on from 3 to 0.
    const Step kSteps[] = {
        {"right half", 0.75f, ImGuiKey_None, 1},
        {"left half", 0.25f, ImGuiKey_None, 0},
        {"left at the first stops", 0.1f, ImGuiKey_None, 0},
        {"right key", 0, ImGuiKey_RightArrow, 1},
        {"right key", 0, ImGuiKey_RightArrow, 2},
        {"right key", 0, ImGuiKey_RightArrow, 3},
        {"right at the last stops", 0, ImGuiKey_RightArrow, 3},
        {"activate wraps", 0, ImGuiKey_Enter, 0},
        {"activate cycles", 0, ImGuiKey_Enter, 1},
    };
    for (const Step& s : kSteps) {
        SCOPED_TRACE(s.name);
        s_changed = false;
        // The fraction is taken from the box's left edge: 0.25 of its 380 s is 95 s, inside the
        // left half.
        if (s.x > 0)
            click(place.boxMin.x + s.x * (place.boxMax.x - place.boxMin.x), place.centre().y);
        else
            tap(s.key);
        EXPECT_EQ(s_index, s.index);
    }
    // Set from outside, so the next frame has to draw the right arrow as stopped from the value
    // alone, with no step taken.
    s_index = 3;
    pageFrame();
    EXPECT_GT(verticesOf(kArrowStopped, s_list).count, 0) << "no step right from the last";
}

TEST_F(Widgets, AChangedChoiceMarksTheSettingsChanged)
{
    static const char* const kNames[] = {"A", "B"};
    static int s_index;
    static bool s_changedSeen;
    s_index = 0;
    s_changedSeen = false;
    s_page = [](settings::Settings&) {
        row([] { choiceRow("Layout", kNames, 2, s_index, nullptr); });
        // Gathered while the page runs, so a change in any frame of a tap is kept even if the flag
        // is cleared again before the test looks.
        s_changedSeen |= s_changed;
    };
    pageFrame();
    // Drawing the row must not count as a change.
    EXPECT_FALSE(s_changedSeen);
    tap(ImGuiKey_RightArrow);
    EXPECT_TRUE(s_changedSeen);
}

TEST_F(Widgets, TogglesFlipOnceForAHeldStep)
{
    static bool s_value;
    s_value = false;
    s_page = [](settings::Settings&) { row([] { toggleRow("Show FPS", s_value, nullptr); }); };
    pageFrame();
    click(s_rows[0].boxMin.x + 20, s_rows[0].centre().y);
    EXPECT_TRUE(s_value);
    tap(ImGuiKey_Enter);
    EXPECT_FALSE(s_value);
    // The value is false here. Were each key repeat to flip it, it would keep changing for as long
    // as the key is down.
    key(ImGuiKey_RightArrow, true);
    for (int i = 0; i < 60; ++i)  // a second: the key repeats
        menuFrame();
    key(ImGuiKey_RightArrow, false);
    menuFrame();
    EXPECT_TRUE(s_value) << "flipped once";
    // Either arrow flips the value, whatever it is: right has just turned it on, and left turns it
    // off.
    tap(ImGuiKey_LeftArrow);
    EXPECT_FALSE(s_value);
    pageFrame();
    EXPECT_EQ(verticesOf(rgba(110, 220, 210, 170), s_list).count, 0) << "no ON fill while OFF";
    s_value = true;
    pageFrame();
    // The fill's corners differ in alpha. The one with 170 is its upper left, and the leftmost
    // vertex with 120 lies at the right edge, so the distance between them is the width.
    const test::Bounds on = verticesOf(withAlpha(kAccent, 170), s_list);
    ASSERT_EQ(on.count, 1) << "the ON fill's upper-left corner";
    EXPECT_FLOAT_EQ(on.x0, s_rows[0].boxMin.x);
    EXPECT_FLOAT_EQ(verticesOf(withAlpha(kAccent, 120), s_list).x0 - on.x0, 150 * s_ui) << "150 wide";
}

TEST_F(Widgets, PercentagesStepToMultiplesAndFollowTheDrag)
{
    static int s_value;
    s_page = [](settings::Settings&) { row([] { percentRow("Volume", s_value, nullptr, 0, 100, 5); }); };
    struct Case {
        const char* name;
        int before;
        ImGuiKey key;
        int after;
    };
    // A step goes to the next multiple of 5 in its direction instead of adding 5: 37 becomes 40 or
    // 35, while 40, a multiple already, becomes 45 or 35. The result stays within 0 to 100, so 98
    // ends at 100.
    const Case kCases[] = {
        {"37 right", 37, ImGuiKey_RightArrow, 40},
        {"37 left", 37, ImGuiKey_LeftArrow, 35},
        {"40 left", 40, ImGuiKey_LeftArrow, 35},
        {"40 right", 40, ImGuiKey_RightArrow, 45},
        {"at the top", 100, ImGuiKey_RightArrow, 100},
        {"at the bottom", 0, ImGuiKey_LeftArrow, 0},
        {"98 right stops at the top", 98, ImGuiKey_RightArrow, 100},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        s_value = c.before;
        tap(c.key);
        EXPECT_EQ(s_value, c.after);
    }

    s_value = 0;
    key(ImGuiKey_RightArrow, true);
    for (int i = 0; i < 60; ++i)
        menuFrame();
    key(ImGuiKey_RightArrow, false);
    menuFrame();
    // From 0 it takes three steps of 5 to pass 10, so the first press alone is not enough.
    EXPECT_GT(s_value, 10) << "a held step keeps stepping";

    pageFrame();
    const RowPlace place = s_rows[0];
    // The track is inset by 14 s at both ends of the box, which leaves 352 s of its 380. The value
    // is the pointer's share of the track: halfway gives 50, and 0.333 gives 33.
    const float x0 = place.boxMin.x + 14 * s_ui;
    const float x1 = place.boxMax.x - 14 * s_ui;
    mouseTo(x0 + 0.5f * (x1 - x0), place.centre().y);
    mouseButton(true);
    menuFrame();
    menuFrame();
    EXPECT_EQ(s_value, 50);
    mouseTo(x0 + 0.333f * (x1 - x0), place.centre().y);
    menuFrame();
    EXPECT_EQ(s_value, 33) << "dragged values are not snapped";
    // Beyond the end of the track and outside the box: the drag goes on while the button is held,
    // and the value stops at 100.
    mouseTo(x1 + 200, place.centre().y);
    menuFrame();
    EXPECT_EQ(s_value, 100);
    mouseButton(false);
    menuFrame();
}

TEST_F(Widgets, FolderRowsSpanTheRowWithTheirTextAtTheRight)
{
    static int s_opened;
    s_opened = 0;
    s_page = [](settings::Settings&) {
        row([] { s_opened += folderRow("Quellbrook textures", "12 FILES", nullptr, kDim); });
    };
    pageFrame();
    click(s_rows[0].start.x + 30, s_rows[0].start.y + 10);
    EXPECT_EQ(s_opened, 1) << "left of the value column";
    tap(ImGuiKey_Enter);
    EXPECT_EQ(s_opened, 2);
    // The page has one row, so index 5 leaves it without the focus.
    s_rowSel[kGame] = 5;  // unfocused: the right text in its own colour
    pageFrame();
    const test::Bounds right = verticesOf(kDim, s_list);
    ASSERT_GT(right.count, 0);
    EXPECT_NEAR(right.x1, s_rows[0].rowRight - 20 * s_ui, 2) << "ends 20 s before the right edge";
    EXPECT_GT(right.x0, s_rows[0].boxMax.x) << "right of the value column";
}

TEST_F(Widgets, TextRowsOpenCommitAndCancelWithTheirBufferCleared)
{
    static std::string s_value;
    static bool s_committed;
    s_value = "old";
    s_committed = false;
    s_page = [](settings::Settings&) {
        row([] { s_committed |= textRow("User", s_value, false, nullptr); });
        row([] { buttonRow("Other", "GO", nullptr, kText); });
    };
    // Looks at every byte, since a buffer with only its first byte cleared would compare as an
    // empty string while the typed text is still behind it.
    const auto bufferClear = [] {
        for (char c : s_textBuf)
            if (c)
                return false;
        return true;
    };
    pageFrame();
    tap(ImGuiKey_Enter);
    ASSERT_TRUE(s_textEditing);
    EXPECT_STREQ(s_textBuf, "old");
    // Frames for the field to take the keyboard before anything is typed into it.
    menuFrame();
    menuFrame();
    // Selects the old text, so that the typed characters replace it; otherwise the result would
    // hold "old" as well.
    key(ImGuiMod_Ctrl, true);
    key(ImGuiKey_A, true);
    menuFrame();
    // Released before typing, because an ImGui text field ignores characters while Ctrl is held.
    key(ImGuiKey_A, false);
    key(ImGuiMod_Ctrl, false);
    ImGui::GetIO().AddInputCharactersUTF8("new name");
    menuFrame();
    EXPECT_TRUE(s_textEditing);
    mouseTo(s_rows[1].start.x + 30, s_rows[1].start.y + 10);
    menuFrame();
    EXPECT_TRUE(s_textEditing) << "focus moved by the mouse keeps the field";
    // The pointer has moved to the other row, yet Enter still commits the open field.
    tap(ImGuiKey_Enter);
    EXPECT_FALSE(s_textEditing);
    EXPECT_TRUE(s_committed);
    EXPECT_EQ(s_value, "new name");
    EXPECT_TRUE(bufferClear());

    s_committed = false;
    s_rowSel[kGame] = 0;
    // ImGui's value for "no mouse": the pointer rested on the second row, and the focus has to
    // stay on the first for Enter to open it.
    mouseTo(-FLT_MAX, -FLT_MAX);
    tap(ImGuiKey_Enter);
    ASSERT_TRUE(s_textEditing);
    menuFrame();
    ImGui::GetIO().AddInputCharactersUTF8("xyz");
    menuFrame();
    tap(ImGuiKey_Escape);
    EXPECT_FALSE(s_textEditing);
    EXPECT_FALSE(s_committed);
    EXPECT_EQ(s_value, "new name") << "cancelled";
    EXPECT_TRUE(bufferClear());
}

TEST_F(Widgets, ALongTextValueIsCutToTheBufferAtACharacterBoundary)
{
    static std::string s_value;
    s_page = [](settings::Settings&) { row([] { textRow("Path", s_value, false, nullptr); }); };
    struct Case {
        const char* name;
        std::string value;
        size_t kept;
    };
    // At most 255 bytes are kept. In the second case the first "ä" takes bytes 254 and 255,
    // counted from 0, so only half of it would fit; the cut goes back to 254 and leaves no broken
    // UTF-8 sequence.
    const Case kCases[] = {
        {"300 bytes", std::string(300, 'a'), 255},
        {"a two-byte character across the end", std::string(254, 'a') + "ää", 254},
        {"fits", "short", 5},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        s_value = c.value;
        // Keeps a field that an earlier case left open from carrying over into this one.
        s_textEditing = false;
        pageFrame();
        tap(ImGuiKey_Enter);
        ASSERT_TRUE(s_textEditing);
        EXPECT_EQ(std::strlen(s_textBuf), c.kept);
        EXPECT_EQ(std::string(s_textBuf), c.value.substr(0, c.kept));
        menuFrame();  // the field takes the keyboard
        tap(ImGuiKey_Enter);
        // Opening and committing without typing is enough to shorten the stored value: 300 bytes
        // become 255.
        EXPECT_EQ(s_value, c.value.substr(0, c.kept)) << "committing writes the cut text back";
    }
}

TEST_F(Widgets, TextBoxesShowAHintADashOrTheValue)
{
    static std::string s_empty;
    static std::string s_secret;
    s_empty.clear();
    // Longer than the 24 asterisks that are drawn, so the picture does not give away the real
    // length.
    s_secret = std::string(30, 'p');
    s_page = [](settings::Settings&) {
        row([] { textRow("User", s_empty, false, nullptr); });
        row([] { textRow("Password", s_secret, true, nullptr); });
    };
    pageFrame();
    const float hint = pageTextWidth("PRESS A / ENTER TO TYPE");
    // Limited to the value box, because rows use the same text colours outside it too. The widths
    // get a few pixels of tolerance: the measured width sums the glyph advances, while the
    // vertices enclose only the drawn glyphs.
    const test::Bounds focusedEmpty = verticesIn(kDim, s_rows[0], s_list);
    EXPECT_NEAR(focusedEmpty.width(), hint, 3) << "the hint while focused";
    EXPECT_NEAR(focusedEmpty.x0, s_rows[0].boxMin.x + 14 * s_ui, 2);
    const test::Bounds stars = verticesIn(kText, s_rows[1], s_list);
    EXPECT_NEAR(stars.width(), pageTextWidth(std::string(24, '*')), 3) << "24 asterisks for 30 bytes";
    EXPECT_NEAR(stars.x0, s_rows[1].boxMin.x + 14 * s_ui, 2);

    // Moves the focus to the password row, so the empty row changes from the hint to the dash.
    s_rowSel[kGame] = 1;
    pageFrame();
    const test::Bounds dash = verticesIn(kDim, s_rows[0], s_list);
    EXPECT_NEAR(dash.width(), pageTextWidth("-"), 3) << "a dash while not focused";
}

TEST_F(Widgets, HeadingsAndKeyCapsKeepTheirSizes)
{
    static ImVec2 s_at;
    s_page = [](settings::Settings&) {
        s_at = ImGui::GetCursorScreenPos();
        heading("PICTURE");
        // The heading is not drawn through row(), so the page has to note its draw list itself.
        s_list = ImGui::GetWindowDrawList();
        keyCap(ImGui::GetWindowDrawList(), ImVec2(800, 700), "Q", false);
        keyCap(ImGui::GetWindowDrawList(), ImVec2(900, 700), "L1 / R1 TABS", true);
    };
    pageFrame();
    const float s = s_ui;
    // The heading's text is 21 s high and starts 4 s below the cursor; the bar and the rule are
    // placed as fractions of that height. At a scale of 1 the bar runs from 3.78 to 19.32 below y.
    const float h = 21 * s;
    const float y = s_at.y + 4 * s;
    const test::Bounds bar = verticesOf(kAlarm, s_list);
    EXPECT_FLOAT_EQ(bar.x0, s_at.x);
    EXPECT_FLOAT_EQ(bar.x1, s_at.x + 8 * s);
    EXPECT_FLOAT_EQ(bar.y0, y + 0.18f * h);
    EXPECT_FLOAT_EQ(bar.y1, y + 0.92f * h);
    const test::Bounds rule = verticesOf(kHeadingRule, s_list);
    // The rule starts after the 16 s before the text, the text itself with 3 s between letters,
    // and a gap of 12 s.
    EXPECT_NEAR(rule.x0, s_at.x + 16 * s + textWidth(s_font, h, "PICTURE", 3 * s) + 12 * s, 1);
    EXPECT_NEAR((rule.y0 + rule.y1) / 2, y + 0.55f * h, 0.51) << "ImGui draws lines on pixel centres";

    // Unlit: the short cap keeps its 40 s minimum width, 30 s high (the
    // rounded fill's inner vertices lie half a pixel inside its edges).
    const test::Bounds small = verticesOf(rgba(8, 24, 14, 220), s_list);
    EXPECT_NEAR(small.width(), 40 * s, 1.01);
    EXPECT_NEAR(small.height(), 30 * s, 1.01);
    EXPECT_NEAR((small.x0 + small.x1) / 2, 800, 0.01);
    const test::Bounds wide = verticesOf(rgba(110, 220, 210, 200), s_list);
    // A cap wider than the minimum is its text, here with 1 s between letters, plus 20 s in all
    // for the sides.
    const float w = textWidth(s_font, 17 * s, "L1 / R1 TABS", 1 * s);
    EXPECT_NEAR(wide.width(), 20 * s + w, 1.01);
    EXPECT_GT(verticesOf(rgba(0, 20, 12, 255), s_list).count, 0) << "lit letters";
}

TEST_F(Widgets, LongLabelsStopBeforeTheValueColumn)
{
    s_page = [](settings::Settings&) {
        row([] {
            // The value is drawn in kDim, so that the vertices found in kText belong to the label
            // and not to the value.
            buttonRow("A label far too long to fit before the value column of this page, really", "GO", nullptr,
                      kDim);
        });
    };
    s_rowSel[kGame] = 3;
    pageFrame();
    const test::Bounds label = verticesOf(kText, s_list);
    ASSERT_GT(label.count, 0);
    // The label has to end 14 s before the value box, with a pixel allowed for glyph edges. The
    // next check sets a lower limit, 40 s further left, so that cutting far too much fails as
    // well.
    EXPECT_LE(label.x1, s_rows[0].boxMin.x - 14 * s_ui + 1);
    EXPECT_GT(label.x1, s_rows[0].boxMin.x - 14 * s_ui - 40 * s_ui) << "shortened, not dropped";
    // A text that fits comes back unchanged, without a mark of shortening.
    EXPECT_EQ(fitText("A label far too long", 1e6f), "A label far too long");
    EXPECT_LE(ImGui::CalcTextSize(fitText("A label far too long", 100).c_str()).x, 100);
}

}  // namespace
}  // namespace rt::gfx
