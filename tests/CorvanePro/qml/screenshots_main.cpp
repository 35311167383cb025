/*
 * screenshots_main.cpp -- renders the main window, the tray popup and the
 * foundation's components against fake models, in English, French and
 * Spanish, light and dark, into PNG files for people to look at.
 *
 *   CorvanePro_screenshots OUTPUT-FOLDER [SCENE-PREFIX | SCENE.qml ...]
 *
 * With CORVANE_SHOT_SIZE=WIDTHxHEIGHT (for example 1366x768) only the scenes
 * of a whole window (1000 x 680, the window's default size) are rendered,
 * at that size instead, into files whose names end in "-WIDTHxHEIGHT".
 *
 * Every file in the screens folder whose name starts with a lower-case
 * letter is a scene; the capitalised ones are the fakes the scenes share.
 *
 * A picture is taken once the window shows the state it is of, never after
 * a fixed time:
 *  - the window is exposed and has drawn a frame;
 *  - then the scene's begin() is called when it has one (a scene acts on
 *    its window from there, not before the window exists), and a scene with
 *    a "ready" property is waited for until it is true;
 *  - then nothing in the window moves any more: no animation of a limited
 *    number of loops still running (endless ones, such as spinners, and
 *    groups holding one never end and are not waited for), no transition
 *    running, no behavior short of its value, no popup opening or closing,
 *    no loader or image loading, no flickable moving, no short one-shot
 *    timer still to fire.
 * A scene of a change under way has a change() method: it is called once
 * the scene has settled; once something moves (or once the scene's
 * caught() answers true, when it has one) the animations running are
 * paused where they are and the picture is taken at the next frame. A scene that does not
 * get there within two minutes fails, naming what it was waiting for.
 * While a scene settles its animations run four times as fast as the wall
 * clock (SceneClock), for its first few seconds of motion; a change under
 * way runs at the wall clock's pace.
 */
#include <QAbstractAnimation>
#include <QCursor>
#include <QDir>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickView>
#include <QEventLoop>
#include <QHash>
#include <QQmlProperty>
#include <QQuickItem>
#include <QScreen>
#include <QSet>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app_objects.h"
#include "view_modules.h"

namespace {

/* How long a scene may take to reach the state its picture is of. */
constexpr qint64 kSceneBoundMs = 120000;
/* How long a scene may move at the settling pace before its clock goes
 * back to the wall clock's (see waitForScene). */
constexpr qint64 kMovingAtPaceMs = 4000;

/* The events of the next few milliseconds, as they come. */
void turn()
{
    QEventLoop loop;
    QTimer::singleShot(10, &loop, &QEventLoop::quit);
    loop.exec();
}

bool sameValue(const QVariant &a, const QVariant &b)
{
    bool okA = false, okB = false;
    const double x = a.toDouble(&okA), y = b.toDouble(&okB);
    if (okA && okB && a.metaType().id() != QMetaType::QString)
        return std::fabs(x - y) < 0.01;
    return a == b;
}

bool isAnimation(const QObject *o)
{
    return o && o->inherits("QQuickAbstractAnimation");
}

/* An animation that never ends: endless loops (Animation.Infinite is -2),
 * or a group holding such an animation. */
bool endless(const QObject *animation)
{
    if (animation->property("loops").toInt() < 0)
        return true;
    for (const QObject *child : animation->children())
        if (isAnimation(child) && endless(child))
            return true;
    return false;
}

/* Everything in the window: the items and the objects they own (animations,
 * behaviors, transitions, timers, popups). */
void collect(QObject *o, QSet<QObject *> &seen, QList<QObject *> &all)
{
    if (!o || seen.contains(o))
        return;
    seen.insert(o);
    all << o;
    for (QObject *child : o->children())
        collect(child, seen, all);
    if (auto *item = qobject_cast<QQuickItem *>(o))
        for (QQuickItem *child : item->childItems())
            collect(child, seen, all);
}

QString nameOf(const QObject *o)
{
    QString what = QString::fromLatin1(o->metaObject()->className());
    if (!o->objectName().isEmpty())
        what += QLatin1Char(' ') + o->objectName();
    else if (o->parent() && !o->parent()->objectName().isEmpty())
        what += QStringLiteral(" in ") + o->parent()->objectName();
    return what;
}

/* What still moves in the window toward its settled state. A behavior
 * whose property stands still short of the value it was last given (given
 * while it was off) stops counting once it has stood still over ten
 * frames drawn. */
class Motion {
public:
    explicit Motion(const int &frames) : frames_(frames) {}

    QStringList still(QQuickWindow &window, QList<QObject *> *running = nullptr)
    {
        QSet<QObject *> seen;
        QList<QObject *> all;
        collect(window.contentItem(), seen, all);
        QStringList busy;
        QHash<QObject *, Standing> standing;
        for (QObject *o : std::as_const(all)) {
            if (isAnimation(o)) {
                /* a group's members, and the animations of behaviors and
                 * transitions, are judged by what holds them */
                QObject *holder = o->parent();
                if (isAnimation(holder) || (holder && (holder->inherits("QQuickBehavior") ||
                                                       holder->inherits("QQuickTransition"))) ||
                    !o->property("running").toBool() || o->property("paused").toBool() ||
                    endless(o))
                    continue;
                busy << nameOf(o) + QStringLiteral(" running");
                if (running)
                    *running << o;
            } else if (o->inherits("QQuickTransition")) {
                if (o->property("running").toBool())
                    busy << nameOf(o) + QStringLiteral(" running");
            } else if (o->inherits("QQuickBehavior")) {
                if (!o->property("enabled").toBool())
                    continue;
                const QQmlProperty target = o->property("targetProperty").value<QQmlProperty>();
                const QVariant to = o->property("targetValue");
                if (!target.isValid() || !to.isValid())
                    continue;
                const QVariant now = target.read();
                if (sameValue(now, to))
                    continue;
                Standing s = standing_.value(o, Standing{now, frames_});
                if (!sameValue(s.value, now))
                    s = Standing{now, frames_};
                standing.insert(o, s);
                if (frames_ - s.since < 10)
                    busy << nameOf(o) + QStringLiteral(" on ") + target.name();
            } else if (o->inherits("QQuickPopup")) {
                if (o->property("visible").toBool() != o->property("opened").toBool())
                    busy << nameOf(o) + QStringLiteral(" opening or closing");
            } else if (o->inherits("QQmlTimer")) {
                if (o->property("running").toBool() && !o->property("repeat").toBool() &&
                    o->property("interval").toInt() <= 1000)
                    busy << nameOf(o) + QStringLiteral(" still to fire");
            } else if (o->inherits("QQuickLoader") || o->inherits("QQuickImageBase")) {
                if (o->property("status").toInt() == 2) /* Loading */
                    busy << nameOf(o) + QStringLiteral(" loading");
            } else if (o->inherits("QQuickFlickable")) {
                if (o->property("moving").toBool())
                    busy << nameOf(o) + QStringLiteral(" moving");
            }
        }
        standing_ = standing;
        return busy;
    }

private:
    struct Standing {
        QVariant value;
        int since = 0; /* the frame count when it was last seen moving */
    };
    const int &frames_;
    QHash<QObject *, Standing> standing_;
};

/* The clock of every animation, at a multiple of the wall clock's pace
 * while a scene settles: its entrances and transitions reach the state the
 * picture is of in a fraction of the frames, each of which costs the
 * software renderer (and the sanitizers' allocator) dearly. A change under
 * way runs at the wall clock's pace, so that it is caught where it always
 * was. Installed before the first window, it stands in for the scene
 * graph's own clock. */
class SceneClock : public QAnimationDriver {
public:
    static constexpr int kSettlingPace = 4;

    SceneClock()
    {
        tick_.setInterval(16);
        QObject::connect(&tick_, &QTimer::timeout, this, [this] { advance(); });
    }
    qint64 elapsed() const override { return from_ + (wall_.isValid() ? wall_.elapsed() * pace_ : 0); }
    /* From now on, time goes pace times as fast as the wall clock's. */
    void setPace(int pace)
    {
        from_ = elapsed();
        if (wall_.isValid())
            wall_.restart();
        pace_ = pace;
    }

protected:
    void start() override
    {
        from_ = 0;
        wall_.start();
        tick_.start();
        QAnimationDriver::start();
    }
    void stop() override
    {
        tick_.stop();
        QAnimationDriver::stop();
    }

private:
    int pace_ = kSettlingPace;
    qint64 from_ = 0;
    QElapsedTimer wall_;
    QTimer tick_;
};

/* Turns the event loop until the view shows the state its picture is of
 * (see above); false with what it still waited for after the bound. */
bool waitForScene(QQuickView &view, SceneClock &clock, QString *why)
{
    clock.setPace(SceneClock::kSettlingPace);
    QElapsedTimer t;
    t.start();
    int frames = 0;
    const QMetaObject::Connection counting =
        QObject::connect(&view, &QQuickWindow::frameSwapped, &view, [&frames] { ++frames; });
    struct Disconnect {
        const QMetaObject::Connection &c;
        ~Disconnect() { QObject::disconnect(c); }
    } disconnect{counting};
    auto late = [&](const QString &what) {
        if (t.elapsed() <= kSceneBoundMs)
            return false;
        *why = QStringLiteral("after %1 s, still waiting for %2").arg(kSceneBoundMs / 1000).arg(what);
        return true;
    };

    while (!view.isExposed() || frames == 0) {
        if (late(QStringLiteral("the window to be shown and drawn")))
            return false;
        view.update();
        turn();
    }
    QObject *root = view.rootObject();
    if (root && root->metaObject()->indexOfMethod("begin()") >= 0)
        QMetaObject::invokeMethod(root, "begin");
    const bool hasReady = root && root->metaObject()->indexOfProperty("ready") >= 0;
    while (hasReady && !root->property("ready").toBool()) {
        if (late(QStringLiteral("the scene to be ready (its \"ready\" property)")))
            return false;
        turn();
    }

    /* settled at three looks in a row, with frames drawn between the first
     * and the last. A scene that never stops moving (a demonstration that
     * loops for as long as its page shows, moving a switch back and forth)
     * is still only between two moves; those pauses are short at the
     * settling pace, too short for three looks on a busy machine, so after
     * a few seconds of motion its clock goes back to the wall clock's. */
    Motion motion(frames);
    int quiet = 0, quietFrom = 0;
    QElapsedTimer moving;
    moving.start();
    QStringList lastMoving;
    for (;;) {
        QStringList busy = motion.still(view);
        busy.removeDuplicates();
        if (!busy.isEmpty()) {
            quiet = 0;
            lastMoving = busy;
            if (moving.isValid() && moving.elapsed() > kMovingAtPaceMs) {
                clock.setPace(1);
                moving.invalidate();
            }
        } else if (quiet++ == 0) {
            quietFrom = frames;
        } else if (quiet >= 3 && frames >= quietFrom + 2) {
            break;
        }
        const auto listed = [](const QStringList &l) { return l.mid(0, 8).join(QStringLiteral(", ")); };
        if (late(!busy.isEmpty()         ? QStringLiteral("what still moves: ") + listed(busy)
                 : lastMoving.isEmpty() ? QStringLiteral("frames to be drawn")
                                        : QStringLiteral("a pause in what moves (last: ") + listed(lastMoving) +
                                              QStringLiteral(") long enough for frames to be drawn")))
            return false;
        view.update();
        turn();
    }
    if (!root || root->metaObject()->indexOfMethod("change()") < 0)
        return true;

    /* a change under way: made once the scene has settled, caught once it
     * moves (and, when the scene says how far it is to be seen, once its
     * caught() answers true), held where it is */
    const bool saysHowFar = root->metaObject()->indexOfMethod("caught()") >= 0;
    clock.setPace(1);
    QMetaObject::invokeMethod(root, "change");
    QList<QObject *> running;
    for (;;) {
        running.clear();
        const bool moves = !motion.still(view, &running).isEmpty();
        QVariant far = false;
        if (saysHowFar)
            QMetaObject::invokeMethod(root, "caught", Q_RETURN_ARG(QVariant, far));
        if (saysHowFar ? far.toBool() : moves)
            break;
        if (late(saysHowFar ? QStringLiteral("the change to come as far as caught() asks")
                            : QStringLiteral("the change to begin")))
            return false;
        view.update();
        turn();
    }
    for (QObject *animation : std::as_const(running))
        animation->setProperty("paused", true);
    const int from = frames;
    while (frames <= from) {
        if (late(QStringLiteral("a frame of the change")))
            return false;
        view.update();
        turn();
    }
    return true;
}

QObject *singleton(QQmlEngine &engine, const char *name)
{
    int id = qmlTypeId("CorvanePro.Foundation", 1, 0, name);
    return id >= 0 ? engine.singletonInstance<QObject *>(id) : nullptr;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    SceneClock clock;
    clock.install();
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT-FOLDER [SCENE-PREFIX | SCENE.qml ...]\n", argv[0]);
        return 2;
    }
    QDir out(QString::fromLocal8Bit(argv[1]));
    if (!out.mkpath(QStringLiteral(".")))
        return 1;

    /* another window size, for the scenes of a whole window */
    QSize windowSize;
    const QString sizeAsked = qEnvironmentVariable("CORVANE_SHOT_SIZE");
    if (!sizeAsked.isEmpty()) {
        const QStringList wh = sizeAsked.split(QLatin1Char('x'));
        bool okW = false, okH = false;
        if (wh.size() == 2)
            windowSize = QSize(wh[0].toInt(&okW), wh[1].toInt(&okH));
        if (!okW || !okH || windowSize.width() < 100 || windowSize.height() < 100) {
            std::fprintf(stderr, "CORVANE_SHOT_SIZE: %s is not WIDTHxHEIGHT\n", qPrintable(sizeAsked));
            return 2;
        }
    }
    const QString sizeSuffix = windowSize.isValid()
                                   ? QStringLiteral("-%1x%2").arg(windowSize.width()).arg(windowSize.height())
                                   : QString();

    QStringList prefixes;
    for (int i = 2; i < argc; ++i)
        prefixes << QString::fromLocal8Bit(argv[i]);
    if (prefixes.isEmpty())
        prefixes << QString();
    QStringList scenes;
    for (const QFileInfo &file : QDir(QStringLiteral(SCREENS_DIR)).entryInfoList({QStringLiteral("*.qml")}, QDir::Files,
                                                                                QDir::Name)) {
        const QString name = file.completeBaseName();
        if (name.at(0).isLower() && std::any_of(prefixes.cbegin(), prefixes.cend(), [&](const QString &prefix) {
                return prefix.endsWith(QLatin1String(".qml")) ? file.fileName() == prefix : name.startsWith(prefix);
            }))
            scenes << name;
    }
    const char *languages[] = {"en", "fr", "es"};
    const char *schemes[] = {"light", "dark"};
    int failures = 0;
    for (const QString &scene : std::as_const(scenes)) {
        for (int lang = 0; lang < 3; ++lang) {
            for (const char *scheme : schemes) {
                QQuickView view;
                QQmlEngine *engine = view.engine();
                engine->addImportPath(QStringLiteral("qrc:/corvane/qml"));
                AppObjects::setDisplayName(*engine, QStringLiteral("Corvane Lumbra"));
                /* the singletons exist once the module is imported */
                view.setSource(QUrl::fromLocalFile(QStringLiteral(SCREENS_DIR "/Init.qml")));
                if (QObject *texts = singleton(*engine, "Texts"))
                    texts->setProperty("language", lang);
                if (QObject *desktop = singleton(*engine, "Desktop"))
                    desktop->setProperty("appearance", QLatin1String(scheme));
                view.setSource(QUrl::fromLocalFile(QStringLiteral(SCREENS_DIR "/") + scene +
                                                   QStringLiteral(".qml")));
                if (view.status() != QQuickView::Ready) {
                    for (const QQmlError &e : view.errors())
                        std::fprintf(stderr, "%s: %s\n", qPrintable(scene), qPrintable(e.toString()));
                    ++failures;
                    continue;
                }
                if (windowSize.isValid()) {
                    QQuickItem *rootItem = view.rootObject();
                    if (!rootItem || rootItem->width() != 1000 || rootItem->height() != 680)
                        continue; /* not a whole window */
                    rootItem->setSize(windowSize);
                }
                view.setResizeMode(QQuickView::SizeViewToRootObject);
                /* the pointer out of the window: no hover, no tooltip */
                QCursor::setPos(view.screen(), view.screen()->geometry().bottomRight());
                view.show();
                QString file = out.filePath(QStringLiteral("%1-%2-%3%4.png")
                                                .arg(scene, QLatin1String(languages[lang]),
                                                     QLatin1String(scheme), sizeSuffix));
                QString why;
                if (!waitForScene(view, clock, &why)) {
                    std::fprintf(stderr, "%s: %s\n", qPrintable(file), qPrintable(why));
                    ++failures;
                    continue;
                }
                QImage shot = view.grabWindow();
                if (shot.isNull() || !shot.save(file)) {
                    ++failures;
                    continue;
                }
                std::printf("%s\n", qPrintable(file));
            }
        }
    }
    return failures ? 1 : 0;
}
