#pragma once
// The environment for the real console started as a child of a test.

#include <QProcessEnvironment>
#include <QString>

namespace testsupport {

// The caller's environment with the console's home. Under the sanitizers
// the child's exit leaves out the leak check of every object Qt keeps to
// the end: it is not what these tests are about, and on a busy machine it
// alone takes longer than the end they hold to a bound. more: further
// sanitizer options of the test (":name=value...").
inline QProcessEnvironment ConsoleChildEnvironment(const QString &home, const QString &more = QString())
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PVCONSOLE_HOME"), home);
    if (env.contains(QStringLiteral("ASAN_OPTIONS")))
        env.insert(QStringLiteral("ASAN_OPTIONS"),
                   env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0") + more);
    return env;
}

} // namespace testsupport
