/*
 * aurora.h -- the drawn part of the aurora background and the clock that
 * moves the windows' endless decorations.
 *
 * AuroraMesh paints the backdrop in one geometry of coloured triangles: the
 * four-by-four mesh gradient at time t (each of its nine patches cut into a
 * grid whose corners carry the smoothed blend of the patch's colours), with
 * the three soft colour blobs and the vignette worked into the colours of
 * the grid's corners. The blobs and the vignette change slowly across the
 * window, so the scene graph's interpolation between corners a few pixels
 * apart draws them as a full-resolution blur would: one pass, no offscreen
 * layer, however large the window.
 *
 * MotionTicker is the clock of a repeating decoration. Every ticker of the
 * process ticks on one shared timer at most 30 times a second, so the
 * decorations of a window move in the same frames and a window left alone
 * redraws at that rate and no faster; the timer runs only while some
 * ticker runs. Where a frame is dear (a large window rasterised without a
 * graphics processor) the timer ticks less often, so that the decorations
 * keep to a tenth of one processor.
 */
#ifndef CORVANE_UI_AURORA_H
#define CORVANE_UI_AURORA_H

#include <QColor>
#include <QObject>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include <vector>

class AuroraMesh : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    /* seconds since the reference date; 0 is the resting frame */
    Q_PROPERTY(double time READ time WRITE setTime NOTIFY timeChanged)
    Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY darkChanged)
    Q_PROPERTY(QColor firstAccent READ firstAccent WRITE setFirstAccent NOTIFY firstAccentChanged)
    Q_PROPERTY(QColor lastAccent READ lastAccent WRITE setLastAccent NOTIFY lastAccentChanged)
    /* the third blob's colour */
    Q_PROPERTY(QColor deepBlue READ deepBlue WRITE setDeepBlue NOTIFY deepBlueChanged)

public:
    struct Rgb {
        float r, g, b;
    };
    struct Point {
        float x, y;
    };

    explicit AuroraMesh(QQuickItem *parent = nullptr);

    double time() const { return time_; }
    void setTime(double t);
    bool dark() const { return dark_; }
    void setDark(bool on);
    QColor firstAccent() const { return first_; }
    void setFirstAccent(const QColor &c);
    QColor lastAccent() const { return last_; }
    void setLastAccent(const QColor &c);
    QColor deepBlue() const { return deep_; }
    void setDeepBlue(const QColor &c);

    /* The mesh point of column c and row r (0...3) at time t, in unit
     * coordinates. */
    static Point meshPoint(int c, int r, double t);

signals:
    void timeChanged();
    void darkChanged();
    void firstAccentChanged();
    void lastAccentChanged();
    void deepBlueChanged();

protected:
    QSGNode *updatePaintNode(QSGNode *old, UpdatePaintNodeData *) override;
    void geometryChange(const QRectF &now, const QRectF &before) override;

private:
    /* the mesh colour k, accents laid over the window's ground */
    Rgb meshColor(int k) const;
    /* blobs and vignette over colour c at window point (x, y) */
    Rgb shade(Rgb c, double x, double y) const;

    double time_ = 0;
    bool dark_ = true;
    QColor first_ = QColor(0x0B, 0x2F, 0xD6);
    QColor last_ = QColor(0x1F, 0x55, 0xFF);
    QColor deep_ = QColor(0x0B, 0x2F, 0xD6);
    std::vector<float> vertices_; /* x, y and rgba bytes per corner */
};

class MotionTicker : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool running READ running WRITE setRunning NOTIFY runningChanged)
    /* wall-clock seconds since 1 January 2001, 00:00 UTC, at the last tick */
    Q_PROPERTY(double time READ time NOTIFY ticked)
    /* seconds this ticker has run, its pauses left out: what moves on
     * smoothly from where it stood when the ticker runs again */
    Q_PROPERTY(double elapsed READ elapsed NOTIFY ticked)
    /* milliseconds between the shared clock's ticks now */
    Q_PROPERTY(int interval READ interval NOTIFY ticked)

public:
    explicit MotionTicker(QObject *parent = nullptr);
    ~MotionTicker() override;

    bool running() const { return running_; }
    void setRunning(bool on);
    double time() const { return time_; }
    double elapsed() const { return elapsed_; }
    int interval() const { return clockInterval(); }
    /* how many tickers run in the process now */
    static int runningCount();
    /* milliseconds between the shared clock's ticks: from under 30 ticks a
     * second down to 2.5, as far apart as the frames they cause cost */
    static int clockInterval();

signals:
    void runningChanged();
    void ticked();

private:
    friend class TickerClock;
    void tick(double now);

    bool running_ = false;
    double time_ = 0;
    double elapsed_ = 0;
    double last_ = -1; /* the monotonic time of the last tick, -1 before the first */
};

#endif
