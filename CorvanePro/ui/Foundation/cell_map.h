/*
 * cell_map.h -- the cell maps of the tools: the colours of their cells and
 * the one item that paints a whole map.
 *
 * CellMap keeps the two pieces of view state that make changed cells
 * flash; everything else is a plain function of its arguments.
 */
#ifndef CORVANE_UI_CELL_MAP_H
#define CORVANE_UI_CELL_MAP_H

#include <QByteArray>
#include <QColor>
#include <QElapsedTimer>
#include <QObject>
#include <QQuickItem>
#include <QRectF>
#include <QString>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <vector>

/* The colours of the cells of the three maps. */
class MapColors : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;
    Q_INVOKABLE static QColor defragCellColor(int kind, bool dark);
    Q_INVOKABLE static QColor carveCellColor(int kind, bool dark, bool wipe);
};

/*
 * One item painting every cell of a map: 80 columns, rows of the height
 * shared out, each cell a small rounded rectangle in its kind's colour, and
 * a white flash fading over 0.7 s on the cells that changed at the last
 * update. The scene graph gets one geometry of coloured triangles.
 */
class CellMap : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QByteArray cells READ cells WRITE setCells NOTIFY cellsChanged)
    /* "defrag", "carve" (a read map) or "wipe" (an overwrite map) */
    Q_PROPERTY(QString mapKind READ mapKind WRITE setMapKind NOTIFY mapKindChanged)
    Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY darkChanged)
    /* Milliseconds of the map's own clock; tests set a fixed time
     * (>= 0), -1 follows the real clock. */
    Q_PROPERTY(double fixedTime READ fixedTime WRITE setFixedTime NOTIFY fixedTimeChanged)
    Q_PROPERTY(int flashingCount READ flashingCount NOTIFY flashingChanged)

public:
    static constexpr int kColumns = 80;
    static constexpr double kFlashSeconds = 0.7;

    explicit CellMap(QQuickItem *parent = nullptr);

    QByteArray cells() const { return cells_; }
    void setCells(const QByteArray &cells);
    QString mapKind() const { return mapKind_; }
    void setMapKind(const QString &kind);
    bool dark() const { return dark_; }
    void setDark(bool dark);
    double fixedTime() const { return fixedTime_; }
    void setFixedTime(double ms);

    /* Rows of a map of n cells: 1 up to 80 cells, else ceil(n / 80). */
    static int rowsFor(int count);
    /* Where cell i of n is drawn in a canvas of w x h. */
    static QRectF cellRect(int index, int count, double width, double height);
    Q_INVOKABLE QRectF cellRectAt(int index) const { return cellRect(index, int(cells_.size()), width(), height()); }
    /* White over cell i at this moment, 0 to 0.85. */
    Q_INVOKABLE double flashOpacity(int index) const;
    int flashingCount() const;
    Q_INVOKABLE QColor colorOf(int kind) const;

    /* The triangles of a whole map, cells first, then the flashes over
     * them: each cell an octagon (its corners cut where a 1.6 pt rounding
     * would pass) of six triangles, colours premultiplied. Returns the
     * number of vertices written into out. Public for the benchmark. */
    struct Vertex {
        float x, y;
        unsigned char r, g, b, a;
    };
    static int fillVertices(std::vector<Vertex> &out, const QByteArray &cells, const QString &mapKind, bool dark,
                            double width, double height, const std::vector<double> &changed, double now);
    /* The change tracking of one update; public for the benchmark. */
    static void trackChanges(std::vector<double> &changed, QByteArray &previous, const QByteArray &cells, double now);

signals:
    void cellsChanged();
    void mapKindChanged();
    void darkChanged();
    void fixedTimeChanged();
    void flashingChanged();

protected:
    QSGNode *updatePaintNode(QSGNode *old, UpdatePaintNodeData *) override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;
    void itemChange(ItemChange change, const ItemChangeData &value) override;

private:
    double now() const;
    void tick();

    QByteArray cells_;
    QByteArray previous_;
    std::vector<double> changed_;   /* seconds on the map's clock; -inf never */
    QString mapKind_ = QStringLiteral("defrag");
    bool dark_ = false;
    double fixedTime_ = -1;
    QElapsedTimer clock_;
    QTimer frames_;
    std::vector<Vertex> vertices_;
};

#endif
