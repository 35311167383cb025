/*
 * screenshots_main.cpp -- renders the main window, the tray popup and the
 * foundation's components against fake models, in English, French and
 * Spanish, light and dark, into PNG files for people to look at.
 *
 *   CorvanePro_screenshots OUTPUT-FOLDER [SCENE-PREFIX | SCENE.qml ...]
 *
 * Every file in the screens folder whose name starts with a lower-case
 * letter is a scene; the capitalised ones are the fakes the scenes share.
 *
 * A picture is taken once the window shows the state it is of, never after
 * a fixed time: when the scene's root has a "ready" property, once it is
 * true (the scene has put its pane in the state to show); then once nothing
 * in the window moves any more (no animation, transition or behavior still
 * running, no popup still opening, no loader or image still loading, no
 * short one-shot timer still to fire). A scene caught in motion on purpose
 * says so with a "moving" property: its picture is taken a few frames after
 * it is ready. A scene that does not get there within a minute fails, with
 * what it was still waiting for.
 */
#include <QDir>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickView>
#include <QSet>
#include <QTimer>
#include <QEventLoop>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "view_modules.h"

namespace {

/* How long a scene may take to reach the state its picture is of. */
constexpr qint64 kSceneBoundMs = 60000;

bool sameValue(const QVariant &a, const QVariant &b)
{
    bool okA = false, okB = false;
    double x = a.toDouble(&okA), y = b.toDouble(&okB);
    if (okA && okB && a.metaType().id() != QMetaType::QString)
        return std::fabs(x - y) < 0.01;
    return a == b;
}

/* Everything in the window: the items and the objects they own (animations,
 * behaviors, timers, popups and their transitions). */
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

/* What still changes in the window toward its settled state; empty when
 * nothing does. A behavior whose property stands still short of the value
 * it was last given (given while it was off, say) stops counting once it
 * has stood still for a while. */
class Motion {
public:
    QStringList still(QQuickWindow &window)
    {
        QSet<QObject *> seen;
        QList<QObject *> all;
        collect(window.contentItem(), seen, all);
        QStringList busy;
        QHash<QObject *, QVariant> values;
        for (QObject *o : std::as_const(all)) {
            const QString what = QString::fromLatin1(o->metaObject()->className()) +
                                 (o->objectName().isEmpty() ? QString() : QLatin1Char(' ') + o->objectName());
            if (o->inherits("QQuickAbstractAnimation")) {
                /* endless ones (busy indicators) never end */
                if (o->property("running").toBool() && o->property("loops").toInt() != -1)
                    busy << what + QStringLiteral(" running");
            } else if (o->inherits("QQuickTransition")) {
                if (o->property("running").toBool())
                    busy << what + QStringLiteral(" running");
            } else if (o->inherits("QQuickBehavior")) {
                if (!o->property("enabled").toBool())
                    continue;
                QQmlProperty target = o->property("targetProperty").value<QQmlProperty>();
                QVariant to = o->property("targetValue");
                if (!target.isValid() || !to.isValid())
                    continue;
                QVariant now = target.read();
                if (sameValue(now, to))
                    continue;
                values.insert(o, now);
                QVariant before = lastValues_.value(o);
                int &still = stillPolls_[o];
                still = before.isValid() && sameValue(before, now) ? still + 1 : 0;
                if (still < 100)
                    busy << what + QStringLiteral(" on ") + target.name();
            } else if (o->inherits("QQuickPopup")) {
                if (o->property("visible").toBool() != o->property("opened").toBool())
                    busy << what + QStringLiteral(" opening or closing");
            } else if (o->inherits("QQmlTimer")) {
                if (o->property("running").toBool() && !o->property("repeat").toBool() &&
                    o->property("interval").toInt() <= 5000)
                    busy << what + QStringLiteral(" still to fire");
            } else if (o->inherits("QQuickLoader") || o->inherits("QQuickImageBase")) {
                if (o->property("status").toInt() == 2) /* Loading */
                    busy << what + QStringLiteral(" loading");
            } else if (o->inherits("QQuickFlickable")) {
                if (o->property("moving").toBool())
                    busy << what + QStringLiteral(" moving");
            }
        }
        lastValues_ = values;
        return busy;
    }

private:
    QHash<QObject *, QVariant> lastValues_;
    QHash<QObject *, int> stillPolls_;
};

/* Turns the event loop until the view shows the state its picture is of
 * (see above); false with what it still waited for after the bound. */
bool waitForScene(QQuickView &view, QString *why)
{
    QElapsedTimer t;
    t.start();
    int frames = 0;
    struct Counter {
        QMetaObject::Connection c;
        ~Counter() { QObject::disconnect(c); }
    } counter{QObject::connect(&view, &QQuickWindow::frameSwapped, &view, [&frames] { ++frames; })};
    /* the events of the next few milliseconds, as they come */
    auto turn = [] {
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    };
    QObject *root = view.rootObject();
    const bool hasReady = root && root->metaObject()->indexOfProperty("ready") >= 0;
    while (hasReady && !root->property("ready").toBool()) {
        if (t.elapsed() > kSceneBoundMs) {
            *why = QStringLiteral("the scene never became ready");
            return false;
        }
        turn();
    }
    if (root && root->property("moving").toBool()) {
        /* caught in motion: a few frames once it moves */
        const int from = frames;
        while (frames < from + 3) {
            if (t.elapsed() > kSceneBoundMs) {
                *why = QStringLiteral("no frame was drawn");
                return false;
            }
            view.update();
            turn();
        }
        return true;
    }
    /* settled at three looks in a row, the last one after a frame drawn
     * since the first */
    Motion motion;
    int quiet = 0, quietFrom = 0;
    QStringList busy;
    for (;;) {
        busy = motion.still(view);
        if (!busy.isEmpty()) {
            quiet = 0;
        } else if (quiet++ == 0) {
            quietFrom = frames;
            view.update();
        } else if (quiet >= 3 && frames > quietFrom) {
            return true;
        }
        if (t.elapsed() > kSceneBoundMs) {
            busy.removeDuplicates();
            *why = busy.isEmpty() ? QStringLiteral("no frame was drawn")
                                  : QStringLiteral("still moving: ") + busy.mid(0, 8).join(QStringLiteral(", "));
            return false;
        }
        turn();
    }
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
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT-FOLDER [SCENE-PREFIX | SCENE.qml ...]\n", argv[0]);
        return 2;
    }
    QDir out(QString::fromLocal8Bit(argv[1]));
    if (!out.mkpath(QStringLiteral(".")))
        return 1;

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
                engine->rootContext()->setContextProperty(QStringLiteral("appDisplayName"),
                                                          QStringLiteral("Corvane Lumbra"));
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
                view.setResizeMode(QQuickView::SizeViewToRootObject);
                view.show();
                QString file = out.filePath(QStringLiteral("%1-%2-%3.png")
                                                .arg(scene, QLatin1String(languages[lang]),
                                                     QLatin1String(scheme)));
                QString why;
                if (!waitForScene(view, &why)) {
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
