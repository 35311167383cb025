/*
 * text_glow.cpp -- the glow of a text as one texture made on the
 * processor.
 */
#include "text_glow.h"

#include <algorithm>
#include <cmath>

// Makes the image of a coloured glow from the coverage of a text's glyphs. The setters store a
// value, emit its signal and call changed(); make() then takes the glyphs from GlyphImage, runs
// blurPass() across and then down, and tints the result. The radius is kept in logical pixels and
// turned into device pixels in make().
TextGlow::TextGlow(QQuickItem *parent) : GlyphImage(Follows::Size, parent) {}

void TextGlow::setColor(const QColor &c)
{
    if (c == color_)
        return;
    color_ = c;
    emit colorChanged();
    changed();
}

void TextGlow::setRadius(int r)
{
    // Clamped before the comparison, so a negative value on a radius already 0 emits nothing.
    r = std::max(0, r);
    if (r == radius_)
        return;
    radius_ = r;
    emit radiusChanged();
    changed();
}

void TextGlow::setSpread(double s)
{
    if (s == spread_)
        return;
    spread_ = s;
    emit spreadChanged();
    changed();
}

std::vector<float> TextGlow::blurPass(const std::vector<float> &in, int w, int h, bool across, int radius,
                                      double spread)
{
    // The kernel is symmetric, so one side is stored and the sum counts each weight but the centre
    // twice. Radius 4 gives deviation 1.5, weights of about 1, 0.80, 0.41, 0.14 and 0.03, and a
    // sum of about 3.75.
    std::vector<double> weight(size_t(radius) + 1);
    const double deviation = std::max(0.00001, (radius + 1.0) / 3.3333);
    double sum = 0;
    for (int i = 0; i <= radius; ++i) {
        weight[size_t(i)] = std::exp(-double(i) * i / (2 * deviation * deviation));
        sum += i ? 2 * weight[size_t(i)] : weight[0];
    }
    /* the strengthening near the glyphs: a mean of `thickness` counts as
     * full cover */
    const double thickness = std::clamp(1 - spread * 0.98, 0.0, 0.98);
    std::vector<float> out(in.size());
    const int length = across ? w : h;
    const size_t step = across ? 1 : size_t(w);
    for (int line = 0; line < (across ? h : w); ++line) {
        const size_t first = across ? size_t(line) * size_t(w) : size_t(line);
        for (int p = 0; p < length; ++p) {
            double acc = 0;
            for (int i = -radius; i <= radius; ++i) {
                const int q = p + i;
                if (q >= 0 && q < length)
                    acc += weight[size_t(std::abs(i))] * in[first + size_t(q) * step];
            }
            // The sum is not reduced at the edges, so points outside count as no cover. Spread 0.5
            // gives thickness 0.51: a mean of 0.255 becomes 0.5, and 0.51 or more becomes 1.
            const double v = thickness > 0 ? acc / sum / thickness : (acc > 0 ? 1.0 : 0.0);
            out[first + size_t(p) * step] = float(std::min(1.0, v));
        }
    }
    return out;
}

QImage TextGlow::make(qreal dpr, QRectF *rect)
{
    if (!color_.alpha())
        return {};
    const int r = int(std::lround(radius_ * dpr));
    const QImage glyphs = GlyphImage::glyphs(source(), dpr, r);
    if (glyphs.isNull())
        return {};
    const int w = glyphs.width(), h = glyphs.height();
    std::vector<float> cover(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(glyphs.constScanLine(y));
        for (int x = 0; x < w; ++x)
            cover[size_t(y) * size_t(w) + size_t(x)] = float(qAlpha(line[x]) / 255.0);
    }

    /* across, kept in 8 bits as the effect's first pass is, then down */
    std::vector<float> across = blurPass(cover, w, h, true, r, spread_);
    for (float &v : across)
        v = float(std::lround(v * 255.0) / 255.0);
    const std::vector<float> glow = blurPass(across, w, h, false, r, spread_);

    QImage out(w, h, QImage::Format_RGBA8888_Premultiplied);
    const double a = color_.alphaF();
    const double cr = color_.redF() * a, cg = color_.greenF() * a, cb = color_.blueF() * a;
    for (int y = 0; y < h; ++y) {
        uchar *line = out.scanLine(y);
        for (int x = 0; x < w; ++x) {
            const double k = glow[size_t(y) * size_t(w) + size_t(x)];
            uchar *px = line + 4 * x;
            // Colour and alpha are scaled by the same k, which keeps the pixel premultiplied.
            px[0] = uchar(std::lround(cr * k * 255));
            px[1] = uchar(std::lround(cg * k * 255));
            px[2] = uchar(std::lround(cb * k * 255));
            px[3] = uchar(std::lround(a * k * 255));
        }
    }
    /* around the item, radius (whole device pixels) beyond each side */
    const double margin = r / dpr;
    *rect = QRectF(-margin, -margin, w / dpr, h / dpr);
    return out;
}
