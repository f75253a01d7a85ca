/*
 * Keeps a workbook's sheets and cells in memory and decides what may enter them. A Workbook owns
 * its sheets, and each sheet points back to it, so a refused cell or sheet name is reported
 * through the workbook's last error. Cell texts pass through the number test on the way in, which
 * fixes whether they are stored as text or as a number. The active sheet is one pointer in the
 * workbook, and new sheets are placed relative to it. Showing the file to the user depends on the
 * visible flag, the current path and the path last shown.
 */
#include "platform/spreadsheet.h"

#include "platform/shell.h"

#include <QRegularExpression>
#include <algorithm>
#include <cmath>

namespace pv {

namespace {

// Characters, as the file format counts them (code points).
int charCount(const QString &s)
{
    int n = 0;
    for (int i = 0; i < s.size(); ++i) {
        // A surrogate pair is two QChars but one character, so its second half is skipped. A lone
        // surrogate still counts as one.
        if (s[i].isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate())
            ++i;
        ++n;
    }
    return n;
}

} // namespace

// ---- Worksheet ----

bool Worksheet::setName(const QString &name)
{
    // The present name is accepted without a check, so a sheet read from a file can keep a name
    // that validName would refuse.
    if (name == m_name)
        return true;
    // Passing this sheet leaves it out of the duplicate test, so a change of case alone ("data" to
    // "Data") is allowed.
    if (!m_book->validName(name, this))
        return false;
    m_name = name;
    return true;
}

void Worksheet::activate()
{
    m_book->m_active = this;
}

bool Worksheet::isActive() const
{
    return m_book->m_active == this;
}

bool Worksheet::setValue(int row, int column, const QString &text)
{
    if (row < 1 || row > MaxRows || column < 1 || column > MaxColumns) {
        m_book->setError(QStringLiteral("Cell (%1, %2) lies outside the sheet").arg(row).arg(column));
        return false;
    }
    const auto key = std::make_pair(row, column);
    // As in a spreadsheet program, an apostrophe in front keeps the text a
    // text and is not part of the value.
    const bool forcedText = text.startsWith(QLatin1Char('\''));
    // Only one apostrophe is taken off: "'0012" stores 0012 as text, and "''x" stores 'x. The
    // length limit below applies to what remains.
    const QString value = forcedText ? text.mid(1) : text;
    if (charCount(value) > MaxTextLength) {
        m_book->setError(QStringLiteral("Cell (%1, %2): text longer than %3 characters")
                             .arg(row).arg(column).arg(MaxTextLength));
        return false;
    }
    // Empty cells have no map entry, which keeps lastRow, lastColumn and cellCount true to the
    // used range. A lone apostrophe ends up here too.
    if (value.isEmpty()) {
        m_cells.erase(key);
        return true;
    }
    Cell cell;
    cell.text = value;
    double number = 0;
    if (!forcedText && Workbook::textIsNumber(value, &number)) {
        cell.kind = Kind::Number;
        cell.number = number;
    }
    // The whole entry is replaced, so no kind or number of an earlier value survives.
    m_cells[key] = std::move(cell);
    return true;
}

QString Worksheet::value(int row, int column) const
{
    const auto it = m_cells.find(std::make_pair(row, column));
    return it == m_cells.end() ? QString() : it->second.text;
}

Worksheet::Kind Worksheet::kind(int row, int column) const
{
    const auto it = m_cells.find(std::make_pair(row, column));
    return it == m_cells.end() ? Kind::Text : it->second.kind;
}

int Worksheet::lastRow() const
{
    // The map is ordered by row first, so its last key holds the largest row. The largest column
    // can sit in any row, hence the full scan in lastColumn.
    return m_cells.empty() ? 0 : m_cells.rbegin()->first.first;
}

int Worksheet::lastColumn() const
{
    int last = 0;
    for (const auto &c : m_cells)
        last = std::max(last, c.first.second);
    return last;
}

// ---- Workbook ----

Workbook::Workbook()
{
    // The Worksheet constructor is private and open to friends only, so std::make_unique could not
    // call it.
    m_sheets.push_back(std::unique_ptr<Worksheet>(new Worksheet(this, nextDefaultName())));
    m_active = m_sheets.front().get();
}

Workbook::~Workbook() = default;

Worksheet *Workbook::sheet(int position) const
{
    if (position < 1 || position > sheetCount()) {
        setError(QStringLiteral("The workbook has no sheet %1 (it has %2)").arg(position).arg(sheetCount()));
        return nullptr;
    }
    return m_sheets[position - 1].get();
}

Worksheet *Workbook::sheet(const QString &name) const
{
    for (const auto &s : m_sheets)
        if (s->m_name.compare(name, Qt::CaseInsensitive) == 0)
            return s.get();
    setError(QStringLiteral("The workbook has no sheet \"%1\"").arg(name));
    return nullptr;
}

int Workbook::positionOf(const Worksheet *sheet) const
{
    for (size_t i = 0; i < m_sheets.size(); ++i)
        if (m_sheets[i].get() == sheet)
            return int(i) + 1;
    return 0;
}

Worksheet *Workbook::addSheet()
{
    auto sheet = std::unique_ptr<Worksheet>(new Worksheet(this, nextDefaultName()));
    Worksheet *raw = sheet.get();
    // With the active sheet at position 2 the index is 1: the new sheet takes position 2 and the
    // old one moves to 3. The vector moves only the owning pointers, so Worksheet pointers held
    // elsewhere stay valid.
    const int at = m_active ? positionOf(m_active) - 1 : 0;
    m_sheets.insert(m_sheets.begin() + at, std::move(sheet));
    m_active = raw;
    return raw;
}

QString Workbook::nextDefaultName()
{
    for (;;) {
        // The counter moves on even when a name is taken, so a number is not tried twice. If the
        // user has named a sheet "sheet2", the next free name is "Sheet3".
        const QString name = QStringLiteral("Sheet%1").arg(m_nameCounter++);
        bool taken = false;
        for (const auto &s : m_sheets)
            taken = taken || s->m_name.compare(name, Qt::CaseInsensitive) == 0;
        if (!taken)
            return name;
    }
}

bool Workbook::validName(const QString &name, const Worksheet *self)
{
    static const QRegularExpression forbidden(QStringLiteral("[\\[\\]:*?/\\\\]"));
    QString why;
    if (name.isEmpty())
        why = QStringLiteral("is empty");
    else if (charCount(name) > 31)
        why = QStringLiteral("is longer than 31 characters");
    else if (name.contains(forbidden))
        why = QStringLiteral("holds one of [ ] : * ? / \\");
    else if (std::any_of(name.begin(), name.end(), [](QChar c) { return c.unicode() < 0x20; }))
        why = QStringLiteral("holds a control character");
    else if (name.startsWith(QLatin1Char('\'')) || name.endsWith(QLatin1Char('\'')))
        why = QStringLiteral("begins or ends with an apostrophe");
    else {
        // Reached only when the name itself is well formed. The comparison ignores case, as does
        // the lookup by name.
        for (const auto &s : m_sheets)
            if (s.get() != self && s->m_name.compare(name, Qt::CaseInsensitive) == 0)
                why = QStringLiteral("is taken by another sheet");
    }
    if (why.isEmpty())
        return true;
    setError(QStringLiteral("Sheet name \"%1\" %2").arg(name, why));
    return false;
}

void Workbook::setVisible(bool visible)
{
    m_visible = visible;
    show();
}

void Workbook::show()
{
    if (!m_visible || m_path.isEmpty() || m_shown == m_path)
        return;
    // Noted before the attempt, so a file that failed to open is not tried again under the same
    // path. A different path is shown anew.
    m_shown = m_path;
    m_showFailed = !shell().openDocument(m_path);
    if (m_showFailed)
        setError(QStringLiteral("Could not open %1 with the desktop's program").arg(m_path));
}

QString Workbook::numberText(double value)
{
    if (value == 0)
        return QStringLiteral("0"); // also for -0
    // With 15 digits 0.1 prints as "0.1" and not with the tail of its binary value. Very large or
    // small values get an exponent.
    return QString::number(value, 'g', 15);
}

bool Workbook::textIsNumber(const QString &text, double *value)
{
    // Plain decimals only; the print-back test rejects leading zeros,
    // trailing fraction zeros, "-0" and digits beyond double precision.
    static const QRegularExpression plain(QStringLiteral("^-?[0-9]+(\\.[0-9]+)?$"));
    if (text.size() > 24 || !plain.match(text).hasMatch())
        return false;
    // "1.50" prints back as "1.5" and so stays text. So does "0.00001", which prints as "1e-05".
    bool ok = false;
    const double d = text.toDouble(&ok);
    if (!ok || !std::isfinite(d) || numberText(d) != text)
        return false;
    if (value)
        *value = d;
    return true;
}

} // namespace pv
