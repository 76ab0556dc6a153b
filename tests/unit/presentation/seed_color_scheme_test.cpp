// The colour scheme made from the seed: each role has its tone and keeps the seed's hue.
#include "presentation/seed_color_scheme.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tavvel {
namespace {

double hueDistance(double a, double b) {
    const double d = std::fabs(a - b);
    return std::min(d, 360.0 - d);
}

TEST(SeedColorSchemeTest, RolesTakeTheirTonesFromTheSeedPalettes) {
    const QColor seed = QColor::fromRgba(0xFF07C160);
    const ColorSchemeRoles roles = ColorSchemeRoles::fromSeed(seed);
    const struct {
        const char *role;
        QColor color;
        double tone;
        bool seedHue;
    } cases[] = {
        {"primary", roles.primary, 40, true},
        {"onPrimary", roles.onPrimary, 100, false},
        {"primaryContainer", roles.primaryContainer, 90, true},
        {"onPrimaryContainer", roles.onPrimaryContainer, 10, true},
        {"error", roles.error, 40, false},
        {"errorContainer", roles.errorContainer, 90, false},
        {"surface", roles.surface, 98, false},
        {"onSurface", roles.onSurface, 10, false},
        {"onSurfaceVariant", roles.onSurfaceVariant, 30, false},
        {"surfaceContainerHighest", roles.surfaceContainerHighest, 90, false},
        {"outline", roles.outline, 50, false},
        {"outlineVariant", roles.outlineVariant, 80, false},
        {"tertiary", roles.tertiary, 40, false},
    };
    for (const auto &c : cases) {
        // Colours are rounded to 8 bits per channel, so the tone is met to within about 0.5.
        EXPECT_NEAR(toneOfColor(c.color), c.tone, 0.8) << c.role;
        if (c.seedHue) {
            EXPECT_LT(hueDistance(hueOfColor(c.color), hueOfColor(seed)), 6.0) << c.role;
        }
    }
    // The accents are coloured, the neutrals nearly grey, the error red and tertiary apart.
    EXPECT_GT(chromaOfColor(roles.primary), 30);
    EXPECT_LT(chromaOfColor(roles.surface), 6);
    EXPECT_LT(hueDistance(hueOfColor(roles.error), 35.0), 10.0);
    EXPECT_GT(hueDistance(hueOfColor(roles.tertiary), hueOfColor(seed)), 30.0);
}

TEST(SeedColorSchemeTest, AnotherSeedGivesAnotherPrimary) {
    const QColor blue = QColor::fromRgba(0xFF3366CC);
    const ColorSchemeRoles roles = ColorSchemeRoles::fromSeed(blue);
    EXPECT_NE(roles.primary, ColorSchemeRoles::fromSeed(QColor::fromRgba(0xFF07C160)).primary);
    EXPECT_LT(hueDistance(hueOfColor(roles.primary), hueOfColor(blue)), 6.0);
    EXPECT_NEAR(toneOfColor(roles.primary), 40, 0.8);
}

}  // namespace
}  // namespace tavvel
