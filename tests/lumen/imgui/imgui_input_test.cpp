// ImGui's router layer: what it captures and consumes, the text it drops,
// and the text-input requests its IME wishes become.
#include "lumen/imgui/imgui_input.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <string>
#include <vector>

#include "lumen/config.h"
#include "lumen/imgui/imgui.h"
#include "lumen/input/router.h"
#include "lumen/input/sources.h"
#include "lumen/window.h"
#include "tests/lumen/input/recorder.h"

namespace lumen::imgui {
namespace {

using input::InputEvent;
using input::InputSource;
using Kind = InputSource::Kind;

// Calls ImGui's input layer directly with hand-built events and sets ImGui's wants by hand, so no
// frame has to run. The results are read from the layer's return value, from ImGui's internal
// event queue and, for text input, from the log of a recording backend. This window size is shared
// state too: the window call installed in SetUp returns it, so a test can change it between steps.
// The router, the log and the ImGui context are set up anew for each test.
LumenWindowSize s_windowSize{};

class ImGuiLayer : public testing::Test {
protected:
    void SetUp() override
    {
        m_saved = g_config;
        m_folder = testing::TempDir();
        // The config keeps pointers into m_folder, so the string must not change until TearDown
        // has put the saved config back.
        g_config.config_path = m_folder.c_str();
        g_config.cache_path = m_folder.c_str();
        input::detail::reset();
        input::test::log().clear();
        window::Calls calls;
        calls.get_window_size = [] { return s_windowSize; };
        window::install(calls);
        create_context();
        // Without a file name ImGui neither loads nor saves its settings, so no test sees the
        // window state of another.
        ImGui::GetIO().IniFilename = nullptr;
        initialize_input();
    }
    void TearDown() override
    {
        // The input side is shut down while the ImGui context it works with still exists.
        shutdown_input();
        ImGui::DestroyContext();
        // The router must let go of the backend here: in ImGuiIme it is a member of the fixture
        // and is destroyed right after TearDown.
        input::detail::set_text_input_backend(nullptr);
        input::detail::reset();
        window::install({});
        g_config = m_saved;
    }

    static InputEvent event_of(Kind kind, InputEvent::Data data)
    {
        InputEvent event;
        event.source.kind = kind;
        event.data = std::move(data);
        return event;
    }

    static int queued_text_events()
    {
        int count = 0;
        // Text waits in this internal queue until a new frame takes it out. No test here starts a
        // frame, so the count covers all text added since the queue was last cleared.
        for (const ImGuiInputEvent& event : ImGui::GetCurrentContext()->InputEventsQueue)
            count += event.Type == ImGuiInputEventType_Text;
        return count;
    }

    LumenStartupConfig m_saved;
    std::string m_folder;
};

TEST_F(ImGuiLayer, CapturesWhatImGuiWants)
{
    struct Case {
        const char* name;
        Kind kind;
        bool mouse, keyboard, text;
        bool captures;
    };
    // A mouse is captured by the mouse want alone, a keyboard by either the keyboard or the text
    // want. The other kinds are let through even with all three wants set.
    const Case kCases[] = {
        {"mouse wanted", Kind::Mouse, true, false, false, true},
        {"mouse not wanted", Kind::Mouse, false, true, true, false},
        {"keyboard wanted", Kind::Keyboard, false, true, false, true},
        {"text wanted", Kind::Keyboard, false, false, true, true},
        {"keyboard not wanted", Kind::Keyboard, true, false, false, false},
        {"gamepad", Kind::Gamepad, true, true, true, false},
        {"touch", Kind::Touch, true, true, true, false},
        {"sensors", Kind::DeviceSensors, true, true, true, false},
    };
    ImGuiIO& io = ImGui::GetIO();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        io.WantCaptureMouse = c.mouse;
        io.WantCaptureKeyboard = c.keyboard;
        io.WantTextInput = c.text;
        const InputSource source{1, c.kind, InputSource::Origin::Platform};
        EXPECT_EQ(input_layer_captures(source, nullptr), c.captures);
        // The same key payload is sent for each kind, even for a mouse, so the answer can depend
        // on the source's kind but not on the payload.
        const InputEvent key = event_of(c.kind, InputEvent::KeyChanged{4, 97, 0, true, false});
        EXPECT_EQ(input_layer_event(key, nullptr), c.captures);
    }
}

// Keyboard text is consumed even while ImGui wants nothing. A cancel releases what is held for its
// own kind of source and is then passed on, so that the layers below can release theirs.
TEST_F(ImGuiLayer, TextIsConsumedCancelsAreNot)
{
    ImGuiIO& io = ImGui::GetIO();
    io.WantCaptureKeyboard = false;
    io.WantTextInput = false;

    EXPECT_TRUE(input_layer_event(event_of(Kind::Keyboard, InputEvent::TextInput{"é"}), nullptr));
    ASSERT_EQ(queued_text_events(), 1);
    // The two UTF-8 bytes of the letter arrive as one character, which is why a single event was
    // queued.
    EXPECT_EQ(ImGui::GetCurrentContext()->InputEventsQueue.back().Text.Char, 0xE9u);
    EXPECT_TRUE(input_layer_event(event_of(Kind::Keyboard, InputEvent::TextEditing{"ka", 0, 2}), nullptr));
    // Text still being composed is consumed but not queued, so the count stays at 1.
    EXPECT_EQ(queued_text_events(), 1);
    // A gamepad's text (from a virtual keyboard, say) is never ImGui's.
    EXPECT_FALSE(input_layer_event(event_of(Kind::Gamepad, InputEvent::TextInput{"x"}), nullptr));
    EXPECT_EQ(queued_text_events(), 1);

    // Both are marked as held directly in the IO state, since a queued press would take effect
    // only in a new frame.
    io.MouseDown[0] = true;
    io.KeysData[ImGuiKey_A - ImGuiKey_NamedKey_BEGIN].Down = true;
    EXPECT_FALSE(input_layer_event(event_of(Kind::Mouse, InputEvent::Cancelled{}), nullptr));
    EXPECT_FALSE(io.MouseDown[0]);
    // The mouse's cancel must leave the keys down; the keyboard's cancel below releases them.
    EXPECT_TRUE(io.KeysData[ImGuiKey_A - ImGuiKey_NamedKey_BEGIN].Down);
    EXPECT_FALSE(input_layer_event(event_of(Kind::Keyboard, InputEvent::Cancelled{}), nullptr));
    EXPECT_FALSE(io.KeysData[ImGuiKey_A - ImGuiKey_NamedKey_BEGIN].Down);
}

TEST_F(ImGuiLayer, TextOfARequestNoLongerActiveIsDropped)
{
    using State = input::TextInputState;
    struct Case {
        const char* name;
        State state;
        int left;
    };
    // The two characters of "ab" survive while the request is active; in the other three states
    // both are dropped.
    const Case kCases[] = {
        {"active", State::Active, 2},
        {"failed", State::Failed, 0},
        {"inactive", State::Inactive, 0},
        {"ended", State::Ended, 0},
    };
    ImGuiIO& io = ImGui::GetIO();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Text kept by the row before would be counted again, and ImGui filters a key press that
        // equals the last one queued for that key.
        ImGui::GetCurrentContext()->InputEventsQueue.clear();
        io.AddKeyEvent(ImGuiKey_B, true);
        io.AddInputCharactersUTF8("ab");
        // Text has a second place to wait: characters that a frame has already taken from the
        // queue but no widget has read. Both places have to be emptied.
        io.InputQueueCharacters.push_back('z');
        const InputEvent changed = event_of(Kind::Keyboard, InputEvent::TextInputStateChanged{1, c.state});
        EXPECT_FALSE(input_layer_event(changed, nullptr));
        EXPECT_EQ(queued_text_events(), c.left);
        EXPECT_EQ(ImGui::GetCurrentContext()->InputEventsQueue.Size, c.left + 1);  // the key stays
        EXPECT_EQ(io.InputQueueCharacters.Size, c.left ? 1 : 0);
    }
}

// Adds a backend that logs the router's text-input calls, so the tests can compare whole sequences
// of them.
class ImGuiIme : public ImGuiLayer {
protected:
    void SetUp() override
    {
        // The base set-up resets the router, so the backend and the focus have to come after it.
        ImGuiLayer::SetUp();
        input::detail::set_text_input_backend(&m_backend);
        input::detail::focus_gained();
        input::test::log().clear();
    }

    // What ImGui reports for a text field at (x, y) in the main viewport.
    static void ime(ImGuiID widget, float x, float y, float lineHeight, bool visible = true)
    {
        ImGuiContext& context = *ImGui::GetCurrentContext();
        // The field is identified through the context, not through the data: changing the active
        // id from 11 to 12 is what makes it another field.
        context.ActiveId = widget;
        ImGuiPlatformImeData data;
        data.WantVisible = visible;
        data.WantTextInput = visible;
        data.InputPos = ImVec2(x, y);
        data.InputLineHeight = lineHeight;
        set_ime_data(&context, ImGui::GetMainViewport(), &data);
    }

    // The last matching line wins, so the log need not be cleared between calls. The result is
    // empty if no area was sent.
    static std::string last_area()
    {
        std::string area;
        for (const std::string& line : input::test::log()) {
            if (line.starts_with("backend area"))
                area = line;
        }
        return area;
    }

    input::test::RecordingBackend m_backend;
};

// The top of the area is the text position plus the line height, scaled from display to window
// size. With a window twice as large, 50 + 16 = 66 becomes 132 and the height 16 becomes 32, while
// the width stays 1. Without a display size the scale is 1, and the height is at least 1 even if
// the line rounds to 0.
TEST_F(ImGuiIme, TheAreaIsInWindowCoordinatesBelowTheLine)
{
    struct Case {
        const char* name;
        u32 windowWidth, windowHeight;
        float displayWidth, displayHeight;
        float x, y, lineHeight;
        const char* area;
    };
    const Case kCases[] = {
        {"same size", 1280, 720, 1280, 720, 100.4f, 50, 16, "backend area 100,66,1,16"},
        {"window twice as large", 2560, 1440, 1280, 720, 100.4f, 50, 16, "backend area 201,132,1,32"},
        {"halves round away from zero", 1280, 720, 1280, 720, 10.5f, 20.5f, 16, "backend area 11,37,1,16"},
        {"no display size", 640, 480, 0, 0, 100, 50, 16, "backend area 100,66,1,16"},
        {"a line that rounds to 0", 1280, 720, 1280, 720, 0, 0, 0.2f, "backend area 0,0,1,1"},
        {"a line that rounds to 1", 1280, 720, 1280, 720, 0, 0, 1.4f, "backend area 0,1,1,1"},
    };
    ImGuiIO& io = ImGui::GetIO();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        s_windowSize = {};
        s_windowSize.window_width = c.windowWidth;
        s_windowSize.window_height = c.windowHeight;
        io.DisplaySize = ImVec2(c.displayWidth, c.displayHeight);
        ime(11, c.x, c.y, c.lineHeight);
        EXPECT_EQ(last_area(), c.area);
        // Ends the request, which logs "backend area none". A next row that sent no area would
        // find that line and fail, instead of matching a leftover area.
        ime(0, 0, 0, 0, false);
    }
}

TEST_F(ImGuiIme, RequestsFollowTheActiveField)
{
    s_windowSize = {};
    s_windowSize.window_width = 1280;
    s_windowSize.window_height = 720;
    ImGui::GetIO().DisplaySize = ImVec2(1280, 720);
    using Log = std::vector<std::string>;

    ime(11, 10, 20, 16);
    EXPECT_EQ(input::test::log(), (Log{"backend start text", "backend area 10,36,1,16"}));

    input::test::log().clear();
    ime(11, 10, 20, 16);
    EXPECT_EQ(input::test::log(), Log{}) << "the same data again sends nothing";

    ime(11, 30, 20, 16);
    EXPECT_EQ(input::test::log(), Log{"backend area 30,36,1,16"}) << "the caret moved inside the field";

    // Another field: a new request owns text input and the old one ends.
    input::test::log().clear();
    ime(12, 30, 60, 16);
    // Text input stays on from one field to the next, so there is neither a stop nor a second
    // start.
    EXPECT_EQ(input::test::log(), (Log{"backend clear", "backend area 30,76,1,16"}));

    input::test::log().clear();
    ime(0, 0, 0, 0, false);
    // With no field left the backend is stopped and its area taken back.
    EXPECT_EQ(input::test::log(), (Log{"backend clear", "backend stop", "backend area none"}));
}

}  // namespace
}  // namespace lumen::imgui
