/*
 * tools_support.h -- the C++ side of the tools window: the tool table, the
 * rules the panes show (disk labels, the wipe's progress line, the speed
 * gauge's scale), the colours of the cell maps and the map item itself.
 *
 * Everything here is a plain function of its arguments and the process-wide
 * language, except CellMap, which keeps the two pieces of view state that
 * make changed cells flash.
 */
#ifndef CORVANE_UI_TOOLS_SUPPORT_H
#define CORVANE_UI_TOOLS_SUPPORT_H

#include <QByteArray>
#include <QColor>
#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QQuickItem>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <vector>

/* Title, subtitle, symbol and palette of each tool, keyed by raw value. */
class ToolTable : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    /* "copy" ... "rescue", in the sidebar's and the dock's order */
    Q_PROPERTY(QStringList kinds READ kinds CONSTANT)

public:
    using QObject::QObject;
    static QStringList kinds();
    Q_INVOKABLE static QString title(const QString &kind);
    Q_INVOKABLE static QString subtitle(const QString &kind);
    Q_INVOKABLE static QString symbol(const QString &kind);
    /* the name of the kind's palette in Theme ("skyPalette") */
    Q_INVOKABLE static QString paletteName(const QString &kind);
};

/* The rules the panes and the status area show. */
class PaneRules : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;
    /* "Backup · 500 GB · partition · /dev/sdb2" of a disk entry (keys
     * volumeName, model, mediaSize, isWhole, deviceName, bsdName) */
    Q_INVOKABLE static QString diskLabel(const QVariantMap &disk);
    /* What the status area shows: "progress" while a tool runs, "outcome"
     * after one, "" with neither. */
    Q_INVOKABLE static QString statusForm(const QString &running, const QVariantMap &outcome);
    /* The whole-disk wipe's line under its map, at the time now. */
    Q_INVOKABLE static QString wipeProgressLine(const QByteArray &map, qint64 total, const QDateTime &started,
                                                const QVariant &progress, const QDateTime &now);
    /* "about 3 h left", or "" when no estimate is shown yet. */
    static QString timeLeftText(double progress, double elapsedSeconds);
    /* A model's list (drives, disks) as a plain list for the views. */
    Q_INVOKABLE static QVariantList asList(const QVariant &list) { return list.toList(); }
    /* The number of cells of a published map. */
    Q_INVOKABLE static int cellCount(const QByteArray &cells) { return int(cells.size()); }
    /* The speed gauge's full scale for a value in MB/s. */
    Q_INVOKABLE static int speedScale(double value);
    /* A whole number, halves away from zero, as plain digits. */
    Q_INVOKABLE static QString wholeNumber(double value);
    /* The file systems this computer can make, as raw values, and their
     * names and one-line descriptions. */
    Q_INVOKABLE static QStringList fileSystemChoices();
    Q_INVOKABLE static QString fileSystemTitle(const QString &choice);
    Q_INVOKABLE static QString fileSystemDetail(const QString &choice);
};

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
