#pragma once
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>


// Opening documents with the desktop's program and starting other programs.
// A program always gets its arguments as a list, never through a shell, so no
// text can turn into a command. Tests install a RecordingShell.
namespace pv {

class Shell {
public:
    virtual ~Shell() = default;
    // Opens a local file with the desktop's default program. False when the
    // desktop refused (no such file, no program for it, no opener).
    virtual bool openDocument(const QString &path) = 0;
    // Starts a program detached from the console. False when it could not start.
    virtual bool startProgram(const QString &program, const QStringList &arguments,
                              const QString &workingDir = QString()) = 0;
    // Starts a program that lives no longer than the console (the bridge):
    // endCompanions ends those still running. Here as startProgram.
    virtual bool startCompanion(const QString &program, const QStringList &arguments,
                                const QString &workingDir = QString())
    {
        return startProgram(program, arguments, workingDir);
    }
    virtual void endCompanions() {}
    // How the companion started last ended ("exit status 1", "signal 9"),
    // told once; empty while it runs or when none was started.
    virtual QString endedCompanion() { return {}; }
    // Starts the companion started last again, as it was started.
    virtual bool restartCompanion() { return false; }
};

// Whether the desktop names a program for the file's type. Its opener
// starts and then fails on its own when there is none, so that start says
// nothing; the desktop's own query does. Unknown (no query program, no
// clean answer) counts as yes and leaves it to the opener.
bool DesktopNamesProgramFor(const QString &path);

Shell &shell();
// nullptr restores the desktop shell. Not owned.
void setShell(Shell *s);

class ScopedShell {
public:
    explicit ScopedShell(Shell &s);
    ~ScopedShell();
    ScopedShell(const ScopedShell &) = delete;
    ScopedShell &operator=(const ScopedShell &) = delete;

private:
    Shell *m_previous;
};

class DesktopShell : public Shell {
public:
    ~DesktopShell() override;
    bool openDocument(const QString &path) override;
    bool startProgram(const QString &program, const QStringList &arguments,
                      const QString &workingDir = QString()) override;
    // A child of the console, its output on the console's; ended with a
    // termination request, killed when it has not ended 3 s later.
    bool startCompanion(const QString &program, const QStringList &arguments,
                        const QString &workingDir = QString()) override;
    void endCompanions() override;
    QString endedCompanion() override;
    bool restartCompanion() override;

private:
    std::vector<std::unique_ptr<QProcess>> m_companions;
    bool m_endTold = false;
};

// Records each request instead of acting on it; answers with `result`.
class RecordingShell : public Shell {
public:
    struct Call {
        enum class Kind { Open, Start } kind;
        QString target; // the document or the program
        QStringList arguments;
        QString workingDir;
    };
    bool result = true;
    std::vector<Call> calls;

    bool openDocument(const QString &path) override;
    bool startProgram(const QString &program, const QStringList &arguments,
                      const QString &workingDir = QString()) override;
};

} // namespace pv
