#pragma once
#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>
#include <QtGlobal>

#include <initializer_list>

// A temporary program folder that the console's AppDir() points at for the
// life of the fixture ($PVCONSOLE_HOME). It always holds a settings file, so
// it is never seeded from the shipped data: each test writes what it needs.
class ProgramFolder {
public:
    ProgramFolder()
        : m_hadHome(qEnvironmentVariableIsSet("PVCONSOLE_HOME")), m_oldHome(qgetenv("PVCONSOLE_HOME"))
    {
        write("pvconsole.ini", "; test installation\r\n");
        qputenv("PVCONSOLE_HOME", m_dir.path().toLocal8Bit());
    }
    ~ProgramFolder()
    {
        if (m_hadHome)
            qputenv("PVCONSOLE_HOME", m_oldHome);
        else
            qunsetenv("PVCONSOLE_HOME");
    }
    ProgramFolder(const ProgramFolder &) = delete;
    ProgramFolder &operator=(const ProgramFolder &) = delete;

    // With a trailing '/', as the console keeps it.
    QString root() const { return m_dir.path() + u'/'; }
    QString path(const QString &relative) const { return root() + relative; }

    void write(const QString &relative, const QByteArray &bytes) const
    {
        const QString p = path(relative);
        QDir().mkpath(QFileInfo(p).absolutePath());
        QFile f(p);
        if (f.open(QIODevice::WriteOnly))
            f.write(bytes);
    }
    QByteArray read(const QString &relative) const
    {
        QFile f(path(relative));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    bool exists(const QString &relative) const { return QFileInfo::exists(path(relative)); }

    // Copies folders of the shipped data/ (profile folders, "profile" for the
    // previous settings) as a new installation has them.
    void copyShipped(std::initializer_list<const char *> folders) const
    {
        const QString shipped = QStringLiteral(PVCONSOLE_SOURCE_DIR "/data/");
        for (const char *folder : folders) {
            QDirIterator it(shipped + folder, QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString file = it.next();
                QFile f(file);
                if (f.open(QIODevice::ReadOnly))
                    write(file.mid(shipped.size()), f.readAll());
            }
        }
    }

    // A folder that the profile box offers: it holds the profile's options file.
    void makeProfile(const QString &name) const { write(name + "/MonitorSet.ZKR", "[Write]\r\nPermission=0\r\n"); }

    // Every file below the folder with its bytes, to show that nothing changed.
    QMap<QString, QByteArray> snapshot() const
    {
        QMap<QString, QByteArray> out;
        QDirIterator it(m_dir.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString p = it.next();
            QFile f(p);
            out.insert(p, f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray());
        }
        return out;
    }

private:
    QTemporaryDir m_dir;
    bool m_hadHome;
    QByteArray m_oldHome;
};
