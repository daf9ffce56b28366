/*
 * Works out the shape of a balloon window and where it opens next to an anchor point.
 * BalloonWindowSize, BalloonBody, PointerTriangle and ContentOffset agree on one layout: a
 * kBalloonMargin strip holds the pointer, on the left for Left, on the right for Right, and on top
 * for TopLeft and TopRight. The two placement functions use Candidate and FirstFitting to try
 * pointer kinds in a fixed order and keep the first window that lies wholly inside the work area.
 * If none fits, they fall back to a window with no pointer, moved back onto the screen.
 */
#include "addon/browser/windows/balloon_geometry.h"

#include <cstddef>

namespace mrg {
namespace {

// Gap kept between a fallback following balloon and each edge of the work area.
constexpr int kEdgeKeep = 5;

bool Horizontal(PointerKind kind) { return kind == PointerKind::Left || kind == PointerKind::Right; }

// The window of a candidate pointer position next to the anchor.
BRect Candidate(PointerKind kind, const PlacementRequest& r) {
    const BRect size = BalloonWindowSize(kind, r.contentW, r.contentH);
    const BPoint a = r.anchor;
    switch (kind) {
        // The pointer tip sits at (0, kPointerOffset) in the window, so this puts the tip exactly
        // on the anchor.
        case PointerKind::Left: return {a.x, a.y - kPointerOffset, size.w, size.h};
        case PointerKind::TopLeft: return {a.x - kPointerOffset, a.y, size.w, size.h};
        // The window is contentW + kBalloonMargin wide, so its right edge, where the tip is, lands
        // on a.x.
        case PointerKind::Right: return {a.x - r.contentW - kBalloonMargin, a.y - kPointerOffset, size.w, size.h};
        // Top kinds are contentW wide, so x + contentW - kPointerOffset equals a.x, the tip's x
        // given by PointerTriangle.
        case PointerKind::TopRight: return {a.x - r.contentW + kPointerOffset, a.y, size.w, size.h};
        case PointerKind::None: break;
    }
    return {a.x, a.y, size.w, size.h};
}

template <std::size_t N>
bool FirstFitting(const PointerKind (&order)[N], const PlacementRequest& r, BalloonPlacement& out) {
    // The first candidate that fits wins; `out` is left untouched when none fits.
    for (PointerKind kind : order) {
        const BRect window = Candidate(kind, r);
        if (r.workArea.Contains(window)) {
            out = {kind, window};
            return true;
        }
    }
    return false;
}

}  // namespace

BRect BalloonWindowSize(PointerKind kind, int contentW, int contentH) {
    if (kind == PointerKind::None) return {0, 0, contentW, contentH};
    if (Horizontal(kind)) return {0, 0, contentW + kBalloonMargin, contentH};
    return {0, 0, contentW, contentH + kBalloonMargin};
}

BRect BalloonBody(PointerKind kind, int windowW, int windowH) {
    switch (kind) {
        case PointerKind::Left: return {kBalloonMargin, 0, windowW - kBalloonMargin, windowH};
        case PointerKind::Right: return {0, 0, windowW - kBalloonMargin, windowH};
        case PointerKind::TopLeft:
        case PointerKind::TopRight: return {0, kBalloonMargin, windowW, windowH - kBalloonMargin};
        case PointerKind::None: break;
    }
    return {0, 0, windowW, windowH};
}

std::array<BPoint, 3> PointerTriangle(PointerKind kind, int windowW, int /*windowH*/) {
    const int m = kBalloonMargin, a = kPointerOffset, b = kPointerBaseEnd;
    switch (kind) {
        case PointerKind::Left: return {{{0, a}, {m, a}, {m, b}}};
        case PointerKind::TopLeft: return {{{a, 0}, {a, m}, {b, m}}};
        case PointerKind::TopRight: return {{{windowW - a, 0}, {windowW - a, m}, {windowW - b, m}}};
        case PointerKind::Right: return {{{windowW, a}, {windowW - m, a}, {windowW - m, b}}};
        case PointerKind::None: break;
    }
    // A balloon with no pointer gets three zero points.
    return {};
}

BPoint ContentOffset(PointerKind kind) {
    switch (kind) {
        case PointerKind::Left: return {kBalloonMargin, 0};
        case PointerKind::TopLeft:
        case PointerKind::TopRight: return {0, kBalloonMargin};
        default: return {0, 0};
    }
}

BalloonPlacement PlaceInfoBalloon(const PlacementRequest& r) {
    BalloonPlacement out;
    // preferTop only swaps the first two kinds; the right-pointing kinds are always tried last.
    const PointerKind first[] = {r.preferTop ? PointerKind::TopLeft : PointerKind::Left,
                                 r.preferTop ? PointerKind::Left : PointerKind::TopLeft, PointerKind::Right,
                                 PointerKind::TopRight};
    if (FirstFitting(first, r, out)) return out;
    // No pointer fits: the content alone, pushed back by its own size where it sticks out.
    BPoint at = r.useCursor ? r.cursor : r.anchor;
    BRect window{at.x, at.y, r.contentW, r.contentH};
    // Each axis is shifted once, by the content's own size. Example: contentW 300, x 1800, work
    // area right edge 1920: the right edge 2100 sticks out, so x becomes 1500.
    if (window.x < r.workArea.x) window.x += r.contentW;
    else if (window.Right() > r.workArea.Right()) window.x -= r.contentW;
    if (window.y < r.workArea.y) window.y += r.contentH;
    else if (window.Bottom() > r.workArea.Bottom()) window.y -= r.contentH;
    return {PointerKind::None, window};
}

BalloonPlacement PlaceFollowingBalloon(const PlacementRequest& r) {
    BalloonPlacement out;
    const PointerKind order[] = {PointerKind::TopLeft, PointerKind::TopRight, PointerKind::Left, PointerKind::Right};
    if (FirstFitting(order, r, out)) return out;
    BRect window{r.anchor.x, r.anchor.y, r.contentW, r.contentH};
    const BRect& area = r.workArea;
    // The left clamp runs after the right one, so a window wider than the area minus both gaps
    // keeps its left edge at area.x + 5.
    if (window.Right() > area.Right() - kEdgeKeep) window.x = area.Right() - kEdgeKeep - window.w;
    if (window.x < area.x + kEdgeKeep) window.x = area.x + kEdgeKeep;
    if (window.Bottom() > area.Bottom() - kEdgeKeep) window.y = area.Bottom() - kEdgeKeep - window.h;
    if (window.y < area.y + kEdgeKeep) window.y = area.y + kEdgeKeep;
    return {PointerKind::None, window};
}

BRect HoverArea(const BalloonPlacement& p) {
    BRect r = p.window;
    const int e = kPointerHoverAllowance;
    switch (p.kind) {
        // With no pointer, the area grows on every side; with a pointer, it grows by
        // kPointerHoverAllowance on the pointer's side only.
        case PointerKind::None: return {r.x - kHoverAllowance, r.y - kHoverAllowance, r.w + 2 * kHoverAllowance,
                                        r.h + 2 * kHoverAllowance};
        case PointerKind::Left: return {r.x - e, r.y, r.w + e, r.h};
        case PointerKind::Right: return {r.x, r.y, r.w + e, r.h};
        case PointerKind::TopLeft:
        case PointerKind::TopRight: return {r.x, r.y - e, r.w, r.h + e};
    }
    return r;
}

}  // namespace mrg
