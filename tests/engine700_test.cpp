// The element engine and mouse dispatch on a version-700 gauge (a small module built for these
// tests): what each kind of element shows, which record its callback gets, integer tokens, the
// header's mouse list, and mouse functions run with the point and the action's flags.
#include "host/module.hpp"
#include "host/panel_system.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// Turns a pointer into the double a callback returns when it hands back its element's record
// address, so the shown value can be compared exactly.
double address(const void* p) {
    return static_cast<double>(reinterpret_cast<std::uintptr_t>(p));
}

// Each test gets a fresh panel system with the module opened and attached and one gauge installed.
// TearDown kills that gauge only if install got far enough to set it.
class Engine700 : public testing::Test {
  protected:
    void SetUp() override {
        module = host::Module::open(ENGINE700, "no-bitmaps");
        ps.attach(*module);
        gauge = &ps.install(*module, "Engine700", 5);
    }
    void TearDown() override {
        if (gauge) ps.kill(*gauge);
    }
    host::PanelSystem ps;
    std::unique_ptr<host::Module> module;
    host::Gauge* gauge = nullptr;
};

TEST_F(Engine700, InstallMakesOnlyTheTreeCalls) {
    // The root's address, cut to 32 bits, is the first argument the call log records for
    // InstallElementTree; the 5 given to install is the second.
    const std::uint32_t r =
        static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(gauge->root()));
    ASSERT_EQ(ps.calls().size(), 2u);
    EXPECT_EQ(ps.calls()[0].name, "InstallElementTree");
    EXPECT_EQ(ps.calls()[0].args, (std::vector<std::uint32_t>{r, 5}));
    EXPECT_EQ(ps.calls()[1].name, "InitialiseElementTree");
    EXPECT_EQ(gauge->mouse_list(), gauge->header()->mouse_list);
    EXPECT_TRUE(gauge->armed());
}

TEST_F(Engine700, ElementsShowWhatTheirKindAndCallbackGive) {
    const auto& els = gauge->elements();
    ASSERT_EQ(els.size(), 6u);
    // These are tree order: index 5 is the only depth-2 element, a slider under the icon at index
    // 4.
    const int depths[] = {0, 1, 1, 1, 1, 2};
    const std::uint32_t kinds[] = {panel::kStaticImage, panel::kIcon, panel::kIcon,
                                   panel::kSlider,      panel::kIcon, panel::kSlider};
    for (std::size_t i = 0; i < els.size(); ++i) {
        EXPECT_EQ(els[i].depth, depths[i]) << i;
        EXPECT_EQ(els[i].kind, kinds[i]) << i;
    }
    EXPECT_EQ(els[5].parent, 4);

    // The integer token is set to 3.7 but reaches the icon as 3, as its shown value and int_value
    // below check.
    ps.set(307, 3.7); // integer token
    ps.set(500, 10);
    ps.set(501, 4);
    ps.set(502, 9);
    ps.update(*gauge);
    // The root static image takes no value, so the loop below starts at index 1. expected[0] only
    // keeps its indices aligned with els.
    EXPECT_FALSE(els[0].has_value);
    struct Expect {
        const char* what;
        double shown;
    };
    const Expect expected[] = {
        {"root", 0},
        {"icon with token 0: its callback alone decides", 1},
        {"icon on an integer token, no callback", 3},
        {"slider without callback: its variable", 10},
        {"icon callback gets the element", address(els[4].record)},
        {"slider callback gets the element", address(els[5].record)},
    };
    for (std::size_t i = 1; i < els.size(); ++i) {
        EXPECT_TRUE(els[i].has_value) << expected[i].what;
        EXPECT_EQ(els[i].shown, expected[i].shown) << expected[i].what;
    }
    // The variables were refreshed: the slider's at offset 116, the integer token as an integer.
    EXPECT_EQ(els[5].variable->value, 4);
    EXPECT_EQ(els[2].variable->int_value, 3u);
    EXPECT_EQ(gauge->updates(), 1);
}

TEST_F(Engine700, MouseFunctionsGetPointAndAnswerTheirOwnAction) {
    std::vector<host::KeyEvent> heard;
    ps.set_key_listener([&](const host::KeyEvent& e) { heard.push_back(e); });

    // Both (15, 25) and (45, 45) get help id 0xab04, but only the first hits a child. A point
    // farther out, (80, 80), gets a different help id.
    host::MouseHit h = ps.hit(*gauge, 15, 25);
    ASSERT_NE(h.child, nullptr);
    EXPECT_EQ(h.cursor, 5);
    EXPECT_EQ(h.help_id, 0xab04u);
    EXPECT_EQ(ps.hit(*gauge, 45, 45).child, nullptr);
    EXPECT_EQ(ps.hit(*gauge, 45, 45).help_id, 0xab04u);
    EXPECT_EQ(ps.hit(*gauge, 80, 80).help_id, 0xa00fu);

    // A click returns the child mouse function's answer. A point inside the parent alone, or flags
    // no child handles, give no answer.
    EXPECT_EQ(ps.click(*gauge, 15, 25, panel::kMouseLeftSingle), 1u);
    EXPECT_EQ(ps.click(*gauge, 12, 29, panel::kMouseLeftDrag), 7u);
    EXPECT_FALSE(ps.click(*gauge, 45, 45, panel::kMouseLeftSingle)); // parent only
    EXPECT_FALSE(ps.click(*gauge, 30, 30, 0x1));                     // no child answers it
    // Each answered click left one key event, recorded in order and also passed to the listener.
    // The first carries y = 25 of (15, 25); the second carries x = 12 of (12, 29).
    const std::vector<host::KeyEvent> expected = {{66000, 25}, {66001, 12}};
    EXPECT_EQ(ps.key_events(), expected);
    EXPECT_EQ(heard, expected);
}

} // namespace
