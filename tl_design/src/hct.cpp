/*
 * Converts between sRGB colours and hue, chroma and tone, where hue and chroma are those of CAM16
 * and tone is L*. A colour is measured by way of linear channels and XYZ. In the other direction,
 * Hct::from() searches for the CAM16 lightness J that gives the tone's luminance, and lowers the
 * chroma if sRGB cannot show the result. The colour found is rounded to 8-bit channels and
 * measured afresh, so an Hct describes the colour it holds and may differ from the values asked
 * for.
 */
#include "tl_design/hct.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace tl::design {
namespace {

using Vec3 = std::array<double, 3>;
using Mat3 = std::array<Vec3, 3>;

constexpr double kPi = std::numbers::pi;

Vec3 mul(const Mat3 &m, const Vec3 &v)
{
    return {m[0][0] * v[0] + m[0][1] * v[1] + m[0][2] * v[2],
        m[1][0] * v[0] + m[1][1] * v[1] + m[1][2] * v[2], m[2][0] * v[0] + m[2][1] * v[1] + m[2][2] * v[2]};
}

// sRGB primaries with the D65 white, scaled so Y runs 0..100.
constexpr Mat3 kSrgbToXyz {
    {{0.41233895, 0.35762064, 0.18051042}, {0.2126, 0.7152, 0.0722}, {0.01932141, 0.11916382, 0.95034478}}};
// The inverse of the matrix above; changing one without the other would make colours drift in a
// round trip.
constexpr Mat3 kXyzToSrgb {{{3.2413774792388685, -1.5376652402851851, -0.49885366846268053},
    {-0.9691452513005321, 1.8758853451067872, 0.04156585616912061},
    {0.05562093689691305, -0.20395524564742123, 1.0571799111220335}}};
// The CAM16 chromatic adaptation transform and its inverse.
constexpr Mat3 kCat16 {
    {{0.401288, 0.650173, -0.051461}, {-0.250268, 1.204414, 0.045854}, {-0.002079, 0.048952, 0.953127}}};
constexpr Mat3 kCat16Inverse {{{1.8620678, -1.0112547, 0.14918678}, {0.38752654, 0.62144744, -0.00897398},
    {-0.01584150, -0.03412294, 1.0499644}}};

// Undoes the sRGB transfer curve. Results run from 0 to 100, the scale that the matrices and the
// search use: 0 gives 0 and 255 gives 100.
double linearized(int channel)
{
    const double c = channel / 255.0;
    return (c <= 0.040449936 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4)) * 100.0;
}

int delinearized(double linear)
{
    const double c = linear / 100.0;
    // Slightly negative input takes the straight branch, so pow() does not get a negative base,
    // and the clamp then makes it 0. A linear value of 50 becomes 188.
    const double v = c <= 0.0031308 ? c * 12.92 : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
    return std::clamp(static_cast<int>(std::lround(v * 255.0)), 0, 255);
}

double yFromLstar(double lstar)
{
    const double ft = (lstar + 16.0) / 116.0;
    const double ft3 = ft * ft * ft;
    // The cube holds above L* 8 and a straight line at or below it. L* 50 gives a Y of about 18.4.
    return (ft3 > 216.0 / 24389.0 ? ft3 : lstar / (24389.0 / 27.0)) * 100.0;
}

double lstarFromY(double y)
{
    const double yn = y / 100.0;
    return yn <= 216.0 / 24389.0 ? yn * (24389.0 / 27.0) : 116.0 * std::cbrt(yn) - 16.0;
}

double sanitizedDegrees(double d)
{
    // fmod() keeps the sign of its input, so negative angles need a further turn: 390 becomes 30
    // and -30 becomes 330.
    d = std::fmod(d, 360.0);
    return d < 0 ? d + 360.0 : d;
}

// Viewing conditions of sRGB on a display: D65 white, the adapting luminance
// of a mid-grey (L* 50) surround of 200/pi cd/m2, average surround.
struct ViewingConditions {
    Vec3 rgbD {};
    double fl = 0, n = 0, z = 0, nbb = 0, aw = 0, c = 0, nc = 0;

    ViewingConditions()
    {
        const Vec3 white {95.047, 100.0, 108.883};
        const double adaptingLuminance = 200.0 / kPi * yFromLstar(50.0) / 100.0;
        const double surround = 2.0;
        const Vec3 rgbW = mul(kCat16, white);
        // The surround of 2 gives f = 1.0, and from that c = 0.69 and nc = 1.0.
        const double f = 0.8 + surround / 10.0;
        c = f >= 0.9 ? 0.59 + (0.69 - 0.59) * ((f - 0.9) * 10.0)
                     : 0.525 + (0.59 - 0.525) * ((f - 0.8) * 10.0);
        nc = f;
        double d = f * (1.0 - (1.0 / 3.6) * std::exp((-adaptingLuminance - 42.0) / 92.0));
        d = std::clamp(d, 0.0, 1.0);
        // Blends full adaptation to the white, 100 / rgbW, with none at all, 1.0, by the degree d.
        for (int i = 0; i < 3; ++i)
            rgbD[i] = d * (100.0 / rgbW[i]) + 1.0 - d;
        const double k = 1.0 / (5.0 * adaptingLuminance + 1.0);
        const double k4 = k * k * k * k;
        const double k4f = 1.0 - k4;
        fl = k4 * adaptingLuminance + 0.1 * k4f * k4f * std::cbrt(5.0 * adaptingLuminance);
        n = yFromLstar(50.0) / white[1];
        z = 1.48 + std::sqrt(n);
        nbb = 0.725 / std::pow(n, 0.2);
        Vec3 rgbA {};
        for (int i = 0; i < 3; ++i) {
            const double factor = std::pow(fl * rgbD[i] * rgbW[i] / 100.0, 0.42);
            rgbA[i] = 400.0 * factor / (factor + 27.13);
        }
        // The white's achromatic response. camFromXyz() forms the same sum for a colour and
        // divides by this, so the white itself comes out at J = 100.
        aw = (2.0 * rgbA[0] + rgbA[1] + 0.05 * rgbA[2]) * nbb;
    }
};

// Built on the first call and shared by both directions, which only undo each other under the same
// conditions.
const ViewingConditions &viewing()
{
    static const ViewingConditions vc;
    return vc;
}

struct Cam {
    double hue, chroma, j;
};

Cam camFromXyz(const Vec3 &xyz)
{
    const auto &vc = viewing();
    const Vec3 rgbC = mul(kCat16, xyz);
    Vec3 rgbA {};
    for (int i = 0; i < 3; ++i) {
        const double d = vc.rgbD[i] * rgbC[i];
        const double af = std::pow(vc.fl * std::abs(d) / 100.0, 0.42);
        // The power is taken of the magnitude and the sign put back afterwards, since an adapted
        // response can be negative.
        rgbA[i] = std::copysign(400.0 * af / (af + 27.13), d);
    }
    const double a = (11.0 * rgbA[0] - 12.0 * rgbA[1] + rgbA[2]) / 11.0;
    const double b = (rgbA[0] + rgbA[1] - 2.0 * rgbA[2]) / 9.0;
    const double u = (20.0 * rgbA[0] + 20.0 * rgbA[1] + 21.0 * rgbA[2]) / 20.0;
    const double p2 = (40.0 * rgbA[0] + 20.0 * rgbA[1] + rgbA[2]) / 20.0;
    const double hue = sanitizedDegrees(std::atan2(b, a) * 180.0 / kPi);
    const double ac = p2 * vc.nbb;
    const double j = 100.0 * std::pow(ac / vc.aw, vc.c * vc.z);
    const double huePrime = hue < 20.14 ? hue + 360.0 : hue;
    const double eHue = 0.25 * (std::cos(huePrime * kPi / 180.0 + 2.0) + 3.8);
    const double p1 = 50000.0 / 13.0 * eHue * vc.nc * vc.nbb;
    // The 0.305 keeps the divisor above zero for black, where a, b and u are all 0.
    const double t = p1 * std::hypot(a, b) / (u + 0.305);
    const double alpha = std::pow(t, 0.9) * std::pow(1.64 - std::pow(0.29, vc.n), 0.73);
    return {hue, alpha * std::sqrt(j / 100.0), j};
}

// What a hue alone decides of the CAM16 inverse: worked out once per search,
// not at every step of it.
struct HueTerms {
    double eHue, hSin, hCos;
};

HueTerms hueTerms(double hue)
{
    // camFromXyz() adds 360 to hues below 20.14 before its cosine. A full turn does not alter the
    // cosine, so the step is left out here.
    const double hRad = hue * kPi / 180.0;
    return {0.25 * (std::cos(hRad + 2.0) + 3.8), std::sin(hRad), std::cos(hRad)};
}

double alphaScale()
{
    // The same factor as in camFromXyz()'s alpha; the two have to stay equal for the inverse to
    // hold.
    static const double scale = std::pow(1.64 - std::pow(0.29, viewing().n), 0.73);
    return scale;
}

// Linear sRGB (0..100 per channel) of a CAM16 colour.
Vec3 linearRgbFromCam(double j, double chroma, const HueTerms &h)
{
    const auto &vc = viewing();
    // Zero is handled apart because J = 0 would divide by zero.
    const double alpha = (chroma == 0.0 || j == 0.0) ? 0.0 : chroma / std::sqrt(j / 100.0);
    const double t = std::pow(alpha / alphaScale(), 1.0 / 0.9);
    const double ac = vc.aw * std::pow(j / 100.0, 1.0 / vc.c / vc.z);
    const double p1 = h.eHue * (50000.0 / 13.0) * vc.nc * vc.nbb;
    const double p2 = ac / vc.nbb;
    const double gamma = 23.0 * (p2 + 0.305) * t / (23.0 * p1 + 11.0 * t * h.hCos + 108.0 * t * h.hSin);
    const double a = gamma * h.hCos;
    const double b = gamma * h.hSin;
    const Vec3 rgbA {(460.0 * p2 + 451.0 * a + 288.0 * b) / 1403.0,
        (460.0 * p2 - 891.0 * a - 261.0 * b) / 1403.0, (460.0 * p2 - 220.0 * a - 6300.0 * b) / 1403.0};
    Vec3 rgbF {};
    for (int i = 0; i < 3; ++i) {
        // Undoes the compression of the responses, which stay below 400 in magnitude. Anything
        // past that would give a negative base for pow() and is held to 0.
        const double base = std::max(0.0, 27.13 * std::abs(rgbA[i]) / (400.0 - std::abs(rgbA[i])));
        rgbF[i] = std::copysign(100.0 / vc.fl * std::pow(base, 1.0 / 0.42), rgbA[i]) / vc.rgbD[i];
    }
    return mul(kXyzToSrgb, mul(kCat16Inverse, rgbF));
}

QRgb argbFromLinear(const Vec3 &rgb)
{
    return qRgb(delinearized(rgb[0]), delinearized(rgb[1]), delinearized(rgb[2]));
}

QRgb greyFromLstar(double lstar)
{
    // The luminance row of kSrgbToXyz adds up to 1, so three equal channels of y have exactly that
    // luminance.
    const double y = yFromLstar(lstar);
    return argbFromLinear({y, y, y});
}

// The J at which (hue, chroma) has luminance y; luminance grows with J. The
// bracket is halved first, which steers clear of the pole that strong
// chromas put at small J, and then narrowed by false position (the Illinois
// rule): some twenty steps where halving alone took sixty, and the theme is
// derived from these at every start.
std::pair<double, Vec3> findByJ(const HueTerms &hue, double chroma, double y)
{
    const auto luminance = [](const Vec3 &rgb) {
        return kSrgbToXyz[1][0] * rgb[0] + kSrgbToXyz[1][1] * rgb[1] + kSrgbToXyz[1][2] * rgb[2];
    };
    double lo = 0.0, hi = 100.0;
    Vec3 rgbLo {}, rgbHi {};
    double fLo = 0.0, fHi = 0.0;
    bool haveLo = false, haveHi = false;
    // Ten halvings bring the bracket in J from 100 down to about 0.1.
    for (int i = 0; i < 10; ++i) {
        const double mid = (lo + hi) / 2.0;
        const Vec3 rgb = linearRgbFromCam(mid, chroma, hue);
        const double f = luminance(rgb) - y;
        if (f < 0.0)
            lo = mid, fLo = f, rgbLo = rgb, haveLo = true;
        else
            hi = mid, fHi = f, rgbHi = rgb, haveHi = true;
    }
    // An end that never moved has not been evaluated yet, and the false position step needs the
    // difference at both ends.
    if (!haveLo) {
        rgbLo = linearRgbFromCam(lo, chroma, hue);
        fLo = luminance(rgbLo) - y;
    }
    if (!haveHi) {
        rgbHi = linearRgbFromCam(hi, chroma, hue);
        fHi = luminance(rgbHi) - y;
    }
    // Without a change of sign the target lies at or beyond an end of the range, and that end is
    // the answer.
    if (fLo >= 0.0)
        return {lo, rgbLo};
    if (fHi <= 0.0)
        return {hi, rgbHi};
    int side = 0;
    for (int i = 0; i < 100 && hi - lo > 1e-12; ++i) {
        // Where the straight line between the ends crosses zero: lo 10 with -1 and hi 14 with 3
        // give 11. If rounding puts the crossing outside the bracket, the midpoint is used
        // instead.
        const double j = (lo * fHi - hi * fLo) / (fHi - fLo);
        const double mid = j > lo && j < hi ? j : (lo + hi) / 2.0;
        const Vec3 rgb = linearRgbFromCam(mid, chroma, hue);
        const double f = luminance(rgb) - y;
        if (std::abs(f) < 1e-11)
            return {mid, rgb};
        if (f < 0.0) {
            lo = mid, fLo = f, rgbLo = rgb;
            // When the same end moves twice running, the other end's stored difference is halved,
            // which pulls the next crossing towards the end that is stuck.
            if (side == -1)
                fHi /= 2.0;
            side = -1;
        } else {
            hi = mid, fHi = f, rgbHi = rgb;
            if (side == 1)
                fLo /= 2.0;
            side = 1;
        }
    }
    return -fLo < fHi ? std::pair {lo, rgbLo} : std::pair {hi, rgbHi};
}

bool inGamut(const Vec3 &rgb)
{
    // Leaves room for rounding, so that pure white or a channel at zero is not taken for out of
    // range.
    constexpr double eps = 1e-7;
    return std::ranges::all_of(rgb, [](double c) { return c >= -eps && c <= 100.0 + eps; });
}

} // namespace

Hct::Hct(QRgb argb)
    : m_argb(argb)
{
    const Vec3 linear {linearized(qRed(argb)), linearized(qGreen(argb)), linearized(qBlue(argb))};
    const Vec3 xyz = mul(kSrgbToXyz, linear);
    const Cam cam = camFromXyz(xyz);
    m_hue = cam.hue;
    m_chroma = cam.chroma;
    m_tone = lstarFromY(xyz[1]);
}

Hct Hct::fromArgb(QRgb argb)
{
    // Sets the alpha to opaque, whatever was passed in.
    return Hct(argb | 0xFF000000);
}

Hct Hct::from(double hue, double chroma, double tone)
{
    hue = sanitizedDegrees(hue);
    // Near grey, black or white the hue no longer matters, so the search is skipped. Tones outside
    // the range end here too: 120 becomes white.
    if (chroma < 1e-4 || tone < 1e-4 || tone > 99.9999)
        return Hct(greyFromLstar(std::clamp(tone, 0.0, 100.0)));
    const double y = yFromLstar(tone);
    const HueTerms terms = hueTerms(hue);
    auto rgb = findByJ(terms, chroma, y).second;
    if (!inGamut(rgb)) {
        // The colours of one hue and tone that sRGB can show run from grey up to
        // a largest chroma: find that edge, far finer than a channel's step.
        double lo = 0.0, hi = chroma;
        // lo stays at a chroma that fits and hi at one that does not. From a chroma of 100 this
        // takes 37 halvings, each with a full search for J.
        while (hi - lo > 1e-9) {
            const double mid = (lo + hi) / 2.0;
            (inGamut(findByJ(terms, mid, y).second) ? lo : hi) = mid;
        }
        rgb = findByJ(terms, lo, y).second;
    }
    // inGamut() lets channels through that are a trace outside 0..100; they are brought back here.
    for (auto &c : rgb)
        c = std::clamp(c, 0.0, 100.0);
    return Hct(argbFromLinear(rgb));
}

// Gives the same tone as an Hct of this colour, without the CAM16 work; the alpha is ignored.
double lstarFromArgb(QRgb argb)
{
    const Vec3 linear {linearized(qRed(argb)), linearized(qGreen(argb)), linearized(qBlue(argb))};
    return lstarFromY(mul(kSrgbToXyz, linear)[1]);
}

} // namespace tl::design
