// Saving a workbook: the in-memory model is materialised through
// libxlsxwriter, sheet by sheet in the model's order, into a temporary file
// beside the target, which then replaces the target in one rename.
#include "platform/spreadsheet.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <cstdio>
#include <xlsxwriter.h>

namespace pv {

namespace {

// Characters that XML cannot hold, and a literal "_xHHHH_", are written in
// the file format's own escape "_xHHHH_", so every text reads back as it was.
QString escapeCellText(const QString &text)
{
    QString out;
    out.reserve(text.size());
    static const QRegularExpression escapeLike(QStringLiteral("^_x[0-9A-Fa-f]{4}_"));
    for (int i = 0; i < text.size(); ++i) {
        const ushort u = text[i].unicode();
        const bool control = u < 0x20 && u != '\t' && u != '\n';
        if (control || u == 0xFFFE || u == 0xFFFF) {
            out += QStringLiteral("_x%1_").arg(QString::number(u, 16).toUpper().rightJustified(4, QLatin1Char('0')));
        } else if (u == '_' && escapeLike.match(QStringView(text).mid(i)).hasMatch()) {
            out += QLatin1String("_x005F_");
        } else {
            out += text[i];
        }
    }
    return out;
}

QString xlsxError(lxw_error e)
{
    return QString::fromUtf8(lxw_strerror(e));
}

} // namespace

bool Workbook::saveAs(const QString &path)
{
    if (path.isEmpty()) {
        setError(QStringLiteral("No file name to save the workbook as"));
        return false;
    }
    const QFileInfo target(path);
    const QDir dir = target.absoluteDir();
    if (!dir.exists()) {
        setError(QStringLiteral("Cannot save %1: the folder %2 does not exist").arg(path, dir.path()));
        return false;
    }

    QString tmpPath;
    {
        QTemporaryFile tmp(dir.filePath(QStringLiteral(".%1.XXXXXX").arg(target.fileName())));
        tmp.setAutoRemove(false);
        if (!tmp.open()) {
            setError(QStringLiteral("Cannot save %1: %2").arg(path, tmp.errorString()));
            return false;
        }
        tmpPath = tmp.fileName();
    }
    const QByteArray tmpName = QFile::encodeName(tmpPath);

    lxw_workbook_options options{};
    options.constant_memory = LXW_FALSE;
    options.tmpdir = nullptr;
    options.use_zip64 = LXW_FALSE;
    lxw_workbook *wb = workbook_new_opt(tmpName.constData(), &options);
    if (!wb) {
        QFile::remove(tmpPath);
        setError(QStringLiteral("Cannot save %1: the workbook writer could not start").arg(path));
        return false;
    }

    QString failure;
    for (const auto &sheet : m_sheets) {
        const QByteArray name = sheet->m_name.toUtf8();
        lxw_worksheet *ws = workbook_add_worksheet(wb, name.constData());
        if (!ws) {
            failure = QStringLiteral("sheet \"%1\" was refused").arg(sheet->m_name);
            break;
        }
        if (sheet.get() == m_active)
            worksheet_activate(ws);
        for (const auto &[pos, cell] : sheet->m_cells) {
            const auto row = lxw_row_t(pos.first - 1);
            const auto col = lxw_col_t(pos.second - 1);
            lxw_error e = LXW_NO_ERROR;
            switch (cell.kind) {
            case Worksheet::Kind::Number:
                e = worksheet_write_number(ws, row, col, cell.number, nullptr);
                break;
            case Worksheet::Kind::Boolean:
                e = worksheet_write_boolean(ws, row, col, cell.number != 0, nullptr);
                break;
            case Worksheet::Kind::Text: {
                const QByteArray utf8 = escapeCellText(cell.text).toUtf8();
                e = worksheet_write_string(ws, row, col, utf8.constData(), nullptr);
                break;
            }
            }
            if (e != LXW_NO_ERROR) {
                failure = QStringLiteral("sheet \"%1\", cell (%2, %3): %4")
                              .arg(sheet->m_name).arg(pos.first).arg(pos.second).arg(xlsxError(e));
                break;
            }
        }
        if (!failure.isEmpty())
            break;
    }
    // Always closed: that frees the writer, and on success writes the file.
    const lxw_error closed = workbook_close(wb);
    if (failure.isEmpty() && closed != LXW_NO_ERROR)
        failure = xlsxError(closed);

    if (failure.isEmpty()) {
        // A report keeps the permissions of the file it replaces; a new one
        // gets the usual ones rather than the temporary file's private mode.
        const QFileDevice::Permissions perms = target.exists()
            ? QFile::permissions(target.absoluteFilePath())
            : QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
        QFile::setPermissions(tmpPath, perms);
        if (std::rename(tmpName.constData(), QFile::encodeName(target.absoluteFilePath()).constData()) != 0)
            failure = QStringLiteral("the file could not be replaced");
    }
    if (!failure.isEmpty()) {
        QFile::remove(tmpPath);
        setError(QStringLiteral("Cannot save %1: %2").arg(path, failure));
        return false;
    }

    m_path = target.absoluteFilePath();
    show();
    return true;
}

} // namespace pv
