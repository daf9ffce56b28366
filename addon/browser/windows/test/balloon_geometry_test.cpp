/*
 * Checks the balloon geometry against hand-computed numbers: the body, tip and 15-pixel base for
 * each pointer, the info and following placement rules on a 1280 x 800 work area, and the hover
 * areas. Most cases use a 289 x 272 content.
 */
#include "addon/browser/windows/balloon_geometry.h"

#include <gtest/gtest.h>

namespace mrg {
namespace {

const BRect kScreen{0, 0, 1280, 800};

// Every request starts from the same content size on the full screen, without the cursor.
PlacementRequest At(int x, int y, bool preferTop = false) {
    PlacementRequest r;
    r.anchor = {x, y};
    r.contentW = 289;
    r.contentH = 272;
    r.workArea = kScreen;
    r.preferTop = preferTop;
    return r;
}

TEST(BalloonShape, EachPointerHasItsTipWhereTheWindowNamesIt) {
    struct Case {
        PointerKind kind;
        BPoint tip;
        BRect body;
    };
    // Window sizes for a 289 x 272 content: 319 x 272 with a side pointer, 289 x 302 on top.
    const Case cases[] = {
        {PointerKind::Left, {0, 12}, {30, 0, 289, 272}},
        {PointerKind::TopLeft, {12, 0}, {0, 30, 289, 272}},
        {PointerKind::TopRight, {289 - 12, 0}, {0, 30, 289, 272}},
        {PointerKind::Right, {319, 12}, {0, 0, 289, 272}},
    };
    for (const auto& c : cases) {
        const BRect size = BalloonWindowSize(c.kind, 289, 272);
        // The triangle and body are asked for at the size BalloonWindowSize gives, as TArrowForm
        // does.
        const auto triangle = PointerTriangle(c.kind, size.w, size.h);
        EXPECT_EQ(triangle[0], c.tip) << int(c.kind);
        EXPECT_EQ(BalloonBody(c.kind, size.w, size.h), c.body) << int(c.kind);
        // The base lies on the body's edge and is 15 pixels wide.
        const int base = std::abs(triangle[1].x - triangle[2].x) + std::abs(triangle[1].y - triangle[2].y);
        EXPECT_EQ(base, 15) << int(c.kind);
    }
    EXPECT_EQ(BalloonBody(PointerKind::None, 289, 272), (BRect{0, 0, 289, 272}));
}

TEST(BalloonPlacement, PointerFollowsTheRoomAroundTheAnchor) {
    struct Case {
        BPoint anchor;
        bool preferTop;
        PointerKind kind;
        BRect window;
    };
    // Expected windows follow from the 12-pixel tip offset. A Left pointer at 100, 100 starts at y
    // 100 - 12 = 88. With no pointer at 100, 700, the window rises by its height to 700 - 272 =
    // 428. At 1200, 600 it moves back on both axes to 911, 328.
    const Case cases[] = {
        {{100, 100}, false, PointerKind::Left, {100, 88, 319, 272}},
        {{100, 100}, true, PointerKind::TopLeft, {88, 100, 289, 302}},
        {{100, 700}, false, PointerKind::None, {100, 428, 289, 272}},  // nothing fits below or beside
        {{1200, 100}, false, PointerKind::Right, {1200 - 289 - 30, 88, 319, 272}},
        {{1200, 600}, false, PointerKind::None, {911, 328, 289, 272}},
        {{1200, 480}, false, PointerKind::Right, {881, 468, 319, 272}},
    };
    for (const auto& c : cases) {
        const auto p = PlaceInfoBalloon(At(c.anchor.x, c.anchor.y, c.preferTop));
        EXPECT_EQ(p.kind, c.kind) << c.anchor.x << "," << c.anchor.y;
        EXPECT_EQ(p.window, c.window) << c.anchor.x << "," << c.anchor.y;
    }
}

TEST(BalloonPlacement, TopRightWhenOnlyTheTopRightFits) {
    // Near the right edge with room below but not beside: the pointer at the top right.
    PlacementRequest r = At(1270, 100);
    r.contentH = 100;
    r.workArea = {0, 0, 1280, 250};
    auto p = PlaceInfoBalloon(r);
    EXPECT_EQ(p.kind, PointerKind::Right);
    // Here Right would put the window at y 10 - 12 = -2, above the work area's top of 5, and both
    // left kinds would run past 1280. That leaves TopRight at x 1260 - 289 + 12 = 983, height 100
    // + 30.
    r.anchor = {1260, 10};
    r.workArea = {0, 5, 1280, 245};
    p = PlaceInfoBalloon(r);
    EXPECT_EQ(p.kind, PointerKind::TopRight);
    EXPECT_EQ(p.window, (BRect{1260 - 289 + 12, 10, 289, 130}));
}

TEST(BalloonPlacement, UsesTheCursorWhenNoPointerFits) {
    PlacementRequest r = At(100, 700);
    r.useCursor = true;
    r.cursor = {400, 300};
    // No pointer fits at 100, 700, so the window goes to the cursor, where it fits unchanged.
    const auto p = PlaceInfoBalloon(r);
    EXPECT_EQ(p.kind, PointerKind::None);
    EXPECT_EQ(p.window, (BRect{400, 300, 289, 272}));
}

TEST(FollowingBalloon, TriesTopFirstAndKeepsFivePixelsFromTheEdge) {
    PlacementRequest r = At(100, 40);
    r.contentW = 425;
    r.contentH = 473;
    EXPECT_EQ(PlaceFollowingBalloon(r).kind, PointerKind::TopLeft);
    r.anchor = {1200, 40};
    EXPECT_EQ(PlaceFollowingBalloon(r).kind, PointerKind::TopRight);
    r.anchor = {1200, 500};
    r.contentW = 1100;
    // A 1100-pixel content fits no pointer at 1200, 500, so the window is pulled back to 5 pixels
    // inside the right and bottom edges.
    const auto p = PlaceFollowingBalloon(r);
    EXPECT_EQ(p.kind, PointerKind::None);
    EXPECT_EQ(p.window.Right(), 1280 - 5);
    EXPECT_EQ(p.window.Bottom(), 800 - 5);
}

TEST(HoverArea, GrowsOnThePointerSideOnly) {
    // Without a pointer every side grows by 10 (100 - 10 = 90, 50 + 20 = 70). With a pointer only
    // its side grows, by 53, so Left gives x 47 and width 103.
    EXPECT_EQ(HoverArea({PointerKind::None, {100, 100, 50, 50}}), (BRect{90, 90, 70, 70}));
    EXPECT_EQ(HoverArea({PointerKind::Left, {100, 100, 50, 50}}), (BRect{47, 100, 103, 50}));
    EXPECT_EQ(HoverArea({PointerKind::TopRight, {100, 100, 50, 50}}), (BRect{100, 47, 50, 103}));
    EXPECT_EQ(HoverArea({PointerKind::Right, {100, 100, 50, 50}}), (BRect{100, 100, 103, 50}));
}

}  // namespace
}  // namespace mrg
