#pragma once
#include <QAbstractTableModel>
#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include "platform/cappedfile.h"

// The language table: "profile/LangTable.ZKR", UTF-16LE text (a byte-order
// mark at the start skipped), one entry a line (CRLF or LF), fields split at
// tabs with no quoting: the English caption as the window has it, then its
// German and French texts (field n serves Language n). Line 0 is the header
// and never matches a caption.
namespace pv {

inline constexpr qint64 kLanguageTableMaxBytes = filecap::kProfileFile;

struct LanguageTableFile {
    enum class Status { Read, Missing, Damaged };
    Status status = Status::Missing;
    QList<QStringList> lines; // every line, the header included
    QString problem;          // Damaged: what is wrong, naming the file
};

// Reads and splits the whole file. A file that is not UTF-16LE (an odd
// number of bytes, a broken surrogate pair), without one line holding a
// tab, larger than 1 MiB, a folder or not readable is Damaged, with no lines.
LanguageTableFile ReadLanguageTable(const QString &path);
// The same for the file's bytes; path only names it in the problem.
LanguageTableFile ParseLanguageTable(QByteArrayView bytes, const QString &path);

// What Grid_MultiLang shows: row i, column j is field j of line i.
class LanguageTableModel : public QAbstractTableModel {
public:
    using QAbstractTableModel::QAbstractTableModel;
    void setLines(QList<QStringList> lines);
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    // The first row after the header whose column 0 is caption exactly; -1
    // when there is none.
    int findCaption(const QString &caption) const;
    // Column column of row; empty when the row has no such field.
    QString field(int row, int column) const;

private:
    QList<QStringList> m_lines;
    int m_columns = 0;
    QHash<QString, int> m_rowOf;
};

} // namespace pv
