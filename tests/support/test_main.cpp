#include <QApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// Every test program runs with a QApplication so that widgets, event pumping
// and queued calls behave as in the console. A test that forgets to point the
// program folder at a fixture gets a throw-away one, never the user's own.
int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("PVCONSOLE_LOOPBACK_ONLY", "1");
    QTemporaryDir home;
    if (qEnvironmentVariableIsEmpty("PVCONSOLE_HOME") && home.isValid())
        qputenv("PVCONSOLE_HOME", QFile::encodeName(home.filePath(QStringLiteral("home"))));
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
