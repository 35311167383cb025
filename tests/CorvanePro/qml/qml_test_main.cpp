/*
 * qml_test_main.cpp -- runs the Qt Quick test cases in this folder on the
 * interface modules. Any QML warning during the run fails it.
 */
#include <QtQuickTest>
#include <QQmlContext>
#include <QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>

#include <atomic>
#include <cstdio>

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

class Setup : public QObject {
    Q_OBJECT
public slots:
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        engine->addImportPath(QStringLiteral("qrc:/corvane/qml"));
        engine->rootContext()->setContextProperty(QStringLiteral("appDisplayName"), QStringLiteral("Corvane Lumbra"));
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
