#include "platform/shell.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

namespace pv {
namespace {

Shell *g_current = nullptr;

} // namespace

Shell &shell()
{
    static DesktopShell desktop;
    return g_current ? *g_current : desktop;
}

void setShell(Shell *s) { g_current = s; }

ScopedShell::ScopedShell(Shell &s) : m_previous(g_current) { g_current = &s; }
ScopedShell::~ScopedShell() { g_current = m_previous; }

bool DesktopShell::openDocument(const QString &path)
{
    if (!QFileInfo::exists(path))
        return false;
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()));
}

bool DesktopShell::startProgram(const QString &program, const QStringList &arguments, const QString &workingDir)
{
    return QProcess::startDetached(program, arguments, workingDir);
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
