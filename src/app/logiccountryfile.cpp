// The logic-country file's bytes as names by code, apart from the window so
// that the parsing can be tried on bare bytes.

#include "app/logiccountry.h"

#include "platform/codepage.h"

namespace pv {

QStringList SplitLogicCountryFile(const QByteArray &bytes)
{
    const QString text = decodeText(bytes);
    QStringList names;
    qsizetype at = 0;
    while (at < text.size() && names.size() < kCountryCodes) {
        qsizetype end = text.indexOf(u'\n', at);
        const bool ended = end >= 0;
        if (!ended)
            end = text.size();
        QString line = text.mid(at, end - at);
        if (ended && line.endsWith(u'\r'))
            line.chop(1);
        line.truncate(kCountryNameMax);
        names << (ended ? line + u'\n' : line);
        at = end + 1;
    }
    return names;
}

QString CountryDisplayName(const QString &name)
{
    QString shown = name;
    while (shown.endsWith(u'\n') || shown.endsWith(u'\r'))
        shown.chop(1);
    return shown;
}

} // namespace pv
