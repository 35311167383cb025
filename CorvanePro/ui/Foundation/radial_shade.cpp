/*
 * radial_shade.cpp -- the rings of an elliptical gradient as one geometry.
 */
#include "radial_shade.h"

#include <QSGGeometryNode>
#include <QSGVertexColorMaterial>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

namespace {

/* points around each ring: the chords stay within a thousandth of the
 * ellipse's radius */
constexpr int kAround = 96;

// vertexData() is cast to this type in updatePaintNode, so the fields must keep the order of
// ColoredPoint2D as well as its size. The colour bytes are premultiplied by alpha, as
// QSGVertexColorMaterial expects.
struct Vertex {
    float x, y;
    unsigned char r, g, b, a;
};
static_assert(sizeof(Vertex) == sizeof(QSGGeometry::ColoredPoint2D));

// Clamping comes before the cast, so a value slightly outside 0 to 1 cannot wrap round to the
// other end. 0.5 gives 127.5, which lround takes to 128.
unsigned char byte(double v)
{
    return static_cast<unsigned char>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
}

struct Stop {
    double at;
    QColor color;
};

/* a point with its premultiplied colour, 0 to 1 */
struct Shaded {
    // Doubles hold the point through the successive cuts, so rounding to bytes happens once, in
    // vertexOf.
    double x, y;
    std::array<double, 4> c;
};

// f = 0 gives a and f = 1 gives b. The colours are mixed premultiplied, just as the scene graph
// interpolates them, so a cut does not change the colour along an edge.
Shaded mix(const Shaded &a, const Shaded &b, double f)
{
    Shaded out{a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f, {}};
    for (size_t i = 0; i < 4; ++i)
        out.c[i] = a.c[i] + (b.c[i] - a.c[i]) * f;
    return out;
}

std::array<double, 4> premultipliedOf(const QColor &c)
{
    const double a = c.alphaF();
    return {c.redF() * a, c.greenF() * a, c.blueF() * a, a};
}

Vertex vertexOf(const Shaded &p)
{
    return Vertex{float(p.x), float(p.y), byte(p.c[0]), byte(p.c[1]), byte(p.c[2]), byte(p.c[3])};
}

/* The part of a convex polygon inside another convex polygon (its points
 * clockwise on screen), the colours mixed along the cut edges. */
std::vector<Shaded> clipTo(std::vector<Shaded> poly, const std::vector<QPointF> &inside)
{
    std::vector<Shaded> next;
    // Each pass cuts the polygon by the line through one edge of inside and hands the remainder to
    // the next pass. This holds only for a convex inside.
    for (size_t e = 0; e < inside.size() && !poly.empty(); ++e) {
        const QPointF a = inside[e], b = inside[(e + 1) % inside.size()];
        // Positive on the inner side, as y grows downwards: for the edge (0,0) to (10,0), the
        // point (5,3) gives 30. An edge whose two ends coincide gives 0 everywhere and cuts
        // nothing.
        auto side = [&](const Shaded &p) { return (b.x() - a.x()) * (p.y - a.y()) - (b.y() - a.y()) * (p.x - a.x()); };
        next.clear();
        for (size_t i = 0; i < poly.size(); ++i) {
            const Shaded &p = poly[i], &q = poly[(i + 1) % poly.size()];
            const double sp = side(p), sq = side(q);
            if (sp >= 0)
                next.push_back(p);
            // The line is crossed between p and q, so sp and sq cannot be equal here. With sp = 3
            // and sq = -1 the new point lies 0.75 of the way from p to q.
            if ((sp >= 0) != (sq >= 0))
                next.push_back(mix(p, q, sp / (sp - sq)));
        }
        poly.swap(next);
    }
    return poly;
}

/* The triangles of the gradient around (cx, cy) (radii rx, ry) inside the
 * rectangle of w by h rounded by cornerRadius, with its smoothed edge. */
std::vector<Vertex> clippedShade(const std::vector<Stop> &stops, double cx, double cy, double rx, double ry, double w,
                                 double h, double cornerRadius)
{
    std::vector<Vertex> out;
    if (w <= 0 || h <= 0)
        return out;
    /* the gradient's colour at a point: nothing beyond the ellipse */
    auto shadeAt = [&](double x, double y) {
        // Distance as a share of the ellipse: with radii 100 and 50, a point 30 across and 20 down
        // gives hypot(0.3, 0.4) = 0.5. Both radii must be above zero, which updatePaintNode checks
        // first.
        const double s = std::hypot((x - cx) / rx, (y - cy) / ry);
        Shaded p{x, y, {0, 0, 0, 0}};
        if (s > 1)
            return p;
        for (size_t i = 1; i < stops.size(); ++i)
            if (s <= stops[i].at || i + 1 == stops.size()) {
                const double span = stops[i].at - stops[i - 1].at;
                // With stops at 0.4 and 1, s = 0.55 gives 0.15 / 0.6 = 0.25. Two stops at one
                // position have no span to divide by, and the later colour is taken.
                const double f = span > 0 ? std::clamp((s - stops[i - 1].at) / span, 0.0, 1.0) : 1.0;
                const std::array<double, 4> a = premultipliedOf(stops[i - 1].color), b = premultipliedOf(stops[i].color);
                for (size_t k = 0; k < 4; ++k)
                    p.c[k] = a[k] + (b[k] - a[k]) * f;
                return p;
            }
        return p;
    };

    /* the rounded outline, clockwise from the top left corner's left end,
     * as Fill cuts it: its smoothed edge half a pixel inside and outside;
     * a square corner (no radius) sharp */
    const double r = std::clamp(cornerRadius, 0.0, std::min(w, h) / 2);
    // Under half a pixel of radius there is no room to move a corner's arc half a pixel inwards,
    // so the outline is neither rounded by cuts nor smoothed.
    const bool smooth = r >= 0.5;
    // A step turns by at most acos(1 - 0.1 / R), R being the radius of the outer smoothed outline,
    // until the limit of 32 is reached. A radius of 9.5 gives R = 10, an angle of 0.1415 and so 12
    // steps a corner.
    const int cuts = smooth ? std::clamp(int(std::ceil(M_PI / 2 / std::acos(1.0 - 0.1 / (r + 0.5)))), 2, 32) : 0;
    const double ccx[4] = {r, w - r, w - r, r};
    const double ccy[4] = {r, r, h - r, h - r};
    struct Edge {
        QPointF at, normal;
    };
    std::vector<Edge> edge;
    for (int q = 0; q < 4; ++q)
        for (int k = 0; k <= cuts; ++k) {
            // The angle starts at pi, pointing left, and each corner turns it a quarter further.
            // The last angle of one corner is the first of the next, so a straight side has the
            // same normal at both ends.
            const double angle = M_PI * (1.0 + 0.5 * q + (cuts ? 0.5 * k / cuts : 0.0));
            const QPointF u(std::cos(angle), std::sin(angle));
            edge.push_back({QPointF(ccx[q], ccy[q]) + u * r, u});
        }
    // The rings are cut half a pixel inside the edge because the smoothed band drawn afterwards
    // starts there. The clockwise order of edge carries over, as clipTo needs.
    std::vector<QPointF> inside;
    for (const Edge &e : edge)
        inside.push_back(smooth ? e.at - e.normal * 0.5 : e.at);

    // A convex polygon stays convex when clipped, so triangles from its first point cover it: 5
    // points give 3. The test on k + 1 also handles an empty polygon without the unsigned size
    // wrapping.
    auto fan = [&](const std::vector<Shaded> &poly) {
        for (size_t k = 1; k + 1 < poly.size(); ++k) {
            out.push_back(vertexOf(poly[0]));
            out.push_back(vertexOf(poly[k]));
            out.push_back(vertexOf(poly[k + 1]));
        }
    };
    /* the rings' triangles, cut to the outline */
    const int rings = int(stops.size()) - 1;
    // j may equal kAround, which comes back to the first point after a full turn, so callers pass
    // j + 1 without wrapping it.
    auto ringPoint = [&](int ring, int j) {
        const double s = stops[size_t(ring)].at, angle = 2 * std::numbers::pi * j / kAround;
        return Shaded{cx + s * rx * std::cos(angle), cy + s * ry * std::sin(angle),
                      premultipliedOf(stops[size_t(ring)].color)};
    };
    const Shaded centre{cx, cy, premultipliedOf(stops.front().color)};
    for (int j = 0; j < kAround; ++j)
        fan(clipTo({centre, ringPoint(1, j), ringPoint(1, j + 1)}, inside));
    // The four points go round the quadrilateral, the outer pair in reverse. In any crossing order
    // the polygon would not be convex and both clipTo and fan would fail on it.
    for (int ring = 1; ring < rings; ++ring)
        for (int j = 0; j < kAround; ++j)
            fan(clipTo({ringPoint(ring, j), ringPoint(ring, j + 1), ringPoint(ring + 1, j + 1), ringPoint(ring + 1, j)},
                       inside));
    /* the smoothed edge: from the gradient's colour inside to clear
     * outside, in steps short enough for the gradient to run straight
     * between them */
    if (smooth) {
        std::vector<Edge> around;
        for (size_t i = 0; i < edge.size(); ++i) {
            const Edge &a = edge[i], &b = edge[(i + 1) % edge.size()];
            around.push_back(a);
            const QPointF d = b.at - a.at;
            // A side of 10 pixels gets 3 steps, hence two added points. Coinciding points give 0
            // steps and add none.
            const int steps = int(std::ceil(std::hypot(d.x(), d.y()) / 4.0));
            for (int k = 1; k < steps; ++k)
                around.push_back({a.at + d * (double(k) / steps), a.normal});
        }
        for (size_t i = 0; i < around.size(); ++i) {
            const Edge &a = around[i], &b = around[(i + 1) % around.size()];
            const QPointF ai = a.at - a.normal * 0.5, bi = b.at - b.normal * 0.5;
            const QPointF ao = a.at + a.normal * 0.5, bo = b.at + b.normal * 0.5;
            // The inner colours are sampled on the outline the rings were cut to, so the band
            // takes up the gradient where they stop.
            const Shaded pi = shadeAt(ai.x(), ai.y()), qi = shadeAt(bi.x(), bi.y());
            const Shaded po{ao.x(), ao.y(), {0, 0, 0, 0}}, qo{bo.x(), bo.y(), {0, 0, 0, 0}};
            // Where both inner points are fully clear, as beyond the ellipse, the piece would
            // paint nothing and is left out.
            if (pi.c[3] == 0 && qi.c[3] == 0)
                continue;
            for (const Shaded &p : {pi, qi, po, qi, qo, po})
                out.push_back(vertexOf(p));
        }
    }

    return out;
}

} // namespace

RadialShade::RadialShade(QQuickItem *parent) : QQuickItem(parent)
{
    // Without this flag the scene graph does not call updatePaintNode.
    setFlag(ItemHasContents, true);
}

// An unchanged value returns early, which spares a repaint and keeps property bindings from
// looping. Otherwise update() only schedules the repaint, and updatePaintNode reads the values
// later; the other setters work alike.
void RadialShade::setHorizontalRadius(double r)
{
    if (r == rx_)
        return;
    rx_ = r;
    emit horizontalRadiusChanged();
    update();
}

void RadialShade::setVerticalRadius(double r)
{
    if (r == ry_)
        return;
    ry_ = r;
    emit verticalRadiusChanged();
    update();
}

void RadialShade::setColors(const QVariantList &c)
{
    if (c == colors_)
        return;
    colors_ = c;
    emit colorsChanged();
    update();
}

void RadialShade::setPositions(const QVariantList &p)
{
    if (p == positions_)
        return;
    positions_ = p;
    emit positionsChanged();
    update();
}

void RadialShade::setHorizontalOffset(double d)
{
    if (d == dx_)
        return;
    dx_ = d;
    emit horizontalOffsetChanged();
    update();
}

void RadialShade::setVerticalOffset(double d)
{
    if (d == dy_)
        return;
    dy_ = d;
    emit verticalOffsetChanged();
    update();
}

void RadialShade::setClipped(bool on)
{
    if (on == clipped_)
        return;
    clipped_ = on;
    emit clippedChanged();
    update();
}

// The value is used only while clipped is set.
void RadialShade::setCornerRadius(double r)
{
    if (r == cornerRadius_)
        return;
    cornerRadius_ = r;
    emit cornerRadiusChanged();
    update();
}

// The size sets both the gradient's centre and the clipped rectangle, so the vertices must be
// computed again.
void RadialShade::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    update();
}

QSGNode *RadialShade::updatePaintNode(QSGNode *old, UpdatePaintNodeData *)
{
    // The cast holds because this method returns no other kind of node. Returning null obliges it
    // to delete the old one itself.
    auto *node = static_cast<QSGGeometryNode *>(old);
    /* the stops in order of position, within 0...1; a gradient's colour
     * before its first stop is the first stop's */
    std::vector<Stop> stops;
    // Colours and positions are set separately and may differ in length for a while; the surplus
    // of the longer list is ignored. An invalid colour drops out together with its position, so
    // the other pairs stay matched.
    for (qsizetype i = 0; i < std::min(colors_.size(), positions_.size()); ++i) {
        const QColor c = colors_[i].value<QColor>();
        if (c.isValid())
            stops.push_back({std::clamp(positions_[i].toDouble(), 0.0, 1.0), c});
    }
    // Stability keeps stops at the same position in their listed order, which makes a hard change
    // of colour: the first ends the inner ring, the second starts the outer one.
    std::stable_sort(stops.begin(), stops.end(), [](const Stop &a, const Stop &b) { return a.at < b.at; });
    if (stops.empty() || rx_ <= 0 || ry_ <= 0) {
        delete node;
        return nullptr;
    }
    // With the next step this makes the stops run from exactly 0 to 1, so there are at least two
    // and one ring or more. A single stop at 0.4 becomes three, at 0, 0.4 and 1.
    if (stops.front().at > 0)
        stops.insert(stops.begin(), {0.0, stops.front().color});
    if (stops.back().at < 1)
        stops.push_back({1.0, stops.back().color});
    /* ring k at stops[k + 1] (the first stop is the centre) */
    const int rings = int(stops.size()) - 1;
    // The offsets move the gradient only; the clipped rectangle stays on the item.
    const double cx = width() / 2 + dx_, cy = height() / 2 + dy_;
    if (clipped_) {
        const std::vector<Vertex> out = clippedShade(stops, cx, cy, rx_, ry_, width(), height(), cornerRadius_);
        if (out.empty()) {
            delete node;
            return nullptr;
        }
        // The index count tells the two kinds of node apart: clipped geometry has none, the other
        // kind at least 288. A node left from before clipped was switched is replaced.
        if (!node || node->geometry()->indexCount() != 0) {
            delete node;
            node = new QSGGeometryNode;
            auto *geometry = new QSGGeometry(QSGGeometry::defaultAttributes_ColoredPoint2D(), int(out.size()));
            geometry->setDrawingMode(QSGGeometry::DrawTriangles);
            node->setGeometry(geometry);
            node->setFlag(QSGNode::OwnsGeometry);
            node->setMaterial(new QSGVertexColorMaterial);
            node->setFlag(QSGNode::OwnsMaterial);
        }
        // The number of triangles varies with the cut. allocate() replaces the storage, so
        // vertexData() is fetched only after it, and every vertex is written again.
        if (node->geometry()->vertexCount() != int(out.size()))
            node->geometry()->allocate(int(out.size()));
        std::copy(out.begin(), out.end(), static_cast<Vertex *>(node->geometry()->vertexData()));
        node->markDirty(QSGNode::DirtyGeometry);
        return node;
    }
    // Stops at 0, 0.5 and 1 make 2 rings: 193 vertices and 288 + 576 = 864 indices. The indices
    // are 16 bits wide, which covers up to 682 rings.
    const int vertices = 1 + rings * kAround, indices = 3 * kAround + 6 * kAround * (rings - 1);
    // The indices depend on the counts alone, so a node with matching counts keeps them and only
    // has its vertices rewritten. A clipped node has no indices and never matches.
    if (!node || node->geometry()->vertexCount() != vertices || node->geometry()->indexCount() != indices) {
        delete node;
        node = new QSGGeometryNode;
        auto *geometry = new QSGGeometry(QSGGeometry::defaultAttributes_ColoredPoint2D(), vertices, indices,
                                         QSGGeometry::UnsignedShortType);
        geometry->setDrawingMode(QSGGeometry::DrawTriangles);
        quint16 *index = geometry->indexDataAsUShort();
        for (int j = 0; j < kAround; ++j) {
            *index++ = 0;
            *index++ = quint16(1 + j);
            *index++ = quint16(1 + (j + 1) % kAround);
        }
        for (int ring = 1; ring < rings; ++ring)
            for (int j = 0; j < kAround; ++j) {
                // The last sector wraps to the ring's first vertex: for ring 1 and j = 95, a = 96,
                // b = 1, c = 192 and d = 97.
                const int next = (j + 1) % kAround;
                const quint16 a = quint16(1 + (ring - 1) * kAround + j), b = quint16(1 + (ring - 1) * kAround + next),
                              c = quint16(a + kAround), d = quint16(b + kAround);
                *index++ = a, *index++ = b, *index++ = c;
                *index++ = b, *index++ = d, *index++ = c;
            }
        node->setGeometry(geometry);
        node->setFlag(QSGNode::OwnsGeometry);
        node->setMaterial(new QSGVertexColorMaterial);
        node->setFlag(QSGNode::OwnsMaterial);
    }
    auto premultiplied = [](const QColor &c, float x, float y) {
        const double a = c.alphaF();
        return Vertex{x, y, byte(c.redF() * a), byte(c.greenF() * a), byte(c.blueF() * a), byte(a)};
    };
    // The order written must be the one the indices assume: the centre at 0, then each ring's 96
    // points from the inside out.
    auto *out = static_cast<Vertex *>(node->geometry()->vertexData());
    *out++ = premultiplied(stops.front().color, float(cx), float(cy));
    for (int ring = 1; ring <= rings; ++ring) {
        const double s = stops[size_t(ring)].at;
        for (int j = 0; j < kAround; ++j) {
            const double angle = 2 * std::numbers::pi * j / kAround;
            *out++ = premultiplied(stops[size_t(ring)].color, float(cx + s * rx_ * std::cos(angle)),
                                   float(cy + s * ry_ * std::sin(angle)));
        }
    }
    // The vertices were changed in place, which the scene graph does not notice unless told.
    node->markDirty(QSGNode::DirtyGeometry);
    return node;
}

