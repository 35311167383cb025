/*
 * screenshots_main.cpp -- renders the main window, the tray popup and the
 * foundation's components against fake models, in English, French and
 * Spanish, light and dark, into PNG files for people to look at.
 *
 *   CorvanePro_screenshots OUTPUT-FOLDER [SCENE-PREFIX | SCENE.qml ...]
 *
 * Every file in the screens folder whose name starts with a lower-case
 * letter is a scene; the capitalised ones are the fakes the scenes share.
 */
#include <QDir>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickView>
#include <QThread>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <cstdio>

#include "view_modules.h"

namespace {

void settle(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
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
                    ++failures;
                    continue;
                }
                view.setResizeMode(QQuickView::SizeViewToRootObject);
                view.show();
                settle(2500);
                QImage shot = view.grabWindow();
                QString file = out.filePath(QStringLiteral("%1-%2-%3.png")
                                                .arg(scene, QLatin1String(languages[lang]),
                                                     QLatin1String(scheme)));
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
