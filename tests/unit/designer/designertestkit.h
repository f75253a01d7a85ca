#pragma once
#include "app/mainwindow.h"
#include "forms/layouthelpers.h"
#include "designer/blockregistry.h"
#include "forms/vcl.h"
#include "forms/widgets.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <csignal>
#include <sys/resource.h>

// Helpers of the designer's tests: a window whose blocks start collapsed, as
// after start-up, and a file-size limit that makes writes fail the way a
// full disk does (also for root, whom file modes do not stop).
namespace designertest {

inline void collapseAll(pv::TForm_Main &w)
{
    for (pv::VclPanel *block : pv::AllBlocks(w)) {
        pv::vcl::setHeight(block, pv::CollapsedBlockHeight);
        pv::vcl::setVisible(block, false);
    }
}

inline const pv::LayoutBlock &section(const char *name)
{
    for (const pv::LayoutBlock &b : pv::LayoutSections)
        if (qstrcmp(b.section, name) == 0)
            return b;
    throw std::logic_error(name);
}

// The stored height of a block on its page, worked out from the name.
inline int storedHeight(const char *sectionName, int fullHeight)
{
    int sum = 0;
    for (const char *p = sectionName; *p; ++p)
        sum += *p;
    return fullHeight + 7 * sum;
}

inline QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

inline void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(bytes);
}

inline QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        m_signal = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_old);
        rlimit lim = m_old;
        lim.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lim);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_signal);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    rlimit m_old{};
    void (*m_signal)(int) = SIG_DFL;
};

} // namespace designertest
