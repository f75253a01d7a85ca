// Opening a workbook: the .xlsx package is read with libzip and its parts
// with QXmlStreamReader. Only what the model holds is taken: the worksheets
// in order with their names, the active sheet, and each cell's value (shared
// strings, inline strings, formula results, numbers, booleans). The file is
// untrusted: every part is size-capped, every reference checked, and any
// fault ends the read with a message, never with a partial workbook.
#include "platform/spreadsheet.h"

#include "platform/cappedfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QXmlStreamReader>
#include <cmath>
#include <unistd.h>
#include <zip.h>

namespace pv {

namespace {

// The caps are checked against the unpacked size before a buffer is allocated, so a small package
// cannot claim unlimited memory.
constexpr qint64 MaxPartBytes = 64LL << 20;   // one XML part, unpacked
constexpr qint64 MaxTotalBytes = 256LL << 20; // all parts read, unpacked
constexpr qint64 MaxCells = 2000000;          // all sheets together

// Carries the message from the place of the fault up to Workbook::open, which turns it into a null
// result. It is not meant to leave this layer.
struct ReadError {
    QString message;
};

[[noreturn]] void fail(const QString &message)
{
    throw ReadError{message};
}

struct Relationship {
    QString type;
    QString target; // part name inside the package
};

// "_xHHHH_" stands for the character HHHH in the file format's strings.
QString unescapeCellText(const QString &s)
{
    // Most texts hold no escape and are returned as they are.
    if (!s.contains(QLatin1String("_x")))
        return s;
    QString out;
    out.reserve(s.size());
    for (int i = 0; i < s.size(); ++i) {
        // The escape is seven characters long, so its last one, at i + 6, must exist. In
        // "a_x000A_b" the match starts at i = 1 and the closing underscore is at 7.
        if (s[i] == QLatin1Char('_') && i + 6 < s.size() && s[i + 1] == QLatin1Char('x') && s[i + 6] == QLatin1Char('_')) {
            bool ok = false;
            const uint code = QStringView(s).mid(i + 2, 4).toUInt(&ok, 16);
            if (ok) {
                out += QChar(char16_t(code));
                // Together with the loop's own step this passes all seven characters. The output
                // is not scanned again, so "_x005F_x000A_" gives the literal text "_x000A_".
                i += 6;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

// "AB12" -> row 12, column 28; false for anything else or out of range.
bool parseCellRef(QStringView ref, int *row, int *column)
{
    int i = 0;
    qint64 col = 0;
    while (i < ref.size() && ref[i].isUpper() && ref[i].unicode() < 128) {
        // Letters are digits of base 26 that run from 1 to 26: for "AB", A gives 1 and B gives 1 *
        // 26 + 2 = 28. Checking the limit after each letter also keeps a long run of letters from
        // overflowing.
        col = col * 26 + (ref[i].unicode() - 'A' + 1);
        if (col > Worksheet::MaxColumns)
            return false;
        ++i;
    }
    // Both parts are required: "12" has no letters and "AB" has no digits.
    if (i == 0 || i == ref.size())
        return false;
    qint64 r = 0;
    for (; i < ref.size(); ++i) {
        const ushort u = ref[i].unicode();
        if (u < '0' || u > '9')
            return false;
        r = r * 10 + (u - '0');
        if (r > Worksheet::MaxRows)
            return false;
    }
    // Row 0 is refused, as rows count from 1. The outputs are written only after this, so a failed
    // parse leaves the caller's row and column as they were.
    if (r < 1)
        return false;
    *row = int(r);
    *column = int(col);
    return true;
}

} // namespace

// Reads one package into one Workbook. Faults are thrown as ReadError, so the methods return only
// good results and need no error codes. One object serves one read(): the archive handle and the
// running totals belong to that file.
class XlsxReader {
public:
    explicit XlsxReader(QString path) : m_path(std::move(path)) {}
    ~XlsxReader()
    {
        // Discarding closes the archive without writing anything. It runs on the error path as
        // well, since the exception unwinds through the reader.
        if (m_zip)
            zip_discard(m_zip);
    }
    XlsxReader(const XlsxReader &) = delete;
    XlsxReader &operator=(const XlsxReader &) = delete;

    std::unique_ptr<Workbook> read();

private:
    void openPackage();
    bool hasPart(const QString &name) const;
    QByteArray part(const QString &name);
    QHash<QString, Relationship> relationships(const QString &partName);
    QStringList sharedStrings(const QString &partName);
    void readSheet(const QString &partName, Worksheet *sheet, const QStringList &strings);
    static QString resolve(const QString &sourcePart, const QString &target);
    static QString relsNameOf(const QString &partName);
    [[noreturn]] void xmlFail(const QString &partName, const QXmlStreamReader &xml) const;
    QString collectText(QXmlStreamReader &xml, const QString &partName);

    QString m_path;
    zip_t *m_zip = nullptr;
    // Running totals over the whole package, which is why the limits hold across all parts and
    // sheets and not for each one alone.
    qint64 m_totalRead = 0;
    qint64 m_cells = 0;
};

void XlsxReader::openPackage()
{
    // A missing file gets its own message; other refusals pass on the reason that openCappedFile
    // gives.
    CappedRead opened;
    const int fd = openCappedFile(m_path, filecap::kWorkbook, &opened);
    if (fd < 0 && opened.status == CappedRead::Status::Missing)
        fail(QStringLiteral("%1 does not exist").arg(m_path));
    if (fd < 0)
        fail(QStringLiteral("%1: %2").arg(m_path, opened.reason));
    // On failure the descriptor is still ours and must be closed here, while on success
    // zip_discard closes it. Closing it in both cases would close it twice.
    int code = 0;
    // The archive takes the descriptor over when it opens.
    m_zip = zip_fdopen(fd, ZIP_RDONLY | ZIP_CHECKCONS, &code);
    if (m_zip)
        return;
    ::close(fd);
    if (code == ZIP_ER_NOZIP)
        fail(QStringLiteral("%1 is not an .xlsx workbook (not a zip package)").arg(m_path));
    // No archive object exists after a failed open, so the text has to be built from the bare
    // error code.
    zip_error_t ze;
    zip_error_init_with_code(&ze, code);
    const QString why = QString::fromUtf8(zip_error_strerror(&ze));
    zip_error_fini(&ze);
    fail(QStringLiteral("%1 cannot be read as an .xlsx workbook: %2").arg(m_path, why));
}

bool XlsxReader::hasPart(const QString &name) const
{
    // Part names are matched without regard to case, here and in part(), so a part found by one is
    // found by the other.
    return zip_name_locate(m_zip, name.toUtf8().constData(), ZIP_FL_NOCASE) >= 0;
}

QByteArray XlsxReader::part(const QString &name)
{
    const zip_int64_t index = zip_name_locate(m_zip, name.toUtf8().constData(), ZIP_FL_NOCASE);
    if (index < 0)
        fail(QStringLiteral("The workbook lacks its part %1").arg(name));
    zip_stat_t st;
    zip_stat_init(&st);
    // The size must be known, because it drives both the limits and the buffer below.
    if (zip_stat_index(m_zip, zip_uint64_t(index), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
        fail(QStringLiteral("The workbook's part %1 cannot be read").arg(name));
    // The single-part limit is tested first, so the size is small when it is converted and added
    // to the total.
    if (st.size > zip_uint64_t(MaxPartBytes) || m_totalRead + qint64(st.size) > MaxTotalBytes)
        fail(QStringLiteral("The workbook's part %1 is too large (%2 bytes)").arg(name).arg(st.size));
    zip_file_t *f = zip_fopen_index(m_zip, zip_uint64_t(index), 0);
    if (!f)
        fail(QStringLiteral("The workbook's part %1 cannot be read: %2")
                 .arg(name, QString::fromUtf8(zip_strerror(m_zip))));
    // The buffer starts uninitialised. That is sound because the data is returned only when
    // exactly st.size bytes have been written into it.
    QByteArray data(qsizetype(st.size), Qt::Uninitialized);
    qint64 got = 0;
    // Reading one byte past the stated size catches a size that lies.
    char extra = 0;
    for (;;) {
        // For a part of 10 bytes the loop fills the buffer until got is 10, then asks for one byte
        // more. A return of 0 ends the loop; a return of 1 means the stated size was too small. An
        // empty part goes straight to that last read.
        const bool atEnd = got == qint64(st.size);
        const zip_int64_t n = atEnd ? zip_fread(f, &extra, 1) : zip_fread(f, data.data() + got, zip_uint64_t(st.size - got));
        if (n < 0) {
            const QString why = QString::fromUtf8(zip_file_strerror(f));
            zip_fclose(f);
            fail(QStringLiteral("The workbook's part %1 is damaged: %2").arg(name, why));
        }
        if (n == 0)
            break;
        if (atEnd) {
            zip_fclose(f);
            fail(QStringLiteral("The workbook's part %1 is larger than it claims").arg(name));
        }
        got += n;
    }
    zip_fclose(f);
    // The stream ended before the stated size was reached.
    if (got != qint64(st.size))
        fail(QStringLiteral("The workbook's part %1 is truncated").arg(name));
    // A part that is read twice counts twice towards the total.
    m_totalRead += got;
    return data;
}

void XlsxReader::xmlFail(const QString &partName, const QXmlStreamReader &xml) const
{
    fail(QStringLiteral("The workbook's part %1 is malformed (line %2: %3)")
             .arg(partName).arg(xml.lineNumber()).arg(xml.errorString()));
}

QString XlsxReader::relsNameOf(const QString &partName)
{
    // "xl/workbook.xml" gives "xl/_rels/workbook.xml.rels". An empty part name stands for the
    // package itself and gives "_rels/.rels", since lastIndexOf returns -1 and both cuts start at
    // 0.
    const int slash = partName.lastIndexOf(QLatin1Char('/'));
    return partName.left(slash + 1) + QStringLiteral("_rels/") + partName.mid(slash + 1) + QStringLiteral(".rels");
}

QString XlsxReader::resolve(const QString &sourcePart, const QString &target)
{
    // A target with a leading slash counts from the package root, any other from the folder of the
    // part that names it: "worksheets/sheet1.xml" in "xl/workbook.xml" becomes
    // "xl/worksheets/sheet1.xml".
    QString name;
    if (target.startsWith(QLatin1Char('/')))
        name = target.mid(1);
    else
        name = sourcePart.left(sourcePart.lastIndexOf(QLatin1Char('/')) + 1) + target;
    // Cleaning comes before the check, so that ".." inside a path is folded first: "xl/../../a"
    // becomes "../a" and is refused, while "xl/../a" becomes "a" and is accepted.
    name = QDir::cleanPath(name);
    if (name.isEmpty() || name.startsWith(QLatin1String("..")) || name.startsWith(QLatin1Char('/')))
        fail(QStringLiteral("The workbook refers to a part outside its package: %1").arg(target));
    return name;
}

QHash<QString, Relationship> XlsxReader::relationships(const QString &partName)
{
    QHash<QString, Relationship> rels;
    const QString relsName = relsNameOf(partName);
    // A part without a relationships file simply has none; it is for the caller to decide whether
    // that matters.
    if (!hasPart(relsName))
        return rels;
    QXmlStreamReader xml(part(relsName));
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement() || xml.name() != QLatin1String("Relationship"))
            continue;
        const auto a = xml.attributes();
        // External targets are addresses outside the package and not part names, so they must not
        // reach resolve(). A sheet that refers to one is later reported as having no part.
        if (a.value(QLatin1String("TargetMode")) == QLatin1String("External"))
            continue;
        rels.insert(a.value(QLatin1String("Id")).toString(),
                    Relationship{a.value(QLatin1String("Type")).toString(),
                                 resolve(partName, a.value(QLatin1String("Target")).toString())});
    }
    // The reader's loop ends on malformed XML just as at the end of the document, so the error has
    // to be asked for afterwards. Without this a damaged part would pass as a shorter one.
    if (xml.hasError())
        xmlFail(relsName, xml);
    return rels;
}

// The text of a string item (<si> or <is>): its <t>, or the <t> of each run,
// without phonetic runs (<rPh>). The reader stands on the item's start.
QString XlsxReader::collectText(QXmlStreamReader &xml, const QString &partName)
{
    QString text;
    // Counts the elements still open, the item itself being the first. A run adds one and its end
    // tag takes it off, so the loop stops exactly on the item's end tag and the caller can go on
    // from there.
    int depth = 1;
    while (depth > 0 && !xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            if (xml.name() == QLatin1String("rPh")) {
                // This call and readElementText below both consume the matching end tag, so depth
                // must not change for these elements.
                xml.skipCurrentElement();
            } else if (xml.name() == QLatin1String("t")) {
                text += xml.readElementText(QXmlStreamReader::SkipChildElements);
            } else {
                ++depth;
            }
        } else if (xml.isEndElement()) {
            --depth;
        }
    }
    if (xml.hasError())
        xmlFail(partName, xml);
    // Unescaping runs on the joined text of all runs.
    return unescapeCellText(text);
}

QStringList XlsxReader::sharedStrings(const QString &partName)
{
    QStringList strings;
    QXmlStreamReader xml(part(partName));
    while (!xml.atEnd()) {
        xml.readNext();
        // Cells refer to strings by position, so an item with no text must still add an entry or
        // all later indexes would shift.
        if (xml.isStartElement() && xml.name() == QLatin1String("si"))
            strings.append(collectText(xml, partName));
    }
    if (xml.hasError())
        xmlFail(partName, xml);
    return strings;
}

void XlsxReader::readSheet(const QString &partName, Worksheet *sheet, const QStringList &strings)
{
    QXmlStreamReader xml(part(partName));
    // The position of the last row or cell seen. Elements without a reference of their own are
    // placed from it.
    int row = 0, column = 0;
    // Only rows and cells inside sheetData count; elements with the same names elsewhere in the
    // part are passed over.
    bool inData = false;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isEndElement() && xml.name() == QLatin1String("sheetData"))
            inData = false;
        if (!xml.isStartElement())
            continue;
        const auto name = xml.name();
        if (name == QLatin1String("sheetData")) {
            inData = true;
        } else if (inData && name == QLatin1String("row")) {
            const auto r = xml.attributes().value(QLatin1String("r"));
            // A row without a number follows the one before it: after row 5 comes row 6.
            if (r.isEmpty()) {
                ++row;
            } else {
                bool ok = false;
                row = r.toInt(&ok);
                // A number that does not parse becomes 0 and is refused by the range check below.
                if (!ok)
                    row = 0;
            }
            if (row < 1 || row > Worksheet::MaxRows)
                fail(QStringLiteral("Sheet \"%1\" has a bad row number %2").arg(sheet->name(), r.left(20).toString()));
            // Cells without a reference start at column 1 in each row, as the column is raised
            // before use.
            column = 0;
        } else if (inData && name == QLatin1String("c")) {
            const auto attrs = xml.attributes();
            const auto ref = attrs.value(QLatin1String("r"));
            if (ref.isEmpty()) {
                // Covers a cell that stands in sheetData before any row element.
                if (row < 1)
                    row = 1;
                // A cell without a reference goes to the right of the last one: after C5 comes D5.
                if (++column > Worksheet::MaxColumns)
                    fail(QStringLiteral("Sheet \"%1\" has too many columns in row %2").arg(sheet->name()).arg(row));
            } else if (!parseCellRef(ref, &row, &column)) {
                fail(QStringLiteral("Sheet \"%1\" has a bad cell reference \"%2\"").arg(sheet->name(), ref.left(20).toString()));
            }
            const QString type = attrs.value(QLatin1String("t")).toString();
            QString v;
            QString inlineText;
            bool hasValue = false;
            // Visits the direct children of the cell and ends on its end tag. Formulas and other
            // children are skipped whole, so a formula cell contributes only its stored result.
            while (xml.readNextStartElement()) {
                if (xml.name() == QLatin1String("v")) {
                    v = xml.readElementText(QXmlStreamReader::SkipChildElements);
                    hasValue = true;
                } else if (xml.name() == QLatin1String("is")) {
                    inlineText = collectText(xml, partName);
                    hasValue = true;
                } else {
                    xml.skipCurrentElement();
                }
            }
            if (xml.hasError())
                xmlFail(partName, xml);
            // A cell that carries only a format has neither value nor inline text and leaves no
            // entry.
            if (!hasValue)
                continue;

            Worksheet::Cell cell;
            if (type == QLatin1String("s")) {
                bool ok = false;
                // The value is an index into the shared strings, counted from 0. With 3 strings
                // the valid ones are 0 to 2.
                const int index = v.trimmed().toInt(&ok);
                if (!ok || index < 0 || index >= strings.size())
                    fail(QStringLiteral("Sheet \"%1\", cell %2: shared string \"%3\" does not exist (the workbook has %4)")
                             .arg(sheet->name(), ref.toString(), v.left(20)).arg(strings.size()));
                cell.text = strings[index];
            } else if (type == QLatin1String("inlineStr")) {
                cell.text = inlineText;
            } else if (type == QLatin1String("str") || type == QLatin1String("e") || type == QLatin1String("d")) {
                // Formula texts use the escapes of shared strings. Error values such as "#N/A" and
                // dates in text form are kept as written and stay of kind Text.
                cell.text = type == QLatin1String("str") ? unescapeCellText(v) : v;
            } else if (type == QLatin1String("b")) {
                cell.kind = Worksheet::Kind::Boolean;
                // Only "1" counts as true; any other content reads as FALSE.
                cell.number = v.trimmed() == QLatin1String("1") ? 1 : 0;
                cell.text = cell.number != 0 ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
            } else if (type.isEmpty() || type == QLatin1String("n")) {
                bool ok = false;
                // A number cell that does not parse, an empty value included, ends the read
                // instead of turning into 0.
                const double d = v.trimmed().toDouble(&ok);
                if (!ok || !std::isfinite(d))
                    fail(QStringLiteral("Sheet \"%1\", cell %2: \"%3\" is not a number").arg(sheet->name(), ref.toString(), v.left(20)));
                cell.kind = Worksheet::Kind::Number;
                cell.number = d;
                // The text is printed afresh from the value, so a file's "0.10000000000000001"
                // shows as "0.1". The number field keeps the full double.
                cell.text = Workbook::numberText(d);
            } else {
                fail(QStringLiteral("Sheet \"%1\", cell %2: unknown cell type \"%3\"").arg(sheet->name(), ref.toString(), type.left(20)));
            }
            // Keeps the model's rule that an empty cell has no entry, as setValue does. Such cells
            // do not count towards the limit either.
            if (cell.text.isEmpty())
                continue;
            if (++m_cells > MaxCells)
                fail(QStringLiteral("The workbook holds more than %1 cells").arg(MaxCells));
            // Written straight into the map, without setValue, because the kind is already known
            // from the file: a text cell "12" must stay text. When two cells give the same
            // reference, the later one wins.
            sheet->m_cells[std::make_pair(row, column)] = std::move(cell);
        }
    }
    if (xml.hasError())
        xmlFail(partName, xml);
}

std::unique_ptr<Workbook> XlsxReader::read()
{
    openPackage();

    // The main part is named by the package's relationships; packages that
    // lack them are found at the usual place.
    QString bookPart = QStringLiteral("xl/workbook.xml");
    // Relationship types are long URIs whose front part differs between variants of the format, so
    // only the ending is compared, here and for the sheets and strings.
    for (const Relationship &r : relationships(QString()))
        if (r.type.endsWith(QLatin1String("/officeDocument")))
            bookPart = r.target;
    if (!hasPart(bookPart))
        fail(QStringLiteral("%1 is not an .xlsx workbook (it has no %2)").arg(m_path, bookPart));

    const QHash<QString, Relationship> rels = relationships(bookPart);
    struct SheetEntry {
        QString name;
        QString part; // empty for sheets that are not worksheets
    };
    // Holds every sheet of the workbook in tab order, other kinds included, because activeTab
    // counts them all.
    std::vector<SheetEntry> entries;
    int activeTab = 0;
    {
        QXmlStreamReader xml(part(bookPart));
        while (!xml.atEnd()) {
            xml.readNext();
            if (!xml.isStartElement())
                continue;
            const auto attrs = xml.attributes();
            if (xml.name() == QLatin1String("workbookView")) {
                // A missing or unreadable attribute gives 0, the first tab.
                activeTab = attrs.value(QLatin1String("activeTab")).toInt();
            } else if (xml.name() == QLatin1String("sheet")) {
                QString relId;
                // The relationship id is the "id" attribute that carries a namespace. Testing for
                // the namespace and not for a prefix works whatever prefix the file chose.
                for (const auto &a : attrs)
                    if (a.name() == QLatin1String("id") && !a.namespaceUri().isEmpty())
                        relId = a.value().toString();
                const QString name = attrs.value(QLatin1String("name")).toString();
                if (name.isEmpty())
                    fail(QStringLiteral("%1 has a sheet without a name").arg(m_path));
                const auto rel = rels.constFind(relId);
                // Each sheet must have a relationship; dropping one silently would give a partial
                // workbook.
                if (rel == rels.constEnd())
                    fail(QStringLiteral("Sheet \"%1\" has no part in the workbook").arg(name));
                // Chart and macro sheets are no worksheets and hold no cells.
                const bool isWorksheet = rel->type.endsWith(QLatin1String("/worksheet"));
                entries.push_back(SheetEntry{name, isWorksheet ? rel->target : QString()});
            }
        }
        if (xml.hasError())
            xmlFail(bookPart, xml);
    }

    // Loaded before the sheets, whose cells are resolved against this list as they are read. A
    // workbook without the part keeps the list empty, and any shared string index then fails.
    QStringList strings;
    for (const Relationship &r : rels)
        if (r.type.endsWith(QLatin1String("/sharedStrings")))
            strings = sharedStrings(r.target);

    auto book = std::make_unique<Workbook>();
    // The constructor has made a "Sheet1", which must go. The active pointer is cleared with it,
    // as it pointed to that sheet.
    book->m_sheets.clear();
    book->m_active = nullptr;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].part.isEmpty())
            continue;
        auto sheet = std::unique_ptr<Worksheet>(new Worksheet(book.get(), entries[i].name));
        readSheet(entries[i].part, sheet.get(), strings);
        // Compares the tab index and not the count of sheets kept. With a chart at tab 0 and
        // worksheets at 1 and 2, activeTab 2 picks the second worksheet.
        if (int(i) == activeTab)
            book->m_active = sheet.get();
        book->m_sheets.push_back(std::move(sheet));
    }
    if (book->m_sheets.empty())
        fail(QStringLiteral("%1 holds no worksheet").arg(m_path));
    // Happens when the active tab is not a worksheet or its index is out of range.
    if (!book->m_active)
        book->m_active = book->m_sheets.front().get();
    // After three sheets the next default name tried is "Sheet4"; nextDefaultName still passes
    // over names in use.
    book->m_nameCounter = book->sheetCount() + 1;
    // With the path set, making the opened workbook visible shows this file at once.
    book->m_path = QFileInfo(m_path).absoluteFilePath();
    return book;
}

std::unique_ptr<Workbook> Workbook::open(const QString &path, QString *error)
{
    // Only ReadError is turned into a message; other exceptions pass through. The half-built
    // workbook is freed during unwinding, so the caller gets a whole workbook or nullptr.
    try {
        XlsxReader reader(path);
        auto book = reader.read();
        if (error)
            error->clear();
        return book;
    } catch (const ReadError &e) {
        if (error)
            *error = e.message;
        return nullptr;
    }
}

} // namespace pv
