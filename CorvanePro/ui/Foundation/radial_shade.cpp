/*
 * radial_shade.cpp -- the rings of an elliptical gradient as one geometry.
 */
#include "radial_shade.h"

#include <QSGGeometryNode>
#include <QSGVertexColorMaterial>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace {

/* points around each ring: the chords stay within a thousandth of the
 * ellipse's radius */
constexpr int kAround = 96;

struct Vertex {
    float x, y;
    unsigned char r, g, b, a;
};
static_assert(sizeof(Vertex) == sizeof(QSGGeometry::ColoredPoint2D));

unsigned char byte(double v)
{
    return static_cast<unsigned char>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
}

struct Stop {
    double at;
    QColor color;
};

} // namespace

RadialShade::RadialShade(QQuickItem *parent) : QQuickItem(parent)
{
    setFlag(ItemHasContents, true);
}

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

void RadialShade::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    update();
}

QSGNode *RadialShade::updatePaintNode(QSGNode *old, UpdatePaintNodeData *)
{
    auto *node = static_cast<QSGGeometryNode *>(old);
    /* the stops in order of position, within 0...1; a gradient's colour
     * before its first stop is the first stop's */
    std::vector<Stop> stops;
    for (qsizetype i = 0; i < std::min(colors_.size(), positions_.size()); ++i) {
        const QColor c = colors_[i].value<QColor>();
        if (c.isValid())
            stops.push_back({std::clamp(positions_[i].toDouble(), 0.0, 1.0), c});
    }
    std::stable_sort(stops.begin(), stops.end(), [](const Stop &a, const Stop &b) { return a.at < b.at; });
    if (stops.empty() || rx_ <= 0 || ry_ <= 0) {
        delete node;
        return nullptr;
    }
    if (stops.front().at > 0)
        stops.insert(stops.begin(), {0.0, stops.front().color});
    if (stops.back().at < 1)
        stops.push_back({1.0, stops.back().color});
    /* ring k at stops[k + 1] (the first stop is the centre) */
    const int rings = int(stops.size()) - 1;
    const int vertices = 1 + rings * kAround, indices = 3 * kAround + 6 * kAround * (rings - 1);
    if (!node || node->geometry()->vertexCount() != vertices) {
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
    const double cx = width() / 2, cy = height() / 2;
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
    node->markDirty(QSGNode::DirtyGeometry);
    return node;
}
