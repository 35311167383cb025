/*
 * cell_map.cpp -- the map colours and the map item.
 */
#include "cell_map.h"

#include <QSGGeometry>
#include <QSGGeometryNode>
#include <QSGVertexColorMaterial>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

QColor rgb(int r, int g, int b, double a = 1)
{
    QColor c(r, g, b);
    c.setAlphaF(float(a));
    return c;
}

// Colour of a cell whose kind has no entry in a table: faint white on a dark ground, faint black
// on a light one.
QColor freeColor(bool dark)
{
    return dark ? rgb(255, 255, 255, 0.10) : rgb(0, 0, 0, 0.08);
}

} // namespace

/* ---- map colours ------------------------------------------------------------------------- */

QColor MapColors::defragCellColor(int kind, bool dark)
{
    switch (kind) {
    case 1: return rgb(47, 123, 255);
    case 2: return rgb(255, 59, 48);
    case 3: return rgb(255, 214, 10);
    case 4: return rgb(48, 209, 88);
    case 5: return rgb(191, 90, 242);
    default: return freeColor(dark);
    }
}

// With wipe set, kind 3 falls to the translucent grey of the default and dark plays no part;
// without it kind 3 is opaque grey and other unlisted kinds take the free colour.
QColor MapColors::carveCellColor(int kind, bool dark, bool wipe)
{
    if (wipe) {
        switch (kind) {
        case 1: return rgb(255, 107, 74);
        case 2: return rgb(48, 209, 88);
        default: return rgb(142, 142, 147, 0.55);
        }
    }
    switch (kind) {
    case 1: return rgb(47, 123, 255);
    case 2: return rgb(48, 209, 88);
    case 3: return rgb(142, 142, 147);
    default: return freeColor(dark);
    }
}

/* ---- the map item ------------------------------------------------------------------------ */

namespace {

// A cell that has not changed. Subtracting minus infinity gives an infinite age, which fails every
// test against kFlashSeconds without a special case.
constexpr double kNever = -std::numeric_limits<double>::infinity();

// A map kind other than "wipe" or "carve", the empty string included, gets the defrag colours.
QColor mapColor(const QString &mapKind, int kind, bool dark)
{
    if (mapKind == QLatin1String("wipe"))
        return MapColors::carveCellColor(kind, dark, true);
    if (mapKind == QLatin1String("carve"))
        return MapColors::carveCellColor(kind, dark, false);
    return MapColors::defragCellColor(kind, dark);
}

// The vertex colour material blends premultiplied colours, so each channel is scaled by alpha
// before rounding: white at 0.85 becomes 217 in all four bytes (0.85 * 255 = 216.75). The position
// stays 0, 0 until octagon() fills it in.
CellMap::Vertex premultiplied(const QColor &c, double extraAlpha = 1)
{
    const double a = c.alphaF() * extraAlpha;
    return CellMap::Vertex{0, 0, static_cast<unsigned char>(std::lround(c.redF() * a * 255)),
                           static_cast<unsigned char>(std::lround(c.greenF() * a * 255)),
                           static_cast<unsigned char>(std::lround(c.blueF() * a * 255)),
                           static_cast<unsigned char>(std::lround(a * 255))};
}

/* An octagon in r, its corners cut by c, as six triangles of a fan. */
void octagon(CellMap::Vertex *v, const QRectF &r, double c, CellMap::Vertex colour)
{
    const float l = float(r.left()), t = float(r.top()), rr = float(r.right()), b = float(r.bottom());
    const float k = float(c);
    const float px[8] = {l + k, rr - k, rr, rr, rr - k, l + k, l, l};
    const float py[8] = {t, t, t + k, b - k, b, b, b - k, t + k};
    // All triangles share corner 0: (0,1,2), (0,2,3) up to (0,6,7). That writes 18 vertices, so v
    // must have room for kVerticesPerCell of them.
    for (int i = 0; i < 6; i++) {
        CellMap::Vertex *tri = v + 3 * i;
        tri[0] = colour;
        tri[0].x = px[0];
        tri[0].y = py[0];
        tri[1] = colour;
        tri[1].x = px[i + 1];
        tri[1].y = py[i + 1];
        tri[2] = colour;
        tri[2].x = px[i + 2];
        tri[2].y = py[i + 2];
    }
}

constexpr int kVerticesPerCell = 18;
/* A quarter circle of radius 1.6 passes 1.6 (1 - 1/sqrt 2) inside the corner. */
constexpr double kCornerCut = 1.6 * 0.29289;

} // namespace

CellMap::CellMap(QQuickItem *parent) : QQuickItem(parent)
{
    setFlag(ItemHasContents, true);
    clock_.start();
    frames_.setInterval(1000 / 30);
    connect(&frames_, &QTimer::timeout, this, &CellMap::tick);
}

// Seconds, from the fixed time (in milliseconds) when that is 0 or more, otherwise from the
// running clock. Change times and flash ages both come from here, so they share one scale.
double CellMap::now() const
{
    return fixedTime_ >= 0 ? fixedTime_ / 1000.0 : double(clock_.elapsed()) / 1000.0;
}

// Rounds up to whole rows and gives 1 even for no cells, so a height can be divided by it.
int CellMap::rowsFor(int count)
{
    return count <= kColumns ? 1 : (count + kColumns - 1) / kColumns;
}

// Cells run left to right, then down. The inset of 0.6 on each side leaves a gap of 1.2 between
// neighbours. fillVertices repeats this arithmetic, so the two must change together.
QRectF CellMap::cellRect(int index, int count, double width, double height)
{
    if (count <= 0 || index < 0 || index >= count)
        return {};
    const double cw = width / kColumns;
    const double rh = height / rowsFor(count);
    const int column = index % kColumns, row = index / kColumns;
    return QRectF(cw * column + 0.6, rh * row + 0.6, cw - 1.2, rh - 1.2);
}

void CellMap::trackChanges(std::vector<double> &changed, QByteArray &previous, const QByteArray &cells, double now)
{
    const size_t n = size_t(cells.size());
    // A map of another size cannot be compared cell by cell, so it starts with no flashes; this
    // also covers the first map. At equal size only differing bytes get a new time, and a cell
    // that changes again mid-flash starts its flash over.
    if (changed.size() != n) {
        changed.assign(n, kNever);
    } else {
        const size_t known = std::min(n, size_t(previous.size()));
        const char *p = previous.constData(), *c = cells.constData();
        for (size_t i = 0; i < known; i++)
            if (p[i] != c[i])
                changed[i] = now;
    }
    previous = cells;
}

int CellMap::fillVertices(std::vector<Vertex> &out, const QByteArray &cells, const QString &mapKind, bool dark,
                          double width, double height, const std::vector<double> &changed, double now)
{
    const int n = int(cells.size());
    if (n == 0 || width <= 0 || height <= 0)
        return 0;
    // One entry for each value a byte can have, so any cell can index the table and the map kind's
    // string is compared per entry, not per cell.
    Vertex palette[256];
    for (int k = 0; k < 256; k++)
        palette[k] = premultiplied(mapColor(mapKind, k, dark));
    // Flashes are counted first so that the buffer is sized once: 100 cells with 3 flashing need
    // 103 * 18 = 1854 vertices. The drawing loop below must use the same test, or it would write a
    // different number.
    int flashes = 0;
    for (int i = 0; i < n && i < int(changed.size()); i++) {
        const double t = now - changed[i];
        flashes += t >= 0 && t < kFlashSeconds;
    }
    out.resize(size_t(n + flashes) * kVerticesPerCell);
    Vertex *v = out.data();
    const double cw = width / kColumns, rh = height / rowsFor(n);
    // The cut stays within half the drawn side so opposite corners cannot cross: a cell 2 wide is
    // drawn 0.8 wide and cut by at most 0.4.
    const double cut = std::min({kCornerCut, std::max(0.0, (cw - 1.2) / 2), std::max(0.0, (rh - 1.2) / 2)});
    // Read as unsigned, because a byte of 128 or more could be a negative index as plain char.
    const unsigned char *c = reinterpret_cast<const unsigned char *>(cells.constData());
    for (int i = 0; i < n; i++, v += kVerticesPerCell) {
        const QRectF r(cw * (i % kColumns) + 0.6, rh * (i / kColumns) + 0.6, cw - 1.2, rh - 1.2);
        octagon(v, r, cut, palette[c[i]]);
    }
    // Flashes come after all the cells because triangles blend in buffer order; the white then
    // lies over the cell's colour, fading linearly from 0.85 to 0.
    if (flashes > 0) {
        for (int i = 0; i < n && i < int(changed.size()); i++) {
            const double t = now - changed[i];
            if (!(t >= 0 && t < kFlashSeconds))
                continue;
            const QRectF r(cw * (i % kColumns) + 0.6, rh * (i / kColumns) + 0.6, cw - 1.2, rh - 1.2);
            octagon(v, r, cut, premultiplied(QColor(Qt::white), 0.85 * (1 - t / kFlashSeconds)));
            v += kVerticesPerCell;
        }
    }
    return int(v - out.data());
}

void CellMap::setCells(const QByteArray &cells)
{
    /* a republished map of the same cells changes nothing */
    if (cells == cells_ && size_t(cells.size()) == changed_.size())
        return;
    cells_ = cells;
    trackChanges(changed_, previous_, cells_, now());
    emit cellsChanged();
    emit flashingChanged();
    // Frames are needed only while a flash fades on the running clock; a hidden item leaves the
    // start to itemChange.
    if (flashingCount() > 0 && fixedTime_ < 0 && isVisible())
        frames_.start();
    update();
}

void CellMap::setMapKind(const QString &kind)
{
    if (kind == mapKind_)
        return;
    mapKind_ = kind;
    emit mapKindChanged();
    update();
}

void CellMap::setDark(bool dark)
{
    if (dark == dark_)
        return;
    dark_ = dark;
    emit darkChanged();
    update();
}

void CellMap::setFixedTime(double ms)
{
    if (ms == fixedTime_)
        return;
    fixedTime_ = ms;
    emit fixedTimeChanged();
    // Moving the time changes the age of every flash, and so flashingCount().
    emit flashingChanged();
    update();
}

double CellMap::flashOpacity(int index) const
{
    if (index < 0 || size_t(index) >= changed_.size())
        return 0;
    const double t = now() - changed_[size_t(index)];
    return t >= 0 && t < kFlashSeconds ? 0.85 * (1 - t / kFlashSeconds) : 0;
}

int CellMap::flashingCount() const
{
    const double at = now();
    int n = 0;
    for (double c : changed_)
        n += at - c >= 0 && at - c < kFlashSeconds;
    return n;
}

QColor CellMap::colorOf(int kind) const
{
    return mapColor(mapKind_, kind, dark_);
}

void CellMap::tick()
{
    update();
    // Once the last flash has run out the timer stops, so a map at rest asks for no more frames.
    if (flashingCount() == 0) {
        frames_.stop();
        emit flashingChanged();
        update();
    }
}

void CellMap::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    // Vertices are in the item's own coordinates, so a move alone needs no rebuild.
    if (newGeometry.size() != oldGeometry.size())
        update();
}

void CellMap::itemChange(ItemChange change, const ItemChangeData &value)
{
    QQuickItem::itemChange(change, value);
    if (change == ItemVisibleHasChanged) {
        // The clock runs on while the item is hidden, so flashes may have expired by the time it
        // shows again; only remaining ones restart the timer.
        if (!value.boolValue)
            frames_.stop();
        else if (flashingCount() > 0 && fixedTime_ < 0)
            frames_.start();
    }
}

QSGNode *CellMap::updatePaintNode(QSGNode *old, UpdatePaintNodeData *)
{
    auto *node = static_cast<QSGGeometryNode *>(old);
    // Built once and reused for later frames; the flags make the node delete its geometry and
    // material with itself.
    if (!node) {
        node = new QSGGeometryNode;
        auto *geometry = new QSGGeometry(QSGGeometry::defaultAttributes_ColoredPoint2D(), 0);
        geometry->setDrawingMode(QSGGeometry::DrawTriangles);
        node->setGeometry(geometry);
        node->setFlag(QSGNode::OwnsGeometry);
        node->setMaterial(new QSGVertexColorMaterial);
        node->setFlag(QSGNode::OwnsMaterial);
    }
    const int count = fillVertices(vertices_, cells_, mapKind_, dark_, width(), height(), changed_, now());
    QSGGeometry *geometry = node->geometry();
    // A count of 0 empties the geometry but keeps the node for the next map.
    geometry->allocate(count);
    static_assert(sizeof(Vertex) == sizeof(QSGGeometry::ColoredPoint2D));
    if (count > 0)
        std::memcpy(geometry->vertexData(), vertices_.data(), size_t(count) * sizeof(Vertex));
    node->markDirty(QSGNode::DirtyGeometry);
    return node;
}
