/*
 * Turns a UTF-16LE, tab-separated text into rows of fields and serves them as a Qt table model
 * with lookup by first column. Reading goes through a size-capped file read into the parser, which
 * either returns every row or rejects the whole input with a reason. The model takes such rows
 * through setLines, which also rebuilds the caption index and column count that the lookups rely
 * on.
 */
#include "app/langtable.h"

#include "platform/cappedfile.h"

#include <algorithm>

namespace pv {
namespace {

LanguageTableFile damaged(const QString &path, const QString &why)
{
    LanguageTableFile t;
    t.status = LanguageTableFile::Status::Damaged;
    t.problem = QStringLiteral("Language table %1 not used: %2").arg(path, why);
    return t;
}

bool isHigh(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLow(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

} // namespace

LanguageTableFile ReadLanguageTable(const QString &path)
{
    // A missing file yields a default-constructed result, while every other failed read is
    // reported as damaged.
    const CappedRead file = readCappedFile(path, kLanguageTableMaxBytes);
    if (file.status == CappedRead::Status::Missing)
        return {};
    if (!file.read())
        return damaged(path, file.reason);
    return ParseLanguageTable(file.bytes, path);
}

LanguageTableFile ParseLanguageTable(QByteArrayView bytes, const QString &path)
{
    if (bytes.size() > kLanguageTableMaxBytes)
        return damaged(path, QStringLiteral("larger than 1 MiB (%1 bytes)").arg(bytes.size()));
    if (bytes.size() % 2 != 0)
        return damaged(path, QStringLiteral("not UTF-16LE text (odd number of bytes)"));

    QString text(bytes.size() / 2, Qt::Uninitialized);
    char16_t *out = reinterpret_cast<char16_t *>(text.data());
    // Joins each pair low byte first, whatever the host's byte order: 41 00 becomes 0x0041. The
    // quint8 casts keep bytes from 0x80 up from sign-extending into the other half.
    for (qsizetype i = 0; i < text.size(); ++i)
        out[i] = char16_t(quint8(bytes[2 * i]) | quint8(bytes[2 * i + 1]) << 8);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = out[i];
        if (isHigh(u) && i + 1 < text.size() && isLow(out[i + 1]))
            ++i;
        else if (isHigh(u) || isLow(u))
            return damaged(path, QStringLiteral("not UTF-16LE text (broken surrogate pair at byte %1)").arg(2 * i));
    }
    // Dropped only after the surrogate check, so the reported byte offsets count from the start of
    // the input, mark included.
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);

    // Not one caption with a translation: NUL bytes, blanks, one word.
    if (!text.contains(u'\t'))
        return damaged(path, QStringLiteral("no usable line"));

    LanguageTableFile t;
    t.status = LanguageTableFile::Status::Read;
    QStringList lines = text.split(u'\n');
    // A line end after the last line opens no further line.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    t.lines.reserve(lines.size());
    // Empty fields are kept, so columns stay aligned: "a\t\tb" gives three fields. An empty line
    // gives one empty field.
    for (QString &line : lines) {
        if (line.endsWith(u'\r'))
            line.chop(1);
        t.lines.append(line.split(u'\t'));
    }
    return t;
}

void LanguageTableModel::setLines(QList<QStringList> lines)
{
    beginResetModel();
    m_lines = std::move(lines);
    m_columns = 0;
    m_rowOf.clear();
    for (int row = 0; row < m_lines.size(); ++row) {
        // The widest row sets the column count; field() returns an empty string for cells a
        // shorter row lacks.
        m_columns = std::max(m_columns, int(m_lines[row].size()));
        // The header never matches, and the first of two equal captions wins.
        if (row > 0 && !m_rowOf.contains(m_lines[row].first()))
            m_rowOf.insert(m_lines[row].first(), row);
    }
    endResetModel();
}

int LanguageTableModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(m_lines.size()); }

int LanguageTableModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : m_columns; }

QVariant LanguageTableModel::data(const QModelIndex &index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid())
        return QVariant();
    return field(index.row(), index.column());
}

// Returns -1 for an unknown caption; a hit is at least 1, since row 0 is not indexed.
int LanguageTableModel::findCaption(const QString &caption) const { return m_rowOf.value(caption, -1); }

QString LanguageTableModel::field(int row, int column) const
{
    if (row < 0 || row >= m_lines.size() || column < 0 || column >= m_lines[row].size())
        return QString();
    return m_lines[row][column];
}

} // namespace pv
