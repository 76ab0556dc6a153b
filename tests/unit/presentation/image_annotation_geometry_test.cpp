// Where the picture sits in the canvas area, and how canvas positions become picture fractions.
#include "presentation/image_annotation_editor.h"

#include <gtest/gtest.h>

namespace tavvel {
namespace {

// The expected rectangle is given as left, top, width and height in area units.
struct FitCase {
    const char *name;
    QSizeF picture;
    QSizeF area;
    QRectF expected;
};

// The scale is the smaller of the two side ratios, and the space left over is split evenly. For
// 4000 × 1000 in 900.5 × 500 the width decides: 900.5 / 4000 gives a height of 225.125, and (500 -
// 225.125) / 2 puts the top at 137.4375. A picture without pixels has no ratio and gives an empty
// rectangle.
TEST(ImageAnnotationGeometry, FittedRectKeepsAspectAndCentres) {
    const FitCase cases[] = {
        {"wide picture in a square area: margins above and below", {200, 100}, {400, 400}, {0, 100, 400, 200}},
        {"tall picture in a square area: margins left and right", {100, 200}, {400, 400}, {100, 0, 200, 400}},
        {"same proportions: fills the area", {300, 150}, {600, 300}, {0, 0, 600, 300}},
        {"small picture is enlarged", {10, 10}, {900.5, 500}, {200.25, 0, 500, 500}},
        {"large picture is reduced", {4000, 1000}, {900.5, 500}, {0, 137.4375, 900.5, 225.125}},
        {"picture without pixels", {0, 0}, {400, 400}, {}},
    };
    for (const FitCase &c : cases) {
        SCOPED_TRACE(c.name);
        const QRectF rect = _fittedRect(c.picture, c.area);
        EXPECT_DOUBLE_EQ(rect.left(), c.expected.left());
        EXPECT_DOUBLE_EQ(rect.top(), c.expected.top());
        EXPECT_DOUBLE_EQ(rect.width(), c.expected.width());
        EXPECT_DOUBLE_EQ(rect.height(), c.expected.height());
    }
}

struct NormalizeCase {
    const char *name;
    QPointF position;
    std::optional<QPointF> expected;
};

// The right and bottom edges are excluded, so fractions stay below 1: x = 299.5 gives (299.5 -
// 100) / 200 = 0.9975, while x = 300 would give exactly 1 and is refused.
TEST(ImageAnnotationGeometry, NormalizeAcceptsLeftAndTopEdgesOnly) {
    const QRectF rect(100, 50, 200, 100);
    const NormalizeCase cases[] = {
        {"top-left corner", {100, 50}, QPointF(0, 0)},
        {"centre", {200, 100}, QPointF(0.5, 0.5)},
        {"just inside the bottom-right corner", {299.5, 149.5}, QPointF(0.9975, 0.995)},
        {"right edge", {300, 100}, std::nullopt},
        {"bottom edge", {200, 150}, std::nullopt},
        {"left of the rectangle", {99.9, 100}, std::nullopt},
        {"above the rectangle", {200, 49.9}, std::nullopt},
    };
    for (const NormalizeCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<QPointF> point = _normalize(c.position, rect);
        // Has to be an ASSERT: it ends the test before an expected value that does not exist is
        // dereferenced below.
        ASSERT_EQ(point.has_value(), c.expected.has_value());
        if (point) {
            EXPECT_DOUBLE_EQ(point->x(), c.expected->x());
            EXPECT_DOUBLE_EQ(point->y(), c.expected->y());
        }
    }
    EXPECT_FALSE(_normalize({0, 0}, QRectF()).has_value()) << "nothing lies inside an empty rectangle";
}

}  // namespace
}  // namespace tavvel
