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
    if (!p.waitForFinished(5000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        p.kill();
        p.waitForFinished(1000);
        return true;
    }
    return !p.readAllStandardOutput().trimmed().isEmpty();
}

Shell &shell()
{
    static DesktopShell desktop;
    return g_shell ? *g_shell : desktop;
}

void setShell(Shell *s) { g_shell = s; }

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
    m_endTold = false;
    return true;
}

QString DesktopShell::endedCompanion()
{
    if (m_companions.empty() || m_endTold)
        return {};
    QProcess &p = *m_companions.back();
    if (p.state() != QProcess::NotRunning)
        return {};
    m_endTold = true;
    // Qt gives the signal's number as the exit code of a crashed child.
    return p.exitStatus() == QProcess::CrashExit ? QStringLiteral("signal %1").arg(p.exitCode())
                                                 : QStringLiteral("exit status %1").arg(p.exitCode());
}

bool DesktopShell::restartCompanion()
{
    if (m_companions.empty())
        return false;
    const QProcess &last = *m_companions.back();
    return startCompanion(last.program(), last.arguments(), last.workingDirectory());
}

void DesktopShell::endCompanions()
{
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
