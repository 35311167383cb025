/*
 * Runs the test suite, or, given a mode flag and one argument, acts as a notification server or
 * settings writer in a process of its own instead.
 */
#include "app_test_support.h"
#include "text_catalogue.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>

#include <cstring>

QString testProgram()
{
    return QCoreApplication::applicationFilePath();
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    installTextCatalogue();
    // Checked before GoogleTest starts, so helper runs return without tests.
    if (argc == 3 && std::strcmp(argv[1], "--notification-server") == 0)
        return notificationServerMain(QString::fromLocal8Bit(argv[2]));
    if (argc == 3 && std::strcmp(argv[1], "--settings-writer") == 0)
        return settingsWriterMain(QString::fromLocal8Bit(argv[2]));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
