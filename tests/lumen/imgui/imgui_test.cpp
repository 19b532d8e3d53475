// The ImGui integration without a device: the cursor flag it shares with
// other code, and frames with nothing to draw.
#include "lumen/imgui/imgui.h"

#include <gtest/gtest.h>

#include <string>

#include "lumen/config.h"

namespace lumen::imgui {
namespace {

// Creates a real ImGui context whose files lie in the test's temporary folder, then checks file
// names, cursor flag and drawing without a device. The config points into m_folder, so the string
// must last until TearDown restores the saved config. TearDown calls shutdown even where a test
// has already done so, which means shutdown must be repeatable.
class ImGuiContextTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_saved = g_config;
        m_folder = testing::TempDir();
        g_config.config_path = m_folder.c_str();
        g_config.cache_path = m_folder.c_str();
        create_context();
    }
    void TearDown() override
    {
        shutdown();
        g_config = m_saved;
    }

    LumenStartupConfig m_saved;
    std::string m_folder;
};

TEST_F(ImGuiContextTest, TheFilesAreInTheConfiguredFolders)
{
    EXPECT_EQ(std::string(ImGui::GetIO().IniFilename), m_folder + "/imgui.ini");
    EXPECT_EQ(std::string(ImGui::GetIO().LogFilename), m_folder + "/imgui.log");
    // Keeps the shutdown in TearDown from writing the settings file.
    ImGui::GetIO().IniFilename = nullptr;
}

TEST_F(ImGuiContextTest, OnlyTheCursorFlagSetHereIsCleared)
{
    ImGui::GetIO().IniFilename = nullptr;
    struct Case {
        const char* name;
        bool setBefore;  // by other code
        bool managed;
        bool setAfter;
    };
    // The rows build on each other. The first sets the flag itself, so the second may clear it; in
    // the fourth the flag was there before, so the fifth has to leave it.
    const Case kCases[] = {
        {"managed", false, true, true},
        {"released", true, false, false},  // set by the row above
        {"released again", false, false, false},
        {"someone else's, managed", true, true, true},
        {"someone else's, released", true, false, true},
    };
    ImGuiIO& io = ImGui::GetIO();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        if (c.setBefore)
            io.ConfigFlags |= ImGuiConfigFlags_NoMouseCursorChange;
        else
            io.ConfigFlags &= ~ImGuiConfigFlags_NoMouseCursorChange;
        set_cursor_managed(c.managed);
        EXPECT_EQ((io.ConfigFlags & ImGuiConfigFlags_NoMouseCursorChange) != 0, c.setAfter);
    }
}

TEST_F(ImGuiContextTest, NothingToDrawDrawsNothing)
{
    ImGui::GetIO().IniFilename = nullptr;
    // An empty handle that cannot record anything: render has to return before using it, both for
    // null data and for a frame without draw data.
    const wgpu::RenderPassEncoder noPass;
    render(noPass, nullptr);
    render(noPass, std::make_shared<FrameDrawData>());
    shutdown();
    EXPECT_FALSE(is_initialized());
    set_cursor_managed(true);  // without a context: nothing
    shutdown();
}

}  // namespace
}  // namespace lumen::imgui
