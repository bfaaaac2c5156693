// Mouse rectangle lists: nested boxes laid out in gauge coordinates, hit testing (child, cursor,
// help id of the enclosing parent) and which child an action runs, on a hand-made list.
#include "host/panel_system.hpp"

#include <gtest/gtest.h>

namespace {

using namespace panel;

u32 PANEL_CALL fn_a(MousePoint*, u32) {
    return 1;
}
u32 PANEL_CALL fn_b(MousePoint*, u32) {
    return 2;
}

// outermost (help 0xa00f)
//   A at (10, 20) 100 x 50, help 0xab04
//     c1 (5, 5, 20, 20)            -> gauge (15, 25)
//     B at (40, 10) 30 x 30, help 0xab05 -> gauge (50, 30)
//       c2 (0, 0, 10, 10)          -> gauge (50, 30)
//     end B
//     c3 (90, 40, 30, 30) overhangs A -> gauge (100, 60) to (130, 90)
//     c4 (60, 0, 10, 10) single    -> gauge (70, 20)
//     c5 the same box, drag flags
//   end A
//   D at (200, 0) 20 x 20, no help
//   end D
// end outermost, end list
const MouseRect kList[] = {
    mouse_parent(0, 0, 0, 0, 0xa00f),
    mouse_parent(10, 20, 100, 50, 0xab04),
    mouse_child(5, 5, 20, 20, 5, fn_a),
    mouse_parent(40, 10, 30, 30, 0xab05),
    mouse_child(0, 0, 10, 10, 2, fn_b),
    mouse_end_parent(),
    mouse_child(90, 40, 30, 30, 1, fn_a),
    mouse_child(60, 0, 10, 10, 5, fn_a, kMouseLeftSingle),
    mouse_child(60, 0, 10, 10, 5, fn_b, kMouseLeftDrag),
    mouse_end_parent(),
    mouse_parent(200, 0, 20, 20, 0),
    mouse_end_parent(),
    mouse_end_parent(),
    mouse_end_list(),
};

const auto anywhere = [](const void*, std::size_t) { return true; };

std::vector<host::MouseBox> layout(const MouseRect* list) {
    std::vector<host::MouseBox> boxes;
    std::string err = host::layout_mouse_list(list, boxes, anywhere);
    EXPECT_EQ(err, "");
    return boxes;
}

TEST(MouseList, NestedBoxesAreInGaugeCoordinates) {
    auto boxes = layout(kList);
    ASSERT_EQ(boxes.size(), 9u);
    struct Expect {
        u32 type;
        int x, y, w, h, depth, parent;
    };
    const Expect expected[] = {
        {kMouseParent, 0, 0, 0, 0, 0, -1},    {kMouseParent, 10, 20, 100, 50, 1, 0},
        {kMouseChild, 15, 25, 20, 20, 2, 1},  {kMouseParent, 50, 30, 30, 30, 2, 1},
        {kMouseChild, 50, 30, 10, 10, 3, 3},  {kMouseChild, 100, 60, 30, 30, 2, 1},
        {kMouseChild, 70, 20, 10, 10, 2, 1},  {kMouseChild, 70, 20, 10, 10, 2, 1},
        {kMouseParent, 200, 0, 20, 20, 1, 0},
    };
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const auto& b = boxes[i];
        const auto& e = expected[i];
        EXPECT_EQ(b.type, e.type) << i;
        EXPECT_EQ(b.x, e.x) << i;
        EXPECT_EQ(b.y, e.y) << i;
        EXPECT_EQ(b.width, e.w) << i;
        EXPECT_EQ(b.height, e.h) << i;
        EXPECT_EQ(b.depth, e.depth) << i;
        EXPECT_EQ(b.parent, e.parent) << i;
    }
}

TEST(MouseList, HitFindsChildCursorAndEnclosingHelp) {
    auto boxes = layout(kList);
    struct Case {
        int x, y;
        int child; // index into kList, -1 none
        s32 cursor;
        u32 help;
    };
    const Case cases[] = {
        {15, 25, 2, 5, 0xab04},    // c1's top-left corner is inside
        {34, 44, 2, 5, 0xab04},    // c1's last pixel
        {35, 25, -1, -1, 0xab04},  // right edge is outside c1, still inside A
        {52, 32, 4, 2, 0xab05},    // c2, inside B
        {65, 50, -1, -1, 0xab05},  // inside B, no child
        {125, 85, 6, 1, 0xab04},   // the overhanging child, outside A's box
        {72, 22, 7, 5, 0xab04},    // two children share the box: the first is hit
        {210, 10, -1, -1, 0xa00f}, // D has no help: the outermost's
        {300, 300, -1, -1, 0xa00f}, {-5, -5, -1, -1, 0xa00f},
    };
    for (const Case& c : cases) {
        host::MouseHit h = host::mouse_hit(boxes, c.x, c.y);
        EXPECT_EQ(h.child, c.child < 0 ? nullptr : &kList[c.child]) << c.x << "," << c.y;
        EXPECT_EQ(h.cursor, c.cursor) << c.x << "," << c.y;
        EXPECT_EQ(h.help_id, c.help) << c.x << "," << c.y;
    }
}

TEST(MouseList, ActionRunsOnlyAChildThatAnswersIt) {
    auto boxes = layout(kList);
    struct Case {
        int x, y;
        u32 flags;
        int rect; // index into kList of the child run, -1 none
    };
    const Case cases[] = {
        {72, 22, kMouseLeftSingle, 7},
        {72, 22, kMouseLeftDrag, 8},
        {20, 30, kMouseLeftSingle, 2},
        {20, 30, kMouseLeftDrag, -1},
        {120, 80, kMouseLeftSingle, 6},
        {65, 50, kMouseLeftSingle, -1},
        {20, 30, 0, -1},
    };
    for (const Case& c : cases) {
        int i = host::mouse_target(boxes, c.x, c.y, c.flags);
        const MouseRect* r = i < 0 ? nullptr : boxes[i].rect;
        EXPECT_EQ(r, c.rect < 0 ? nullptr : &kList[c.rect]) << c.x << "," << c.y;
        // A click's one hit test finds what lies under the point as a hover does.
        const host::MouseHit click = host::mouse_hit(boxes, c.x, c.y, c.flags);
        const host::MouseHit hover = host::mouse_hit(boxes, c.x, c.y);
        EXPECT_EQ(click.target, i) << c.x << "," << c.y;
        EXPECT_EQ(click.child, hover.child) << c.x << "," << c.y;
        EXPECT_EQ(click.cursor, hover.cursor) << c.x << "," << c.y;
        EXPECT_EQ(click.help_id, hover.help_id) << c.x << "," << c.y;
    }
}

TEST(MouseList, MalformedListsAreRefused) {
    const MouseRect unclosed[] = {mouse_parent(0, 0, 0, 0, 0), mouse_end_list()};
    const MouseRect orphan[] = {mouse_child(0, 0, 5, 5, 5, fn_a), mouse_end_list()};
    const MouseRect extra_end[] = {mouse_parent(0, 0, 0, 0, 0), mouse_end_parent(),
                                   mouse_end_parent(), mouse_end_list()};
    MouseRect bad_type[] = {mouse_parent(0, 0, 0, 0, 0), mouse_end_parent(), mouse_end_list()};
    bad_type[1].type = 7;
    const MouseRect* lists[] = {unclosed, orphan, extra_end, bad_type};
    for (const MouseRect* l : lists) {
        std::vector<host::MouseBox> boxes;
        EXPECT_NE(host::layout_mouse_list(l, boxes, anywhere), "");
    }
    // A list that leaves the readable area.
    std::vector<host::MouseBox> boxes;
    EXPECT_NE(host::layout_mouse_list(kList, boxes,
                                      [](const void* p, std::size_t) { return p < &kList[5]; }),
              "");
}

} // namespace
