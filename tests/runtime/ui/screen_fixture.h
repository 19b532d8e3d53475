// The menu drawn by the renderer into a real window on the test's X server
// (Dawn on the CPU Vulkan driver), screenshotted and compared with the
// reference images in QX_SCREENS_DIR (QX_SCREENSHOT_UPDATE=1 writes them
// anew; a failing screenshot is kept in the test's temporary folder).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/runtime/ui/screenshot.h"

namespace rt::gfx::test {

inline constexpr const char* kScreenFont = "/usr/share/fonts/truetype/dejavu/DejaVuSansCondensed.ttf";
inline constexpr int kScreenWidth = 640;
inline constexpr int kScreenHeight = 480;  // the smallest window; s = 0.6, the smallest menu scale

class ScreenFixture : public testing::Test {
protected:
    // The renderer and its window for the suite, its files in a temporary
    // folder of that name; nothing when the X server did not start.
    static void openWindow(const char* folderName);
    static void closeWindow();

    void SetUp() override;
    void TearDown() override;

    // One frame drawn and handed to the window.
    static bool present(const std::function<void()>& draw);
    // The same frame drawn until the window shows it.
    Image shoot(const std::function<void()>& draw);
    static void expectLooksLike(const Image& image, const std::string& name);

    XReader m_reader;
    static inline std::string s_folder;
    static inline unsigned long s_window = 0;
};

}  // namespace rt::gfx::test
