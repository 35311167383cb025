/*
 * aurora.cpp -- the aurora's mesh, blobs and vignette as one geometry, and
 * the shared clock of the repeating decorations.
 */
#include "aurora.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QSGGeometryNode>
#include <QSGVertexColorMaterial>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>

namespace {

/* cuts of each patch's side: corners about 28 by 19 pixels apart in the
 * main window, close enough for the blobs' and vignette's slow fall-off
 * (a blob's edge is a Gaussian of 40 to 50 pixels; straight lines between
 * corners that far apart stay within a level of it). Each triangle costs
 * the software rasteriser its set-up at every frame, however small. */
constexpr int kCuts = 12;
constexpr int kSide = 3 * kCuts + 1; /* corners per side of the grid */

struct Vertex {
    float x, y;
    unsigned char r, g, b, a;
};
static_assert(sizeof(Vertex) == sizeof(QSGGeometry::ColoredPoint2D));

AuroraMesh::Rgb rgb(const QColor &c)
{
    return {float(c.redF()), float(c.greenF()), float(c.blueF())};
}

AuroraMesh::Rgb hex(unsigned v)
{
    return {float((v >> 16) & 0xFF) / 255.f, float((v >> 8) & 0xFF) / 255.f, float(v & 0xFF) / 255.f};
}

/* mesh colours row by row; 1 and 2 stand for the first and last accent,
 * whose opacity is in the matching table below */
constexpr unsigned kDarkMesh[16] = {0x030820, 0x06124F, 0x0D2390, 0x030820, 0x06124F, 1, 0x1736C4, 0x0D2390,
                                    0x063A7A, 0x0D2390, 2, 0x06124F, 0x030820, 0x063A7A, 0x06124F, 0x030820};
constexpr unsigned kLightMesh[16] = {0xE3EAFF, 0x8DB4FF, 0xA8B9FF, 0xE3EAFF, 0xB8D8FF, 1, 0x8DB4FF, 0xC6DCFF,
                                     0x8DB4FF, 0xA8B9FF, 2, 0xB8D8FF, 0xE3EAFF, 0xC6DCFF, 0x8DB4FF, 0xE3EAFF};

float smoothstep(float u)
{
    return u * u * (3 - 2 * u);
}

unsigned char byte(float v)
{
    return static_cast<unsigned char>(std::lround(std::clamp(v, 0.f, 1.f) * 255.f));
}

} // namespace

AuroraMesh::AuroraMesh(QQuickItem *parent) : QQuickItem(parent)
{
    setFlag(ItemHasContents, true);
}

void AuroraMesh::setTime(double t)
{
    if (t == time_)
        return;
    time_ = t;
    emit timeChanged();
    update();
}

void AuroraMesh::setDark(bool on)
{
    if (on == dark_)
        return;
    dark_ = on;
    emit darkChanged();
    update();
}

void AuroraMesh::setFirstAccent(const QColor &c)
{
    if (c == first_)
        return;
    first_ = c;
    emit firstAccentChanged();
    update();
}

void AuroraMesh::setLastAccent(const QColor &c)
{
    if (c == last_)
        return;
    last_ = c;
    emit lastAccentChanged();
    update();
}

void AuroraMesh::setDeepBlue(const QColor &c)
{
    if (c == deep_)
        return;
    deep_ = c;
    emit deepBlueChanged();
    update();
}

void AuroraMesh::geometryChange(const QRectF &now, const QRectF &before)
{
    QQuickItem::geometryChange(now, before);
    if (now.size() != before.size())
        update();
}

AuroraMesh::Point AuroraMesh::meshPoint(int c, int r, double t)
{
    const int k = 4 * r + c;
    /* the sines in double precision, the point's arithmetic in single */
    const float x = c == 0 ? 0.f : c == 3 ? 1.f : float(c) / 3.f + 0.085f * float(std::sin(0.23 * t + 1.7 * k));
    const float y = r == 0 ? 0.f : r == 3 ? 1.f : float(r) / 3.f + 0.085f * float(std::cos(0.19 * t + 2.3 * k));
    return {x, y};
}

AuroraMesh::Rgb AuroraMesh::meshColor(int k) const
{
    const unsigned entry = (dark_ ? kDarkMesh : kLightMesh)[k];
    if (entry > 2)
        return hex(entry);
    /* an accent cell at its opacity, laid over the window's ground */
    const Rgb ground = hex(dark_ ? 0x030820 : 0xE3EAFF);
    const Rgb c = rgb(entry == 1 ? first_ : last_);
    const float a = entry == 1 ? (dark_ ? 0.45f : 0.60f) : (dark_ ? 0.40f : 0.55f);
    return {ground.r + (c.r - ground.r) * a, ground.g + (c.g - ground.g) * a, ground.b + (c.b - ground.b) * a};
}

AuroraMesh::Rgb AuroraMesh::shade(Rgb c, double x, double y) const
{
    const double w = width(), h = height(), t = time_;
    struct Blob {
        Rgb colour;
        double opacity, frameWidth, blur, cx, cy;
    };
    const Blob blobs[3] = {
        {rgb(first_), dark_ ? 0.26 : 0.28, 0.55 * w, 90, w * (0.25 + 0.10 * std::sin(0.11 * t)),
         h * (0.30 + 0.12 * std::cos(0.13 * t))},
        {rgb(last_), dark_ ? 0.24 : 0.26, 0.50 * w, 100, w * (0.78 + 0.08 * std::cos(0.09 * t)),
         h * (0.70 + 0.10 * std::sin(0.12 * t))},
        {rgb(deep_), dark_ ? 0.22 : 0.20, 0.35 * w, 80, w * (0.60 + 0.14 * std::sin(0.07 * t + 2)),
         h * (0.18 + 0.08 * std::cos(0.10 * t + 1))},
    };
    for (const Blob &b : blobs) {
        /* a circle as wide as its frame allows, blurred: a Gaussian of half
         * the blur radius across its edge */
        const double radius = std::min(b.frameWidth, h) / 2;
        const double sigma = b.blur / 2;
        const double d = std::hypot(x - b.cx, y - b.cy);
        const float a = float(b.opacity * 0.5 * std::erfc((d - radius) / (sigma * M_SQRT2)));
        if (dark_) { /* plus-lighter: the blobs add light */
            c = {c.r + b.colour.r * a, c.g + b.colour.g * a, c.b + b.colour.b * a};
        } else {
            c = {c.r + (b.colour.r - c.r) * a, c.g + (b.colour.g - c.g) * a, c.b + (b.colour.b - c.b) * a};
        }
    }
    c = {std::min(c.r, 1.f), std::min(c.g, 1.f), std::min(c.b, 1.f)};
    /* the vignette: clear within 220 points of the centre, full at 900 */
    const double r = std::hypot(x - w / 2, y - h / 2);
    const float v = float(std::clamp((r - 220) / (900 - 220), 0.0, 1.0) * (dark_ ? 0.55 : 0.20));
    const float edge = dark_ ? 0.f : 1.f;
    return {c.r + (edge - c.r) * v, c.g + (edge - c.g) * v, c.b + (edge - c.b) * v};
}

QSGNode *AuroraMesh::updatePaintNode(QSGNode *old, UpdatePaintNodeData *)
{
    auto *node = static_cast<QSGGeometryNode *>(old);
    if (width() <= 0 || height() <= 0) {
        delete node;
        return nullptr;
    }
    if (!node) {
        node = new QSGGeometryNode;
        constexpr int cells = kSide - 1;
        auto *geometry = new QSGGeometry(QSGGeometry::defaultAttributes_ColoredPoint2D(), kSide * kSide,
                                         cells * cells * 6, QSGGeometry::UnsignedShortType);
        geometry->setDrawingMode(QSGGeometry::DrawTriangles);
        quint16 *index = geometry->indexDataAsUShort();
        for (int row = 0; row < cells; ++row)
            for (int col = 0; col < cells; ++col) {
                const quint16 a = quint16(row * kSide + col), b = quint16(a + 1), c = quint16(a + kSide),
                              d = quint16(c + 1);
                *index++ = a, *index++ = b, *index++ = c;
                *index++ = b, *index++ = d, *index++ = c;
            }
        node->setGeometry(geometry);
        node->setFlag(QSGNode::OwnsGeometry);
        auto *material = new QSGVertexColorMaterial;
        material->setFlag(QSGMaterial::Blending, false); /* every corner is opaque */
        node->setMaterial(material);
        node->setFlag(QSGNode::OwnsMaterial);
    }
    const float w = float(width()), h = float(height());
    Point p[16];
    Rgb colour[16];
    for (int k = 0; k < 16; ++k) {
        p[k] = meshPoint(k % 4, k / 4, time_);
        colour[k] = meshColor(k);
    }
    auto *out = static_cast<Vertex *>(node->geometry()->vertexData());
    for (int gy = 0; gy < kSide; ++gy) {
        const int pr = std::min(gy / kCuts, 2);
        const float v = float(gy - pr * kCuts) / kCuts, sv = smoothstep(v);
        for (int gx = 0; gx < kSide; ++gx) {
            const int pc = std::min(gx / kCuts, 2);
            const float u = float(gx - pc * kCuts) / kCuts, su = smoothstep(u);
            const int i00 = 4 * pr + pc, i10 = i00 + 1, i01 = i00 + 4, i11 = i00 + 5;
            auto mix = [](float a, float b, float s) { return a + (b - a) * s; };
            const float x = mix(mix(p[i00].x, p[i10].x, u), mix(p[i01].x, p[i11].x, u), v) * w;
            const float y = mix(mix(p[i00].y, p[i10].y, u), mix(p[i01].y, p[i11].y, u), v) * h;
            Rgb c;
            c.r = mix(mix(colour[i00].r, colour[i10].r, su), mix(colour[i01].r, colour[i11].r, su), sv);
            c.g = mix(mix(colour[i00].g, colour[i10].g, su), mix(colour[i01].g, colour[i11].g, su), sv);
            c.b = mix(mix(colour[i00].b, colour[i10].b, su), mix(colour[i01].b, colour[i11].b, su), sv);
            c = shade(c, x, y);
            *out++ = {x, y, byte(c.r), byte(c.g), byte(c.b), 255};
        }
    }
    node->markDirty(QSGNode::DirtyGeometry);
    return node;
}

/* ---- the shared clock ---------------------------------------------------------- */

namespace {

/* The decorations of all windows together may cost this share of one
 * processor: what the process spends between two ticks (the frame the
 * last tick caused, drawn by the graphics processor's driver or, without
 * one, rasterised on the processor) sets how far apart the ticks are.
 * With a graphics processor a tick costs next to nothing and the clock
 * ticks at its fastest; with software rasterisation of a large window a
 * frame costs tens of milliseconds and the clock slows down to match. */
constexpr double kShare = 0.10;
constexpr int kFastest = 34;  /* ms: under 30 ticks a second */
constexpr int kSlowest = 400; /* ms: never fewer than 2.5 ticks a second */

double processSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

} // namespace

class TickerClock : public QObject {
public:
    static TickerClock &instance()
    {
        static TickerClock *clock = new TickerClock; /* lives as long as the process */
        return *clock;
    }
    void add(MotionTicker *t)
    {
        running_.push_back(t);
        if (!timer_.isActive()) {
            lastCpu_ = -1;
            timer_.start();
        }
    }
    void remove(MotionTicker *t)
    {
        running_.erase(std::remove(running_.begin(), running_.end(), t), running_.end());
        if (running_.empty())
            timer_.stop();
    }
    int count() const { return int(running_.size()); }
    int interval() const { return timer_.interval(); }
    static double wallSeconds()
    {
        /* seconds since 1 January 2001, 00:00 UTC */
        return double(QDateTime::currentMSecsSinceEpoch() - 978307200000LL) / 1000.0;
    }
    double monotonic() const { return double(clock_.nsecsElapsed()) / 1e9; }

private:
    TickerClock()
    {
        clock_.start();
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(kFastest);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] {
            pace();
            const std::vector<MotionTicker *> now = running_;
            for (MotionTicker *t : now)
                if (std::find(running_.begin(), running_.end(), t) != running_.end())
                    t->tick(wallSeconds());
        });
    }

    /* The cost of one tick, smoothed over the last few, and the interval
     * that keeps it within the share. The estimate outlives a pause, so a
     * window back on screen goes on at the pace it had. */
    void pace()
    {
        const double cpu = processSeconds();
        if (lastCpu_ >= 0) {
            const double spent = cpu - lastCpu_;
            cost_ = cost_ < 0 ? spent : 0.7 * cost_ + 0.3 * spent;
            const int want = std::clamp(int(std::lround(1000 * cost_ / kShare)), kFastest, kSlowest);
            /* a change of a tenth or more, so small wobbles leave it be */
            if (std::abs(want - timer_.interval()) * 10 >= timer_.interval())
                timer_.setInterval(want);
        }
        lastCpu_ = cpu;
    }

    QTimer timer_;
    QElapsedTimer clock_;
    std::vector<MotionTicker *> running_;
    double lastCpu_ = -1; /* the process's processor time at the last tick */
    double cost_ = -1;    /* processor seconds per tick, -1 before the first */
};

MotionTicker::MotionTicker(QObject *parent) : QObject(parent)
{
}

MotionTicker::~MotionTicker()
{
    if (running_)
        TickerClock::instance().remove(this);
}

void MotionTicker::setRunning(bool on)
{
    if (on == running_)
        return;
    running_ = on;
    TickerClock &clock = TickerClock::instance();
    if (on) {
        clock.add(this);
        last_ = clock.monotonic();
        time_ = TickerClock::wallSeconds();
        emit ticked();
    } else {
        clock.remove(this);
        last_ = -1;
    }
    emit runningChanged();
}

void MotionTicker::tick(double now)
{
    const double mono = TickerClock::instance().monotonic();
    if (last_ >= 0)
        elapsed_ += mono - last_;
    last_ = mono;
    time_ = now;
    emit ticked();
}

int MotionTicker::runningCount()
{
    return TickerClock::instance().count();
}

int MotionTicker::clockInterval()
{
    return TickerClock::instance().interval();
}
