/*
 * gradient_fill.cpp -- the rounded rectangle cut into bands of the
 * gradient, with a one-pixel smoothed edge, as one geometry.
 */
#include "gradient_fill.h"

#include <QSGGeometryNode>
#include <QSGVertexColorMaterial>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

struct Vertex {
    float x, y;
    unsigned char r, g, b, a;
};
static_assert(sizeof(Vertex) == sizeof(QSGGeometry::ColoredPoint2D));

/* one point of the outline: where the shape's colour is full (inner),
 * where the smoothed edge has faded out (outer), and its place along
 * the gradient */
struct Point {
    QPointF inner, outer;
    double t;
};

/* where the gradient's colour changes its slope: each band between two of
 * them (and beyond both ends) is filled with a colour linear in place */
constexpr double kStops[] = {0.0, 0.5, 1.0};
constexpr double kOnLine = 1e-9;

QColor colorOf(const QVariant &v)
{
    if (v.metaType() == QMetaType::fromType<QColor>())
        return v.value<QColor>();
    return QColor(v.toString());
}

unsigned char byte(double v)
{
    return static_cast<unsigned char>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
}

QPointF lerp(const QPointF &a, const QPointF &b, double s)
{
    return a + (b - a) * s;
}

/* A rounded rectangle's outline (w by h, corners of radius r in cuts
 * chords each), clockwise from the top left corner's left end, each point
 * with its place along the gradient (along); smooth: each point's twin half
 * a pixel outside, for the smoothed edge. The points where the stops' lines
 * cross the outline join it, so that each band of the shape is a run of
 * the outline's points. */
template <typename Along>
std::vector<Point> roundedOutline(double w, double h, double r, int cuts, bool smooth, const Along &along)
{
    std::vector<Point> corners;
    corners.reserve(4 * (cuts + 1));
    const double cx[4] = {r, w - r, w - r, r};
    const double cy[4] = {r, r, h - r, h - r};
    for (int q = 0; q < 4; ++q)
        for (int k = 0; k <= cuts; ++k) {
            const double angle = M_PI * (1.0 + 0.5 * q + (cuts ? 0.5 * k / cuts : 0.0));
            const QPointF u(std::cos(angle), std::sin(angle));
            const QPointF centre(cx[q], cy[q]);
            Point p;
            if (smooth) {
                p.inner = centre + u * (r - 0.5);
                p.outer = centre + u * (r + 0.5);
            } else {
                p.inner = p.outer = centre;
            }
            p.t = along(p.inner);
            corners.push_back(p);
        }
    std::vector<Point> outline;
    outline.reserve(corners.size() * 2);
    for (size_t i = 0; i < corners.size(); ++i) {
        const Point &a = corners[i], &b = corners[(i + 1) % corners.size()];
        outline.push_back(a);
        if (a.t == b.t)
            continue;
        for (int s = 0; s < 3; ++s) {
            const int line = b.t > a.t ? s : 2 - s; /* in the order met from a to b */
            const double at = kStops[line];
            if ((a.t - at) * (b.t - at) < 0 && std::abs(a.t - at) > kOnLine && std::abs(b.t - at) > kOnLine) {
                const double f = (at - a.t) / (b.t - a.t);
                outline.push_back(Point{lerp(a.inner, b.inner, f), lerp(a.outer, b.outer, f), at});
            }
        }
    }
    return outline;
}

/* The triangles of a fill over an outline: each band (beyond the start,
 * the two halves, beyond the end) as a fan, then, smooth, the edge from
 * the full colour inside (points 0 to n - 1) to clear outside (n to
 * 2n - 1). */
std::vector<quint16> triangles(const std::vector<Point> &outline, bool smooth)
{
    const int n = int(outline.size());
    std::vector<quint16> indices;
    indices.reserve(size_t(n) * 9);
    /* a band's points, in order, are a convex polygon */
    const double lows[4] = {-HUGE_VAL, 0.0, 0.5, 1.0};
    const double highs[4] = {0.0, 0.5, 1.0, HUGE_VAL};
    std::vector<quint16> band;
    for (int b = 0; b < 4; ++b) {
        band.clear();
        for (int i = 0; i < n; ++i)
            if (outline[i].t >= lows[b] - kOnLine && outline[i].t <= highs[b] + kOnLine)
                band.push_back(quint16(i));
        for (size_t k = 1; k + 1 < band.size(); ++k)
            indices.insert(indices.end(), {band[0], band[k], band[k + 1]});
    }
    /* the smoothed edge: from the full colour inside to clear outside */
    if (smooth)
        for (int i = 0; i < n; ++i) {
            const quint16 a = quint16(i), b = quint16((i + 1) % n), c = quint16(n + i), e = quint16(n + (i + 1) % n);
            indices.insert(indices.end(), {a, b, c, b, e, c});
        }
    return indices;
}

} // namespace

GradientFill::GradientFill(QQuickItem *parent) : QQuickItem(parent)
{
    setFlag(ItemHasContents, true);
}

void GradientFill::setColors(const QVariantList &c)
{
    if (c == colors_)
        return;
    colors_ = c;
    emit colorsChanged();
    update();
}

void GradientFill::setFillOpacity(double o)
{
    if (o == fillOpacity_)
        return;
    fillOpacity_ = o;
    emit fillOpacityChanged();
    update();
}

void GradientFill::setRadius(double r)
{
    if (r == radius_)
        return;
    radius_ = r;
    emit radiusChanged();
    update();
}

void GradientFill::setFrom(const QPointF &p)
{
    if (p == from_)
        return;
    from_ = p;
    emit fromChanged();
    update();
}

QPointF GradientFill::to() const
{
    return toSet_ ? to_ : QPointF(width(), height());
}

void GradientFill::setTo(const QPointF &p)
{
    if (toSet_ && p == to_)
        return;
    const QPointF was = to();
    to_ = p;
    toSet_ = true;
    if (was != p)
        emit toChanged();
    update();
}

void GradientFill::resetTo()
{
    if (!toSet_)
        return;
    const QPointF was = to();
    toSet_ = false;
    if (was != to())
        emit toChanged();
    update();
}

std::array<QColor, 3> GradientFill::stops(const QVariantList &palette, double opacity)
{
    const qsizetype n = palette.size();
    if (n == 0)
        return {QColor(0, 0, 0, 0), QColor(0, 0, 0, 0), QColor(0, 0, 0, 0)};
    auto at = [&](qsizetype i) {
        QColor c = colorOf(palette.at(std::min(i, n - 1)));
        c.setAlphaF(float(std::clamp(c.alphaF() * opacity, 0.0, 1.0)));
        return c;
    };
    const QColor first = at(0), last = at(n - 1);
    QColor middle = n >= 3 ? at(1)
                           : QColor::fromRgbF((first.redF() + last.redF()) / 2, (first.greenF() + last.greenF()) / 2,
                                              (first.blueF() + last.blueF()) / 2, (first.alphaF() + last.alphaF()) / 2);
    return {first, middle, last};
}

void GradientFill::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size()) {
        if (!toSet_)
            emit toChanged();
        update();
    }
}

QSGNode *GradientFill::updatePaintNode(QSGNode *old, UpdatePaintNodeData *)
{
    auto *node = static_cast<QSGGeometryNode *>(old);
    const double w = width(), h = height();
    const std::array<QColor, 3> stop = stops(colors_, fillOpacity_);
    if (w <= 0 || h <= 0 || std::all_of(stop.begin(), stop.end(), [](const QColor &c) { return c.alpha() == 0; })) {
        delete node;
        return nullptr;
    }

    /* the outline, clockwise from the top left corner's left end: a
     * rounded corner's quarter circle in cuts fine enough that a chord
     * strays a tenth of a pixel at most, its smoothed edge half a pixel
     * inside and outside; a square corner (no radius) sharp, as a
     * Rectangle without a radius draws it */
    const double r = std::clamp(radius_, 0.0, std::min(w, h) / 2);
    const bool smooth = r >= 0.5;
    const int cuts = smooth ? std::clamp(int(std::ceil(M_PI / 2 / std::acos(1.0 - 0.1 / (r + 0.5)))), 2, 32) : 0;
    /* the place along the gradient as the graphical effects' linear
     * gradient reckons it (the look the fills have always had): the line's
     * direction taken in pixels, the distances along it in parts of the
     * width and height, scaled so that a square's far corner is at 1 */
    const QPointF d = to() - from_;
    const double length = std::hypot(d.x(), d.y());
    const double span = std::hypot(d.x() / w, d.y() / h);
    const double kx = length > 0 && span > 0 ? d.x() / length / w / span : 0.0;
    const double ky = length > 0 && span > 0 ? d.y() / length / h / span : 0.0;
    auto along = [&](const QPointF &p) { return (p.x() - from_.x()) * kx + (p.y() - from_.y()) * ky; };
    const std::vector<Point> outline = roundedOutline(w, h, r, cuts, smooth, along);
    const int n = int(outline.size());

    /* premultiplied colour at a place along the gradient */
    auto colourAt = [&](double t, float x, float y) {
        int i = 0;
        double f = 0;
        if (t >= 1) {
            i = 1, f = 1;
        } else if (t > 0.5) {
            i = 1, f = (t - 0.5) / 0.5;
        } else if (t > 0) {
            i = 0, f = t / 0.5;
        }
        const QColor &a = stop[i], &b = stop[i + 1];
        auto mix = [f](double u, double v) { return u + (v - u) * f; };
        const double aa = a.alphaF(), ba = b.alphaF();
        return Vertex{x,
                      y,
                      byte(mix(a.redF() * aa, b.redF() * ba)),
                      byte(mix(a.greenF() * aa, b.greenF() * ba)),
                      byte(mix(a.blueF() * aa, b.blueF() * ba)),
                      byte(mix(aa, ba))};
    };

    const std::vector<quint16> indices = triangles(outline, smooth);

    if (!node) {
        node = new QSGGeometryNode;
        auto *geometry = new QSGGeometry(QSGGeometry::defaultAttributes_ColoredPoint2D(), 0, 0,
                                         QSGGeometry::UnsignedShortType);
        geometry->setDrawingMode(QSGGeometry::DrawTriangles);
        node->setGeometry(geometry);
        node->setFlag(QSGNode::OwnsGeometry);
        node->setMaterial(new QSGVertexColorMaterial);
        node->setFlag(QSGNode::OwnsMaterial);
    }
    QSGGeometry *geometry = node->geometry();
    geometry->allocate(smooth ? 2 * n : n, int(indices.size()));
    auto *out = static_cast<Vertex *>(geometry->vertexData());
    for (int i = 0; i < n; ++i)
        out[i] = colourAt(outline[i].t, float(outline[i].inner.x()), float(outline[i].inner.y()));
    if (smooth)
        for (int i = 0; i < n; ++i)
            out[n + i] = Vertex{float(outline[i].outer.x()), float(outline[i].outer.y()), 0, 0, 0, 0};
    std::copy(indices.begin(), indices.end(), geometry->indexDataAsUShort());
    node->markDirty(QSGNode::DirtyGeometry);
    return node;
}
