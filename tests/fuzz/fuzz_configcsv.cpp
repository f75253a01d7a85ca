// A register model table, a settings file and a gain file as they come:
// the model's records and the lines an import would write.
#include "fuzzcheck.h"
#include "fuzzfile.h"

#include "platform/textfile.h"
#include "tools/servicefiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace pv;
    using fuzz::require;
    const QString path = fuzz::inputFile("csv", QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    if (const std::optional<ConfigModel> model = ReadConfigModel(path)) {
        for (qsizetype i = 1; i < model->records.size(); ++i) {
            const ConfigArch &r = model->records[i];
            require(r.Address.isEmpty() || CellInteger(r.Address).has_value());
        }
    }
    const std::optional<QStringList> lines = readTextLines(path);
    if (!lines)
        return 0;
    for (const QString &line : *lines) {
        const QStringList fields = SplitCsvLine(line);
        for (bool gain : {false, true}) {
            const std::optional<ImportLine> l = ParseImportLine(line, gain);
            if (!l)
                continue;
            require(!fields.isEmpty() && l->reg >= 1 && l->reg <= 65536);
            require(fields.size() >= (gain ? 3 : 5));
        }
    }
    return 0;
}
