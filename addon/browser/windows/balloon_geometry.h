// The balloon's shape and placement: a rounded rectangle (radius 5) inside a 30-pixel margin
// with a triangular pointer in that margin, and where a balloon of a given content size
// stands next to an anchor point. Plain geometry, so the windows and their tests share it.
#pragma once

#include <array>

namespace mrg {

enum class PointerKind { None = 0, Left = 1, TopLeft = 2, TopRight = 3, Right = 4 };

struct BPoint {
    int x = 0, y = 0;
    bool operator==(const BPoint&) const = default;
};
struct BRect {
    int x = 0, y = 0, w = 0, h = 0;
    bool operator==(const BRect&) const = default;
    int Right() const { return x + w; }
    int Bottom() const { return y + h; }
    bool Contains(const BRect& r) const { return r.x >= x && r.y >= y && r.Right() <= Right() && r.Bottom() <= Bottom(); }
    bool Contains(BPoint p) const { return p.x >= x && p.y >= y && p.x < Right() && p.y < Bottom(); }
};

inline constexpr int kBalloonMargin = 30;
inline constexpr int kBalloonCornerRadius = 5;
inline constexpr int kPointerOffset = 12;      // the tip's distance from the corner
inline constexpr int kPointerBaseEnd = 27;     // the base runs from 12 to 27
inline constexpr int kHoverAllowance = 10;     // around a balloon without a pointer
inline constexpr int kPointerHoverAllowance = 53;

// The window's size for a content of W x H with that pointer.
BRect BalloonWindowSize(PointerKind kind, int contentW, int contentH);
// The rounded body inside a window of the given size, in window coordinates.
BRect BalloonBody(PointerKind kind, int windowW, int windowH);
// The pointer's triangle (tip first) in window coordinates; all points equal for None.
std::array<BPoint, 3> PointerTriangle(PointerKind kind, int windowW, int windowH);
// The window's content offset: where the content's top-left corner is.
BPoint ContentOffset(PointerKind kind);

struct BalloonPlacement {
    PointerKind kind = PointerKind::None;
    BRect window;  // screen coordinates
};

struct PlacementRequest {
    BPoint anchor;
    int contentW = 0, contentH = 0;
    BRect workArea;        // of the monitor nearest to the anchor
    bool preferTop = false;
    bool useCursor = false;
    BPoint cursor;
};

// The information window's rule: left then top-left (swapped by preferTop), then right,
// then top-right, then no pointer at the anchor (or cursor) pushed back by its own size.
BalloonPlacement PlaceInfoBalloon(const PlacementRequest& request);
// The thank-you and all-search balloons: top-left, top-right, left, right; with none
// fitting, no pointer and 5 pixels kept from each edge of the work area it would cross.
BalloonPlacement PlaceFollowingBalloon(const PlacementRequest& request);

// The screen area in which the cursor keeps a balloon open: its window enlarged by 10
// pixels on every side without a pointer, or by 53 pixels on the pointer's side.
BRect HoverArea(const BalloonPlacement& placement);

}  // namespace mrg
