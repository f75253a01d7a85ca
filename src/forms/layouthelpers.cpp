#include "forms/layouthelpers.h"

#include "common/convert.h"
#include "forms/vcl.h"
#include "platform/codepage.h"
#include "platform/inifile.h"

#include <QDir>
#include <QFileInfo>
#include <QLayout>
#include <QScrollArea>
#include <QVariant>
#include <QWidget>

#include <algorithm>

namespace pv {

namespace {


bool standsOn(const QWidget *panel, const QWidget *page)
{
    const QWidget *parent = panel->parentWidget();
    if (!parent || !page)
        return false;
    if (parent == page)
        return true;
    // A page's scroll box holds its blocks on the surface it scrolls.
    const auto *box = qobject_cast<const QScrollArea *>(page);
    return box && parent == box->widget();
}

QString decimal(qint32 v)
{
    return QString::number(v);
}

} // namespace

qint32 LayoutNameSum(const QString &name)
{
    qint64 sum = 0;
    for (const char byte : encodeCp1252(name))
        sum += static_cast<signed char>(byte);
    return qint32(quint32(quint64(sum))); // wraps like 32-bit arithmetic, never overflows
}

qint32 LayoutEncodeHeight(const QString &name, const QWidget *panel, const QWidget *page)
{
    if (!panel || panel->height() != vcl::tag(panel) || !standsOn(panel, page))
        return CollapsedBlockHeight;
    return qint32(quint32(panel->height()) + quint32(LayoutHeightMultiplier) * quint32(LayoutNameSum(name)));
}

qint32 LayoutDecodeHeight(qint32 code, const QString &name)
{
    if (code == CollapsedBlockHeight)
        return CollapsedBlockHeight;
    return qint32(quint32(code) - quint32(LayoutHeightMultiplier) * quint32(LayoutNameSum(name)));
}

qint32 SaveControlLayout(const QString &section, const QWidget *panel, const QWidget *page, IniFile &layoutFile)
{
    const qint32 code = LayoutEncodeHeight(section, panel, page);
    if (!layoutFile.writeString(section, QStringLiteral("Height"), decimal(code)))
        return 1;
    if (code == CollapsedBlockHeight)
        return 0;
    if (!layoutFile.writeString(section, QStringLiteral("Top"), decimal(panel->y())))
        return 1;
    if (!layoutFile.writeString(section, QStringLiteral("Left"), decimal(panel->x())))
        return 1;
    return 0;
}

qint32 LoadControlLayout(const QString &section, QWidget *panel, const IniFile &layoutFile, int earlierFullHeight)
{
    if (!panel)
        return 0;
    const QString key = QStringLiteral("Height");
    qint32 height = CollapsedBlockHeight;
    if (layoutFile.valueExists(section, key))
        height = LayoutDecodeHeight(StrToIntOrZero(layoutFile.readString(section, key)), section);
    // Only the block's full height is a height it can have on a page; any
    // other result would be a negative or made-up size. A file written while
    // the block was of another full height places it all the same: losing
    // the block there would lose it for good at the next save.
    if (earlierFullHeight > 0 && height == earlierFullHeight)
        height = vcl::tag(panel);
    if (height != vcl::tag(panel))
        height = CollapsedBlockHeight;
    vcl::setHeight(panel, height);
    if (height == CollapsedBlockHeight)
        return 0;
    const qint32 left = StrToIntOrZero(layoutFile.readString(section, QStringLiteral("Left")));
    const qint32 top = StrToIntOrZero(layoutFile.readString(section, QStringLiteral("Top")));
    vcl::setLeft(panel, left);
    vcl::setTop(panel, top);
    return 0;
}

void ListLayoutFolders(const QString &folder, std::array<QString, LayoutFolderSlots> &names)
{
    names.fill(QString());
    const QDir dir(folder);
    QStringList profiles;
    for (const QString &entry : dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System, QDir::Unsorted))
        if (QFileInfo(dir.filePath(entry) + QLatin1Char('/') + QLatin1String(ProfileSettingsFileName)).isFile())
            profiles << entry;
    // By name, whatever order the file system keeps (a copied program folder
    // changes it): case-insensitively, names that differ only in case in a
    // fixed order.
    std::sort(profiles.begin(), profiles.end(), [](const QString &a, const QString &b) {
        const int folded = a.compare(b, Qt::CaseInsensitive);
        return folded != 0 ? folded < 0 : a < b;
    });
    for (size_t i = 0; i < names.size() && i < size_t(profiles.size()); ++i)
        names[i] = profiles[qsizetype(i)];
}

qint32 EnsureFolder(const QString &path)
{
    if (!path.isEmpty() && !QFileInfo(path).isDir())
        QDir().mkdir(path);
    return 0;
}

} // namespace pv
