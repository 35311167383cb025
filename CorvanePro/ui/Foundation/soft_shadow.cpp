/*
 * soft_shadow.cpp -- the rings of a blurred rounded rectangle as one
 * geometry.
 */
#include "soft_shadow.h"

#include <QSGGeometryNode>
#include <QSGVertexColorMaterial>

#include <algorithm>
#include <cmath>

namespace {

/* rings from 3 deviations inside the edge to 3 outside (the fall-off is
 * under 0.2% beyond), and the cuts of each corner's quarter circle */
constexpr int kRings = 12;
constexpr int kCornerCuts = 8;
constexpr int kOutline = 4 * (kCornerCuts + 1);
constexpr double kReach = 3.0;

struct Vertex {
    float x, y;
    unsigned char r, g, b, a;
};
static_assert(sizeof(Vertex) == sizeof(QSGGeometry::ColoredPoint2D));

unsigned char byte(double v)
{
    return static_cast<unsigned char>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
}

} // namespace

SoftShadow::SoftShadow(QQuickItem *parent) : QQuickItem(parent)
{
    setFlag(ItemHasContents, true);
}

void SoftShadow::setColor(const QColor &c)
{
    if (c == color_)
        return;
    color_ = c;
    emit colorChanged();
    update();
}

void SoftShadow::setEndColor(const QColor &c)
{
    if (c == endColor_)
        return;
    endColor_ = c;
    emit endColorChanged();
    update();
}

void SoftShadow::setRadius(double r)
{
    if (r == radius_)
        return;
    radius_ = r;
    emit radiusChanged();
    update();
}

void SoftShadow::setCornerRadius(double r)
{
    if (r == cornerRadius_)
        return;
    cornerRadius_ = r;
    emit cornerRadiusChanged();
    update();
}

void SoftShadow::setHorizontalOffset(double d)
{
    if (d == dx_)
        return;
    dx_ = d;
    emit horizontalOffsetChanged();
    update();
}

void SoftShadow::setVerticalOffset(double d)
{
    if (d == dy_)
        return;
    dy_ = d;
    emit verticalOffsetChanged();
    update();
}

void SoftShadow::setCovered(bool on)
{
    if (on == covered_)
        return;
    covered_ = on;
    emit coveredChanged();
    update();
}

int SoftShadow::hiddenRings(double deviation, double dx, double dy)
{
    /* ring k lies kReach * deviation * (2k / kRings - 1) from the edge; the
     * innermost ring drawn bounds what is left out, so it must itself be
     * hidden */
    const double hidden = std::abs(dx) + std::abs(dy) + 1.5;
    int k = 0;
    while (k < kRings && kReach * deviation * (2.0 * k / kRings - 1.0) <= -hidden)
        ++k;
    return k - 1;
}

double SoftShadow::falloff(double d, double deviation)
{
    if (deviation <= 0)
        return d <= 0 ? 1.0 : 0.0;
    return 0.5 * std::erfc(d / (deviation * std::sqrt(2.0)));
}

void SoftShadow::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size())
        update();
}

QSGNode *SoftShadow::updatePaintNode(QSGNode *old, UpdatePaintNodeData *)
{
    auto *node = static_cast<QSGGeometryNode *>(old);
    const double w = width(), h = height();
    if (w <= 0 || h <= 0 || (color_.alpha() == 0 && (!endColor_.isValid() || endColor_.alpha() == 0))) {
        delete node;
        return nullptr;
    }
    const double deviation = (std::max(0.0, radius_) + 1.0) / 3.3333;
    /* all the rings, then the middle, filled from one point; covered, the
     * rings wholly under the rectangle and the middle are left out */
    const int hiddenUpTo = covered_ ? hiddenRings(deviation, dx_, dy_) : -1;
    const int skip = std::max(0, hiddenUpTo);
    const bool middle = hiddenUpTo < 0;
    const int rings = kRings - skip; /* bands between the outlines drawn */
    if (!node) {
        /* a node made again (the shadow went and came back, or the scene
         * graph was let go) has no geometry yet, whatever was built before */
        skipped_ = -2;
        node = new QSGGeometryNode;
        auto *geometry = new QSGGeometry(QSGGeometry::defaultAttributes_ColoredPoint2D(), 0, 0,
                                         QSGGeometry::UnsignedShortType);
        geometry->setDrawingMode(QSGGeometry::DrawTriangles);
        node->setGeometry(geometry);
        node->setFlag(QSGNode::OwnsGeometry);
        node->setMaterial(new QSGVertexColorMaterial);
        node->setFlag(QSGNode::OwnsMaterial);
    }
    if (hiddenUpTo != skipped_) {
        QSGGeometry *geometry = node->geometry();
        geometry->allocate((rings + 1) * kOutline + (middle ? 1 : 0), rings * kOutline * 6 + (middle ? kOutline * 3 : 0));
        quint16 *index = geometry->indexDataAsUShort();
        for (int ring = 0; ring < rings; ++ring)
            for (int j = 0; j < kOutline; ++j) {
                const int next = (j + 1) % kOutline;
                const quint16 a = quint16(ring * kOutline + j), b = quint16(ring * kOutline + next),
                              c = quint16(a + kOutline), d = quint16(b + kOutline);
                *index++ = a, *index++ = b, *index++ = c;
                *index++ = b, *index++ = d, *index++ = c;
            }
        if (middle) {
            const quint16 centre = quint16((rings + 1) * kOutline);
            for (int j = 0; j < kOutline; ++j) {
                *index++ = centre;
                *index++ = quint16(j);
                *index++ = quint16((j + 1) % kOutline);
            }
        }
        skipped_ = hiddenUpTo;
        node->markDirty(QSGNode::DirtyGeometry);
    }

    const double half = std::min(w, h) / 2;
    const double corner = std::clamp(cornerRadius_, 0.0, half);
    const QColor end = endColor_.isValid() ? endColor_ : color_;
    /* the colour at a point, faded by f: premultiplied, along the diagonal
     * from the top left corner (where the offsets put it) */
    auto shade = [&](double x, double y, double f) {
        const double t = std::clamp(((x - dx_) * w + (y - dy_) * h) / (w * w + h * h), 0.0, 1.0);
        auto mix = [t](double a, double b) { return a + (b - a) * t; };
        const double a = mix(color_.alphaF(), end.alphaF()) * f;
        return Vertex{float(x), float(y), byte(mix(color_.redF(), end.redF()) * a),
                      byte(mix(color_.greenF(), end.greenF()) * a), byte(mix(color_.blueF(), end.blueF()) * a), byte(a)};
    };
    auto *out = static_cast<Vertex *>(node->geometry()->vertexData());
    double innermost = 1;
    for (int ring = skip; ring <= kRings; ++ring) {
        /* this ring's distance from the edge (outside positive): the
         * outline moved by it is the rectangle grown by it, its corners
         * rounded by the corner radius grown alike (none once shrunk past
         * it), and no narrower than a line */
        const double d = kReach * deviation * (2.0 * ring / kRings - 1.0);
        const double inset = std::min(-d, half);
        const double left = inset + dx_, top = inset + dy_, right = w - inset + dx_, bottom = h - inset + dy_;
        const double r = std::clamp(corner - inset, 0.0, std::min(right - left, bottom - top) / 2);
        const double f = falloff(d, deviation);
        if (ring == skip)
            innermost = f;
        /* clockwise from the top left corner's left end */
        const double cx[4] = {left + r, right - r, right - r, left + r};
        const double cy[4] = {top + r, top + r, bottom - r, bottom - r};
        for (int q = 0; q < 4; ++q)
            for (int k = 0; k <= kCornerCuts; ++k) {
                const double angle = M_PI * (1.0 + 0.5 * q + 0.5 * k / kCornerCuts);
                *out++ = shade(cx[q] + r * std::cos(angle), cy[q] + r * std::sin(angle), f);
            }
    }
    if (middle)
        *out = shade(w / 2 + dx_, h / 2 + dy_, innermost);
    node->markDirty(QSGNode::DirtyGeometry);
    return node;
}
