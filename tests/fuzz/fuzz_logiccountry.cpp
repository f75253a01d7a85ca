// LogicID.ZKR as it comes: names by country code.
#include "fuzzcheck.h"

#include "app/logiccountry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace pv;
    using fuzz::require;
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QStringList names = SplitLogicCountryFile(bytes);
    require(names.size() <= kCountryCodes);
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QString &n = names[i];
        // Every name but the last ends its line; none holds another.
        require(i + 1 == names.size() || n.endsWith(u'\n'));
        require(n.indexOf(u'\n') < 0 || n.indexOf(u'\n') == n.size() - 1);
        require(n.size() <= kCountryNameMax + 1);
        const QString shown = CountryDisplayName(n);
        require(!shown.endsWith(u'\n') && !shown.endsWith(u'\r'));
    }
    require(names.isEmpty() == bytes.isEmpty());
    return 0;
}
