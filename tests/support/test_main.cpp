#ifdef PVCONSOLE_TEST_WIDGETS
#include "forms/qtdialogs.h"

#include <QApplication>
#else
#include <QCoreApplication>
#endif
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// Every test program runs with the application object of what it tests (a
// QApplication where widgets are involved) so that event pumping and queued
// calls behave as in the console. A test that forgets to point the program
// folder at a fixture gets a throw-away one, never the user's own.
int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("PVCONSOLE_LOOPBACK_ONLY", "1");
    QTemporaryDir home;
    if (qEnvironmentVariableIsEmpty("PVCONSOLE_HOME") && home.isValid())
        qputenv("PVCONSOLE_HOME", QFile::encodeName(home.filePath(QStringLiteral("home"))));
#ifdef PVCONSOLE_TEST_WIDGETS
    QApplication app(argc, argv);
    pv::UseQtDialogs();
#else
    QCoreApplication app(argc, argv);
#endif
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
