// Language table files as they come: any bytes, any length up to the cap.
#include "fuzzcheck.h"

#include "app/langtable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using pv::fuzz::require;
    const QByteArrayView bytes(data, qsizetype(size));
    const pv::LanguageTableFile t = pv::ParseLanguageTable(bytes, QStringLiteral("fuzz"));
    if (t.status != pv::LanguageTableFile::Status::Read) {
        require(t.status == pv::LanguageTableFile::Status::Damaged && t.lines.isEmpty() && !t.problem.isEmpty());
        return 0;
    }
    // Every unit of text is in a field or is the tab or line end between them.
    qsizetype units = 0;
    for (const QStringList &fields : t.lines) {
        require(!fields.isEmpty());
        for (const QString &f : fields) {
            require(!f.contains(u'\t') && !f.contains(u'\n'));
            units += f.size() + 1;
        }
    }
    require(units <= qsizetype(size / 2) + 1);

    pv::LanguageTableModel model;
    model.setLines(t.lines);
    require(model.rowCount() == t.lines.size());
    for (int row = 1; row < model.rowCount(); ++row) {
        const int found = model.findCaption(model.field(row, 0));
        require(found >= 1 && found <= row && model.field(found, 0) == model.field(row, 0));
    }
    require(model.findCaption(QStringLiteral("\t")) == -1);
    return 0;
}
