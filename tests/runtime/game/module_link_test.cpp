// The OSLink hook: its log lines, the guest's own link, and the handler told
// where the module landed.
#include <gtest/gtest.h>

#include "guest/functions.h"
#include "runtime/functable.h"
#include "runtime/game/module_link.h"
#include "tests/support/guest_fixture.h"

// The guest's OSLink, as this test program builds it: records its call and
// answers 1 (linked).
namespace {
int s_guestLinks = 0;
std::vector<std::pair<u32, u32>> s_told;
void told(u32 module, u32 bss) { s_told.emplace_back(module, bss); }
}  // namespace

void rt::f_8002148C_orig(rt::Ctx& ctx)
{
    ++s_guestLinks;
    ctx.gpr[3] = 1;
}

TEST(OSLink, LogsWhereTheModuleLandedAndLetsTheGuestLinkIt)
{
    struct Case {
        const char* name;
        u32 module;
        bool dispatched;
        const char* extra;  // the second line, or null
    };
    const Case kCases[] = {
        {"where the build expects it", 0x7F008000, false, nullptr},
        {"anywhere else", 0x80400000, true, "module 1 at 80400000 is not recompiled: it runs in the interpreter"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        GuestFixture fx;
        fx.backWindow(0x7F008000, 0x1000);
        fx.w32(c.module, 1);           // module id
        fx.w32(c.module + 0x20, 0x80); // bss size
        s_guestLinks = 0;
        s_told.clear();
        rt::setModuleLinkedHandler(told);
        testing::internal::CaptureStderr();
        if (c.dispatched) {
            fx.ctx.gpr[3] = c.module;
            fx.ctx.gpr[4] = 0x8054A180;
            rt::dispatch(fx.ctx, 0x8002148C);
        } else {
            fx.call(rt::f_8002148C, {c.module, 0x8054A180});
        }
        const std::string log = testing::internal::GetCapturedStderr();
        rt::setModuleLinkedHandler(nullptr);

        char first[96];
        std::snprintf(first, sizeof first, "OSLink: module 1 at %08X, bss 8054A180 (128 bytes)", c.module);
        EXPECT_NE(log.find(first), std::string::npos) << log;
        EXPECT_EQ(log.find("is not recompiled") != std::string::npos, c.extra != nullptr) << log;
        if (c.extra) {
            EXPECT_NE(log.find(c.extra), std::string::npos) << log;
        }
        EXPECT_EQ(s_guestLinks, 1);
        EXPECT_EQ(fx.ctx.gpr[3], 1u) << "the guest's result";
        EXPECT_EQ(s_told, (std::vector<std::pair<u32, u32>>{{c.module, 0x8054A180}}));
    }
}
