/*
 * Opens documents and starts programs through Qt, and keeps the child processes that must end with
 * the console. Callers go through shell(), which gives the installed Shell or else one shared
 * DesktopShell; ScopedShell installs another for the length of a block.
 */
#include "platform/shell.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

namespace pv {
namespace {

Shell *g_shell = nullptr;

} // namespace

bool DesktopNamesProgramFor(const QString &path)
{
    const QString query = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    if (query.isEmpty())
        return true;
    QProcess p;
    p.start(query, {QStringLiteral("query"), QStringLiteral("default"), QMimeDatabase().mimeTypeForFile(path).name()});
    // A query that could not start or ran over 5 s also lands here. It is killed and waited for so
    // that no process is left running.
    if (!p.waitForFinished(5000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        p.kill();
        p.waitForFinished(1000);
        return true;
    }
    return !p.readAllStandardOutput().trimmed().isEmpty();
}

Shell &shell()
{
    // Built on first use and destroyed at program exit, when its destructor ends the companions.
    static DesktopShell desktop;
    return g_shell ? *g_shell : desktop;
}

void setShell(Shell *s) { g_shell = s; }

// Remembers the shell before it, so nested scopes unwind correctly in reverse order.
ScopedShell::ScopedShell(Shell &s) : m_previous(g_shell) { g_shell = &s; }
ScopedShell::~ScopedShell() { g_shell = m_previous; }

bool DesktopShell::openDocument(const QString &path)
{
    if (!QFileInfo::exists(path) || !DesktopNamesProgramFor(path))
        return false;
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()));
}

bool DesktopShell::startProgram(const QString &program, const QStringList &arguments, const QString &workingDir)
{
    return QProcess::startDetached(program, arguments, workingDir);
}

DesktopShell::~DesktopShell() { endCompanions(); }

bool DesktopShell::startCompanion(const QString &program, const QStringList &arguments, const QString &workingDir)
{
    auto p = std::make_unique<QProcess>();
    p->setProcessChannelMode(QProcess::ForwardedChannels);
    p->setWorkingDirectory(workingDir);
    p->start(program, arguments);
    if (!p->waitForStarted(5000))
        return false;
    m_companions.push_back(std::move(p));
    return true;
}

void DesktopShell::endCompanions()
{
    // Ended one after another: each may take 3 s to terminate and 3 s more after the kill.
    for (const std::unique_ptr<QProcess> &p : m_companions) {
        if (p->state() == QProcess::NotRunning)
            continue;
        p->terminate();
        if (!p->waitForFinished(3000)) {
            p->kill();
            p->waitForFinished(3000);
        }
    }
    m_companions.clear();
}

bool RecordingShell::openDocument(const QString &path)
{
    calls.push_back({Call::Kind::Open, path, {}, {}});
    return result;
}

bool RecordingShell::startProgram(const QString &program, const QStringList &arguments, const QString &workingDir)
{
    calls.push_back({Call::Kind::Start, program, arguments, workingDir});
    return result;
}

} // namespace pv
