// The launcher's pages on the menu's test context, in a folder of their
// own (HOME there too, so no search reaches the user's files), with disc
// images of our own built in it.
#pragma once

#include <string>

#include "runtime/types.h"
#include "tests/disc/fixtures/disc_builder.h"
#include "tests/runtime/ui/menu_fixture.h"

namespace rt::gfx::test {

// The disc choice and the browser back at their start values.
void resetDiscChoice();

class LauncherFixture : public MenuFixture {
protected:
    void SetUp() override;
    void TearDown() override;

    // A disc image at name inside the test's folder (sub-folders made).
    std::string disc(const std::string& name, const char* id = "GKVEQ9", u8 number = 0,
                     const char* title = "Vantorr: The Quellbrook");
    std::string folder(const std::string& name);

    // One menu frame on the live settings record, as the program draws it.
    void liveFrame();
    // A frame with the key down, then one with it up.
    void press(ImGuiKey key);
    // Focuses row `row` of the current page and presses Enter on it.
    void activate(int row);
    // One launcher frame; its result.
    bool launcherStep();
    // The rows the current page drew in the last frame.
    int rows() const;

    fixtures::TempDir m_dir;

private:
    char* m_oldCwd = nullptr;
};

}  // namespace rt::gfx::test
