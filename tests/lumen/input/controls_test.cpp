// The control registry: one id per name for the whole run, kinds that must
// agree, and the generation that moves with every new control.
#include "lumen/input/controls.h"

#include <gtest/gtest.h>

namespace lumen::binding {
namespace {

TEST(ControlRegistry, OneIdPerNameAndKind)
{
    const u64 before = control_generation();
    const u64 a = register_control({"test.registry.a", ControlKind::Digital, "first"});
    ASSERT_NE(a, 0u);
    EXPECT_EQ(control_generation(), before + 1);

    struct Case {
        const char* name;
        ControlDescriptor descriptor;
        u64 expected;
    };
    const Case kCases[] = {
        {"same name and kind", {"test.registry.a", ControlKind::Digital, "second"}, a},
        {"same name, other kind", {"test.registry.a", ControlKind::Analog, ""}, 0},
        {"empty name", {"", ControlKind::Digital, ""}, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(register_control(c.descriptor), c.expected);
        EXPECT_EQ(control_generation(), before + 1);
    }
    // The first registration's descriptor stands, label included.
    const ControlDescriptor* descriptor = describe_control(a);
    ASSERT_NE(descriptor, nullptr);
    EXPECT_EQ(descriptor->name, "test.registry.a");
    EXPECT_EQ(descriptor->kind, ControlKind::Digital);
    EXPECT_EQ(descriptor->label, "first");

    const u64 b = register_control({"test.registry.b", ControlKind::Analog, ""});
    EXPECT_EQ(b, a + 1);
    EXPECT_EQ(control_generation(), before + 2);
    EXPECT_EQ(find_control("test.registry.b"), b);
    // A descriptor stays where it is while others are added.
    for (int i = 0; i < 100; ++i)
        register_control({"test.registry.filler" + std::to_string(i), ControlKind::Digital, ""});
    EXPECT_EQ(describe_control(a), descriptor);
}

TEST(ControlRegistry, UnknownIdsAndNames)
{
    EXPECT_EQ(describe_control(0), nullptr);
    EXPECT_EQ(describe_control(control_generation() + 1), nullptr);
    EXPECT_NE(describe_control(register_control({"test.registry.last", ControlKind::Digital, ""})), nullptr);
    EXPECT_EQ(find_control("test.registry.never"), 0u);
    EXPECT_EQ(find_control(""), 0u);
}

}  // namespace
}  // namespace lumen::binding
