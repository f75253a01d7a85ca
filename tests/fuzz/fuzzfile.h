#pragma once
// The input of a target whose parser reads a file: written to a file of
// this process's own on a RAM disk when there is one.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <cstdio>
#include <unistd.h>

namespace pv::fuzz {

// The path of a file holding bytes (the same path for every input of a run).
inline QString inputFile(const char *name, const QByteArray &bytes)
{
    static const QString dir = QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    const QString path = QStringLiteral("%1/pvfuzz-%2-%3").arg(dir).arg(::getpid()).arg(QString::fromLatin1(name));
    std::FILE *f = std::fopen(QFile::encodeName(path).constData(), "wb");
    if (!f)
        std::abort();
    if (!bytes.isEmpty() && std::fwrite(bytes.constData(), 1, size_t(bytes.size()), f) != size_t(bytes.size()))
        std::abort();
    std::fclose(f);
    return path;
}

} // namespace pv::fuzz
