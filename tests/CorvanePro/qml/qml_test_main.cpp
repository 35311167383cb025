/*
 * qml_test_main.cpp -- runs the Qt Quick test cases in this folder on the
 * interface modules. Any QML warning during the run fails it.
 */
#include <QtQuickTest>
#include <QMutex>
#include <QQmlAbstractUrlInterceptor>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSet>
#include <QtQml/qqmlextensionplugin.h>

#include <atomic>
#include <cstdio>
#include <link.h>

#include "app_objects.h"
#include "tool_panes.h"
#include "tools/deleted_runs.h"
#include "view_modules.h"

namespace {

std::atomic<int> qmlWarnings{0};
QtMessageHandler previous = nullptr;

void countWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    bool fromQml = (context.category && (qstrcmp(context.category, "qml") == 0 || qstrcmp(context.category, "js") == 0)) ||
                   message.contains(QLatin1String("qrc:/")) || message.contains(QLatin1String("file:/")) ||
                   message.contains(QLatin1String(".qml:"));
    if ((type == QtWarningMsg || type == QtCriticalMsg) && fromQml) {
        ++qmlWarnings;
        std::fprintf(stderr, "QML WARNING (fails the run): %s\n", qPrintable(message));
    }
    if (previous)
        previous(type, context, message);
}

} // namespace

/* The QML files an engine has read, by file name: a test's view of what a
 * view loads and when (qmlFiles.wasRead("ToolsView.qml")). */
class ReadFiles : public QObject, public QQmlAbstractUrlInterceptor {
    Q_OBJECT
public:
    QUrl intercept(const QUrl &url, DataType type) override
    {
        if (type == QmlFile) {
            QMutexLocker lock(&mutex_);
            names_.insert(url.fileName());
        }
        return url;
    }
    Q_INVOKABLE bool wasRead(const QString &name) const
    {
        QMutexLocker lock(&mutex_);
        return names_.contains(name);
    }

private:
    mutable QMutex mutex_;
    QSet<QString> names_;
};

/* The shared libraries in the process, by a part of their file name: what
 * the modules a view imports bring in (loadedLibraries.has("qtgraphicaleffects")).
 * Plugins once loaded stay, so a test sees what any view before it brought. */
class LoadedLibraries : public QObject {
    Q_OBJECT
public:
    Q_INVOKABLE bool has(const QString &part) const
    {
        struct Search {
            QByteArray part;
            bool found;
        } search{part.toLocal8Bit(), false};
        dl_iterate_phdr(
            [](dl_phdr_info *info, size_t, void *data) {
                auto *s = static_cast<Search *>(data);
                if (info->dlpi_name && QByteArray(info->dlpi_name).contains(s->part)) {
                    s->found = true;
                    return 1;
                }
                return 0;
            },
            &search);
        return search.found;
    }
};

/* The rescue's own list model made from entries as the fakes write them
 * (rescueLists.of([{ record: 1, name: "a.txt", ... }])): a list of a
 * hundred thousand entries in a few seconds, where a ListModel, which
 * grows a few rows at a time, takes minutes under the sanitizers. */
class RescueLists : public QObject {
    Q_OBJECT
public:
    Q_INVOKABLE QObject *of(const QVariantList &entries) const
    {
        QList<DeletedFile> files;
        files.reserve(entries.size());
        for (const QVariant &entry : entries)
            files << DeletedFileModel::fromMap(entry.toMap());
        auto *list = new DeletedFileList;
        list->setFiles(files);
        return list;
    }
};

class Setup : public QObject {
    Q_OBJECT
public slots:
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        engine->addImportPath(QStringLiteral("qrc:/corvane/qml"));
        AppObjects::setDisplayName(*engine, QStringLiteral("Corvane Lumbra"));
        /* each test file has an engine of its own, and its own record */
        auto *files = new ReadFiles;
        files->setParent(engine);
        engine->addUrlInterceptor(files);
        engine->rootContext()->setContextProperty(QStringLiteral("qmlFiles"), files);
        auto *libraries = new LoadedLibraries;
        libraries->setParent(engine);
        engine->rootContext()->setContextProperty(QStringLiteral("loadedLibraries"), libraries);
        auto *lists = new RescueLists;
        lists->setParent(engine);
        engine->rootContext()->setContextProperty(QStringLiteral("rescueLists"), lists);
    }

    /* After the last file's window is gone. The software scene graph keeps
     * one texture cache for all windows: a texture whose image went after
     * the window's last frame (an item the view deleted with its root) waits
     * for the next frame's sync to be deleted, and Qt 6.4 frees nothing of
     * that cache when its last window goes. One frame of a window of our
     * own deletes them, so a leak report at exit is one of the tests. */
    void cleanupTestCase()
    {
        QQuickWindow window;
        window.resize(1, 1);
        (void)window.grabWindow();
    }
};

int main(int argc, char **argv)
{
    previous = qInstallMessageHandler(countWarnings);
    QTEST_SET_MAIN_SOURCE_PATH
    Setup setup;
    int failed = quick_test_main_with_setup(argc, argv, "CorvanePro", QUICK_TEST_SOURCE_DIR, &setup);
    if (qmlWarnings > 0) {
        std::fprintf(stderr, "%d QML warning(s) during the run\n", int(qmlWarnings));
        return failed ? failed : 1;
    }
    return failed;
}

#include "qml_test_main.moc"
