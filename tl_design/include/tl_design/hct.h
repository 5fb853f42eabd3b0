#pragma once

#include <QRgb>

namespace tl::design {

// A colour by hue and chroma of the CAM16 appearance model (standard sRGB
// viewing conditions) and tone, the CIE L* lightness. Tone alone decides
// contrast, which is why schemes are built by picking tones of one hue.
class Hct {
public:
    [[nodiscard]] static Hct fromArgb(QRgb argb);
    // The displayable colour closest to the request: hue and tone are kept,
    // chroma is lowered to what sRGB can show at that hue and tone.
    [[nodiscard]] static Hct from(double hue, double chroma, double tone);

    [[nodiscard]] double hue() const { return m_hue; }
    [[nodiscard]] double chroma() const { return m_chroma; }
    [[nodiscard]] double tone() const { return m_tone; }
    [[nodiscard]] QRgb toArgb() const { return m_argb; }

private:
    explicit Hct(QRgb argb);
    double m_hue = 0;
    double m_chroma = 0;
    double m_tone = 0;
    QRgb m_argb = 0xFF000000;
};

// One hue and chroma across the tone scale 0 (black) to 100 (white).
class TonalPalette {
public:
    TonalPalette(double hue, double chroma)
        : m_hue(hue)
        , m_chroma(chroma)
    {
    }
    [[nodiscard]] QRgb tone(double tone) const { return Hct::from(m_hue, m_chroma, tone).toArgb(); }
    [[nodiscard]] double hue() const { return m_hue; }
    [[nodiscard]] double chroma() const { return m_chroma; }

private:
    double m_hue;
    double m_chroma;
};

// CIE L* of a colour, 0 to 100.
[[nodiscard]] double lstarFromArgb(QRgb argb);

} // namespace tl::design
