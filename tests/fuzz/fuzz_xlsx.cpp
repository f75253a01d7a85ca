// An .xlsx workbook (the SN table) as it comes. An input that begins "PK"
// is the file itself; any other is the text of the package's parts, one
// after another behind a separator line, packed here into a package so
// that the XML readers see the mutations rather than a broken archive.
#include "fuzzcheck.h"
#include "fuzzfile.h"

#include "platform/spreadsheet.h"

#include <zip.h>

namespace {

// The order matters: the first section of the input becomes the first name, the second the next,
// so moving an entry changes what existing inputs mean.
const char *const kParts[] = {
    "[Content_Types].xml", "_rels/.rels", "xl/workbook.xml", "xl/_rels/workbook.xml.rels",
    "xl/sharedStrings.xml", "xl/worksheets/sheet1.xml", "xl/worksheets/sheet2.xml",
};
const QByteArray kSeparator = QByteArrayLiteral("\n--part--\n");

QByteArray package(const QByteArray &parts)
{
    zip_error_t error;
    zip_error_init(&error);
    // An empty buffer source that libzip grows in memory, so the archive is built without a file.
    zip_source_t *out = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_t *zip = out ? zip_open_from_source(out, ZIP_TRUNCATE, &error) : nullptr;
    pv::fuzz::require(zip != nullptr);
    // zip_close gives up the archive's reference to the source. This extra one keeps the buffer
    // readable afterwards and is released by the zip_source_free at the end.
    zip_source_keep(out);
    qsizetype at = 0;
    for (const char *name : kParts) {
        // After the last section, at lies beyond the end, so the remaining names are left out.
        // "A", the 10-byte separator and "B" make 12 bytes: at goes 0, 11, 22, and two parts are
        // added. An input ending in a separator still gets an empty part.
        if (at > parts.size())
            break;
        qsizetype end = parts.indexOf(kSeparator, at);
        if (end < 0)
            end = parts.size();
        const QByteArray text = parts.mid(at, end - at);
        at = end + kSeparator.size();
        zip_source_t *src = zip_source_buffer(zip, nullptr, 0, 0);
        if (!text.isEmpty()) {
            zip_source_free(src);
            // libzip reads the source only in zip_close, when text is gone, so each part needs its
            // own copy. The final argument 1 hands the copy to libzip, which releases it with
            // free(); it must therefore come from malloc.
            void *copy = malloc(size_t(text.size()));
            memcpy(copy, text.constData(), size_t(text.size()));
            src = zip_source_buffer(zip, copy, zip_uint64_t(text.size()), 1);
        }
        const zip_int64_t index = zip_file_add(zip, name, src, ZIP_FL_OVERWRITE);
        pv::fuzz::require(index >= 0);
        zip_set_file_compression(zip, zip_uint64_t(index), ZIP_CM_STORE, 0);
    }
    // Writes the archive into out, so the size and bytes can be read only after this.
    pv::fuzz::require(zip_close(zip) == 0);
    QByteArray bytes;
    zip_stat_t st;
    if (zip_source_stat(out, &st) == 0 && zip_source_open(out) == 0) {
        bytes.resize(qsizetype(st.size));
        pv::fuzz::require(zip_source_read(out, bytes.data(), st.size) == zip_int64_t(st.size));
        zip_source_close(out);
    }
    zip_source_free(out);
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace pv;
    using fuzz::require;
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString path = fuzz::inputFile("xlsx", input.startsWith("PK") ? input : package(input));
    QString error;
    const std::unique_ptr<Workbook> book = Workbook::open(path, &error);
    if (!book) {
        // A workbook that fails to open must say why.
        require(!error.isEmpty());
        return 0;
    }
    require(book->sheetCount() >= 1 && book->activeSheet());
    for (int i = 1; i <= book->sheetCount(); ++i) {
        const Worksheet *sheet = book->sheet(i);
        // Sheets are numbered from 1, and positionOf must return the number the sheet was fetched
        // by.
        require(sheet && !sheet->name().isEmpty() && book->positionOf(sheet) == i);
        require(sheet->lastRow() <= Worksheet::MaxRows && sheet->lastColumn() <= Worksheet::MaxColumns);
        // A sheet has no cells exactly when its last row is 0.
        require((sheet->cellCount() == 0) == (sheet->lastRow() == 0));
        // At most 50 rows by 20 columns are read, so a sheet costs no more than 1000 lookups
        // however large it claims to be.
        for (int row = 1; row <= std::min(sheet->lastRow(), 50); ++row)
            for (int column = 1; column <= std::min(sheet->lastColumn(), 20); ++column)
                require(sheet->value(row, column).size() <= Worksheet::MaxTextLength);
    }
    return 0;
}
