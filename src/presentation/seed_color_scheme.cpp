/*
 * Converts colours between sRGB and CIELAB and builds a light set of theme colours from one seed.
 * The seed's hue and chroma are measured through labOf(); toneOf() then turns hue, chroma and a
 * fixed tone back into a colour through linearOf(), with gamma encoding left to the last step in
 * colorOf(). The gamut is tested on linear values before clamping, because clamped values would
 * always pass. The functions share no state, so they can be called in any order.
 */
#include "presentation/seed_color_scheme.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tavvel {
namespace {

struct Lab {
    double l, a, b;
};
struct Linear {
    double r, g, b;
};

// D65 white point of sRGB.
constexpr double whiteX = 95.047, whiteY = 100.0, whiteZ = 108.883;

double toLinear(double channel) {
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}
double fromLinear(double value) {
    return value <= 0.0031308 ? 12.92 * value : 1.055 * std::pow(value, 1.0 / 2.4) - 0.055;
}
// The cube root and the straight line meet at t = e without a jump: there k * t is 8, and (8 + 16)
// / 116 = 6/29 is also the cube root of 216/24389.
double labF(double t) {
    constexpr double e = 216.0 / 24389.0, k = 24389.0 / 27.0;
    return t > e ? std::cbrt(t) : (k * t + 16.0) / 116.0;
}
double labInverseF(double ft) {
    constexpr double e = 216.0 / 24389.0, k = 24389.0 / 27.0;
    const double cube = ft * ft * ft;
    return cube > e ? cube : (116.0 * ft - 16.0) / k;
}

// XYZ is scaled by 100 to match the white point constants; linearOf() divides by 100 again. The
// two matrices are inverses, so change them together. Alpha is ignored.
Lab labOf(const QColor &color) {
    const double r = toLinear(color.redF()), g = toLinear(color.greenF()), b = toLinear(color.blueF());
    const double x = (0.4124564 * r + 0.3575761 * g + 0.1804375 * b) * 100.0;
    const double y = (0.2126729 * r + 0.7151522 * g + 0.0721750 * b) * 100.0;
    const double z = (0.0193339 * r + 0.1191920 * g + 0.9503041 * b) * 100.0;
    const double fx = labF(x / whiteX), fy = labF(y / whiteY), fz = labF(z / whiteZ);
    return {116.0 * fy - 16.0, 500.0 * (fx - fy), 200.0 * (fy - fz)};
}

Linear linearOf(const Lab &lab) {
    const double fy = (lab.l + 16.0) / 116.0;
    const double fx = fy + lab.a / 500.0, fz = fy - lab.b / 200.0;
    const double x = labInverseF(fx) * whiteX / 100.0;
    const double y = labInverseF(fy) * whiteY / 100.0;
    const double z = labInverseF(fz) * whiteZ / 100.0;
    return {3.2404542 * x - 1.5371385 * y - 0.4985314 * z, -0.9692660 * x + 1.8760108 * y + 0.0415560 * z,
            0.0556434 * x - 0.2040259 * y + 1.0572252 * z};
}

// The slack absorbs rounding in the matrix coefficients: tone 100 with no chroma gives a red of
// about 1.00000006, which an exact test against 1 would reject.
bool inGamut(const Linear &c) {
    constexpr double slack = 1e-7;
    return c.r >= -slack && c.r <= 1 + slack && c.g >= -slack && c.g <= 1 + slack && c.b >= -slack && c.b <= 1 + slack;
}

Lab labFromLch(double l, double chroma, double hueDegrees) {
    const double h = hueDegrees * std::numbers::pi / 180.0;
    return {l, chroma * std::cos(h), chroma * std::sin(h)};
}

// The inner clamp cuts off what the slack of inGamut() lets through, for example a red of
// 1.00000006.
QColor colorOf(const Linear &c) {
    auto channel = [](double v) { return std::clamp(fromLinear(std::clamp(v, 0.0, 1.0)), 0.0, 1.0); };
    return QColor::fromRgbF(float(channel(c.r)), float(channel(c.g)), float(channel(c.b)));
}

}  // namespace

QColor toneOf(double hueDegrees, double chroma, double tone) {
    tone = std::clamp(tone, 0.0, 100.0);
    // Grey of the requested tone is the fallback, so there is a result even if no candidate in the
    // search below passes.
    Linear best = linearOf(labFromLch(tone, 0.0, hueDegrees));
    const Linear full = linearOf(labFromLch(tone, chroma, hueDegrees));
    if (inGamut(full)) {
        return colorOf(full);
    }
    // Keep hue and lightness; find the largest chroma that stays inside sRGB.
    double low = 0.0, high = chroma;
    // Forty halvings narrow a chroma of 48 to about 4e-11. low moves only to chromas that passed,
    // so best ends as the most colourful candidate found.
    for (int i = 0; i < 40; ++i) {
        const double mid = (low + high) / 2.0;
        const Linear candidate = linearOf(labFromLch(tone, mid, hueDegrees));
        if (inGamut(candidate)) {
            low = mid;
            best = candidate;
        } else {
            high = mid;
        }
    }
    return colorOf(best);
}

double toneOfColor(const QColor &color) { return labOf(color).l; }

// atan2 gives -180 to 180, so -90 comes back as 270. For a grey, a and b are almost zero and the
// angle is just rounding noise.
double hueOfColor(const QColor &color) {
    const Lab lab = labOf(color);
    const double degrees = std::atan2(lab.b, lab.a) * 180.0 / std::numbers::pi;
    return degrees < 0 ? degrees + 360.0 : degrees;
}

double chromaOfColor(const QColor &color) {
    const Lab lab = labOf(color);
    return std::hypot(lab.a, lab.b);
}

ColorSchemeRoles ColorSchemeRoles::fromSeed(const QColor &seed) {
    const double hue = hueOfColor(seed);
    const double chroma = chromaOfColor(seed);
    // Palette chromas of Material 3's default ("tonal spot") scheme on the CIELAB scale; the
    // primary palette keeps the seed's chroma up to 48 so containers stay soft, not neon.
    const auto primary = [&](double tone) { return toneOf(hue, std::min(chroma, 48.0), tone); };
    // From here on the chromas are fixed and the seed gives at most its hue, so even a grey seed
    // yields slightly tinted colours.
    const auto secondary = [&](double tone) { return toneOf(hue, 16.0, tone); };
    // fmod wraps the shifted hue: a seed at 330 gives 390, which becomes 30.
    const auto tertiary = [&](double tone) { return toneOf(std::fmod(hue + 60.0, 360.0), 24.0, tone); };
    const auto neutral = [&](double tone) { return toneOf(hue, 4.0, tone); };
    const auto neutralVariant = [&](double tone) { return toneOf(hue, 8.0, tone); };
    const auto error = [](double tone) { return toneOf(35.0, 84.0, tone); };

    ColorSchemeRoles roles;
    // Readability rests on the tone gap within a pair, such as 100 on 40 or 10 on 90, so change
    // both tones of a pair together.
    roles.primary = primary(40);
    roles.onPrimary = primary(100);
    roles.primaryContainer = primary(90);
    roles.onPrimaryContainer = primary(10);
    roles.secondary = secondary(40);
    roles.onSecondary = secondary(100);
    roles.tertiary = tertiary(40);
    roles.onTertiary = tertiary(100);
    roles.error = error(40);
    roles.onError = error(100);
    roles.errorContainer = error(90);
    roles.onErrorContainer = error(10);
    roles.surface = neutral(98);
    roles.onSurface = neutral(10);
    roles.surfaceVariant = neutralVariant(90);
    roles.onSurfaceVariant = neutralVariant(30);
    roles.surfaceContainerHighest = neutral(90);
    roles.outline = neutralVariant(50);
    roles.outlineVariant = neutralVariant(80);
    return roles;
}

}  // namespace tavvel
