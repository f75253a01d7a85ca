// Saving a workbook: the in-memory model is materialised through
// libxlsxwriter, sheet by sheet in the model's order, into a file in memory;
// the text layer's atomic replace then puts those bytes in the target's
// place, so a full disk or a read-only folder is told in the system's words
// (the writer's own zip errors name no cause) and no part file is left.
#include "platform/spreadsheet.h"

#include "platform/fdwait.h"
#include "platform/textfile.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <xlsxwriter.h>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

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
    auto failed = [&](const QString &why) {
        setError(QStringLiteral("Cannot save %1: %2").arg(path, why), why);
        return false;
    };

    // The writer opens its file by name: the memory file's name in /proc.
    const int memFd = ::memfd_create("pvconsole-workbook", MFD_CLOEXEC);
    if (memFd < 0)
        return failed(errnoText(errno));
    const QByteArray memName = "/proc/self/fd/" + QByteArray::number(memFd);

    lxw_workbook_options options{};
    options.constant_memory = LXW_FALSE;
    options.tmpdir = nullptr;
    options.use_zip64 = LXW_FALSE;
    errno = 0;
    lxw_workbook *wb = workbook_new_opt(memName.constData(), &options);
    if (!wb) {
        const QString why = errno ? errnoText(errno) : QStringLiteral("the workbook writer could not start");
        ::close(memFd);
        return failed(why);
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
    // Its zip errors come from a failed system call (the parts' temporary
    // files): errno still tells which.
    errno = 0;
    const lxw_error closed = workbook_close(wb);
    const int closeErrno = errno;
    if (failure.isEmpty() && closed != LXW_NO_ERROR)
        failure = closeErrno && closed >= LXW_ERROR_CREATING_XLSX_FILE && closed <= LXW_ERROR_ZIP_CLOSE
            ? errnoText(closeErrno)
            : xlsxError(closed);

    QByteArray bytes;
    if (failure.isEmpty()) {
        struct stat st {};
        if (::fstat(memFd, &st) != 0) {
            failure = errnoText(errno);
        } else {
            bytes.resize(qsizetype(st.st_size));
            if (::pread(memFd, bytes.data(), size_t(bytes.size()), 0) != ssize_t(bytes.size()))
                failure = errnoText(errno ? errno : EIO);
        }
    }
    ::close(memFd);
    if (!failure.isEmpty())
        return failed(failure);
    if (QString why; !writeFileAtomically(target.absoluteFilePath(), bytes, nullptr, &why))
        return failed(why);

    m_path = target.absoluteFilePath();
    show();
    return true;
}

} // namespace pv
