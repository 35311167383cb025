/*
 * text_gradient.cpp -- a gradient through a text's glyphs as one texture
 * made on the processor.
 */
#include "text_gradient.h"

#include <QQmlListReference>

#include <algorithm>
#include <cmath>
#include <utility>

// Colours the coverage of a text's glyphs with a linear gradient, pixel by pixel. The work is in
// two stages: the glyph coverage is cached in cover_, and make() colours it from the current stops
// and line. Setters for the line or gradient call changed() and leave the cache alone, while
// glyphsChanged() empties it first.
TextGradient::TextGradient(QQuickItem *parent) : GlyphImage(Follows::Geometry, parent) {}

void TextGradient::setStart(const QPointF &p)
{
    if (p == start_)
        return;
    start_ = p;
    emit startChanged();
    changed();
}

void TextGradient::setEnd(const QPointF &p)
{
    if (p == end_)
        return;
    end_ = p;
    emit endChanged();
    changed();
}

void TextGradient::setGradient(QObject *g)
{
    if (g == gradient_)
        return;
    // The old gradient must be let go first, or its later changes would still trigger a repaint
    // here. The new one is connected by signal name because it is known only as a QObject.
    disconnect(gradientWatch_);
    gradient_ = g;
    /* a Gradient tells of a change of its stops by updated() */
    if (g && g->metaObject()->indexOfSignal("updated()") >= 0)
        gradientWatch_ = connect(g, SIGNAL(updated()), this, SLOT(gradientUpdated()));
    emit gradientChanged();
    changed();
}

void TextGradient::glyphsChanged()
{
    cover_ = QImage();
    changed();
}

std::vector<TextGradient::Stop> TextGradient::stops() const
{
    std::vector<Stop> out;
    if (!gradient_)
        return out;
    // Stops are read through the property system by name, so no gradient class is needed here. A
    // null entry or one without a valid colour is left out.
    QQmlListReference list(gradient_, "stops");
    if (!list.isValid())
        return out;
    for (qsizetype i = 0; i < list.count(); ++i) {
        const QObject *stop = list.at(i);
        if (!stop)
            continue;
        const QColor c = stop->property("color").value<QColor>();
        if (c.isValid())
            out.push_back({stop->property("position").toDouble(), c});
    }
    // A stable sort keeps stops at the same position in their declared order, which makes a hard
    // edge: with red then blue at 0.5, 0.5 itself is red and anything just above starts from blue.
    std::stable_sort(out.begin(), out.end(), [](const Stop &a, const Stop &b) { return a.at < b.at; });
    return out;
}

// Finds the first stop at or beyond t and mixes it with the one before. Mixing premultiplied keeps
// the hue: from opaque red to transparent black, t = 0.25 gives (0.75, 0, 0, 0.75), still pure
// red.
std::array<double, 4> TextGradient::colourAt(const std::vector<Stop> &stops, double t)
{
    if (stops.empty())
        return {0, 0, 0, 0};
    auto premultiplied = [](const QColor &c) {
        const double a = c.alphaF();
        return std::array<double, 4>{c.redF() * a, c.greenF() * a, c.blueF() * a, a};
    };
    if (t <= stops.front().at)
        return premultiplied(stops.front().color);
    for (size_t i = 1; i < stops.size(); ++i) {
        if (t > stops[i].at)
            continue;
        const double span = stops[i].at - stops[i - 1].at;
        const double f = span > 0 ? (t - stops[i - 1].at) / span : 1.0;
        const std::array<double, 4> a = premultiplied(stops[i - 1].color), b = premultiplied(stops[i].color);
        return {a[0] + (b[0] - a[0]) * f, a[1] + (b[1] - a[1]) * f, a[2] + (b[2] - a[2]) * f,
                a[3] + (b[3] - a[3]) * f};
    }
    return premultiplied(stops.back().color);
}

QImage TextGradient::make(qreal dpr, QRectF *rect)
{
    // The coverage depends on the device pixel ratio too, so a move to another screen density
    // makes it again.
    if (cover_.isNull() || coverDpr_ != dpr) {
        cover_ = glyphs(source(), dpr, 0);
        coverDpr_ = dpr;
    }
    const std::vector<Stop> stop = stops();
    if (cover_.isNull() || stop.empty())
        return {};
    /* the source's rectangle in this item */
    const QPointF origin = mapFromItem(source(), QPointF(0, 0));
    *rect = QRectF(origin, QSizeF(cover_.width() / dpr, cover_.height() / dpr));

    /* the place along the gradient as the graphical effects' linear
     * gradient reckons it: the line's direction taken in pixels, the
     * distances along it in parts of this item's width and height, scaled
     * so that a square's far corner is at 1 */
    const double w = std::max(width(), 1e-9), h = std::max(height(), 1e-9);
    const QPointF d = end_ - start_;
    const double length = std::hypot(d.x(), d.y());
    const double span = std::hypot(d.x() / w, d.y() / h);
    // For a 200 by 100 item with the line from (0, 0) to (200, 0), kx is 1/200, so x = 100 lies at
    // 0.5. Along its diagonal the far corner comes to about 0.95. When start and end coincide both
    // factors are 0 and every pixel takes the colour at 0.
    const double kx = length > 0 && span > 0 ? d.x() / length / w / span : 0.0;
    const double ky = length > 0 && span > 0 ? d.y() / length / h / span : 0.0;

    const int cw = cover_.width(), ch = cover_.height();
    QImage out(cw, ch, QImage::Format_RGBA8888_Premultiplied);
    for (int y = 0; y < ch; ++y) {
        const auto *in = reinterpret_cast<const QRgb *>(cover_.constScanLine(y));
        uchar *line = out.scanLine(y);
        // The half pixel samples at the pixel's centre.
        const double py = origin.y() + (y + 0.5) / dpr - start_.y();
        for (int x = 0; x < cw; ++x) {
            uchar *px = line + 4 * x;
            const int cover = qAlpha(in[x]);
            // A new QImage's memory is not initialised, so uncovered pixels must be written as
            // zero and not just skipped.
            if (cover == 0) {
                px[0] = px[1] = px[2] = px[3] = 0;
                continue;
            }
            const double px0 = origin.x() + (x + 0.5) / dpr - start_.x();
            const std::array<double, 4> c = colourAt(stop, px0 * kx + py * ky);
            /* the colour at full cover is c * 255 */
            const double k = cover;
            px[0] = uchar(std::lround(std::clamp(c[0], 0.0, 1.0) * k));
            px[1] = uchar(std::lround(std::clamp(c[1], 0.0, 1.0) * k));
            px[2] = uchar(std::lround(std::clamp(c[2], 0.0, 1.0) * k));
            px[3] = uchar(std::lround(std::clamp(c[3], 0.0, 1.0) * k));
        }
    }
    return out;
}
