// An INI file (settings, profiles, layouts) as it comes: every section and
// key it lists reads back as listed, and a write changes the one value it
// writes and no other.
#include "fuzzcheck.h"
#include "fuzzfile.h"

#include "platform/inifile.h"

#include <QFile>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace pv;
    using fuzz::require;
    const QString path = fuzz::inputFile("ini", QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    IniFile ini(path);
    struct Value {
        QString section, key, value;
    };
    std::vector<Value> values;
    const QStringList sections = ini.sections();
    for (const QString &section : sections) {
        require(ini.sectionExists(section));
        for (const QString &key : ini.keys(section)) {
            require(ini.valueExists(section, key));
            // No value holds a line break: the default shows a key not found.
            values.push_back({section, key, ini.readString(section, key, QStringLiteral("\n"))});
            require(values.back().value != QStringLiteral("\n"));
            ini.readInteger(section, key, 0);
            ini.readBool(section, key, false);
        }
    }
    if (values.empty() || values.size() > 200)
        return 0;
    // The first value written anew; every other one reads as it did.
    const Value &first = values.front();
    if (!ini.writeString(first.section, first.key, QStringLiteral("fuzz value")))
        return 0;
    require(ini.readString(first.section, first.key) == QStringLiteral("fuzz value"));
    for (size_t i = 1; i < values.size(); ++i) {
        const Value &v = values[i];
        if (v.section.compare(first.section, Qt::CaseInsensitive) == 0 && v.key.compare(first.key, Qt::CaseInsensitive) == 0)
            continue;
        require(ini.readString(v.section, v.key) == v.value);
    }
    require(ini.sections().size() == sections.size());
    return 0;
}
