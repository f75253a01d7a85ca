// The settings and gain exports: every record of a register model table
// becomes one row, read from the inverter (or, for a selector, written to
// it first). A row is written whole once its value is known, so a link
// failure never leaves half a row behind, and the file takes its name only
// when every row is in it.

#include "tools/servicefiles.h"
#include "app/executorblocks.h"

#include "common/csvfield.h"
#include "common/datetime.h"
#include "link/modbus.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "platform/fdwait.h"
#include "platform/textfile.h"
#include "readers/reader_energy.h"
#include "tools/datalogfile.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <functional>

#include <unistd.h>

namespace pv {

namespace {

constexpr int kSerialRegister = 40975;
constexpr int kExportSerialWords = 7;
constexpr int kPhaseCountRegister = 40987;
constexpr int kGainSectionRegister = 33536;
constexpr int kFirstSkippableSection = 48;
constexpr int kLastSkippableSection = 63;
constexpr int kRecordPauseMs = 200;

const QString kError = QStringLiteral("Error");

// The first register is the low word.
quint32 longWord(const Modbus &link)
{
    return (quint32(link.ReplyWord(1)) << 16) | link.ReplyWord(0);
}

bool isRegister(int address)
{
    return address >= 1 && address <= 65535;
}

void readError(const ConfigArch &r)
{
    dialogs().showMessage(QStringLiteral("Error-Read Address(") + r.Address + u')');
}

QString rowStart(const ConfigArch &r)
{
    return CsvField(r.Name) + u',' + CsvField(r.Address) + u',';
}

// One request of a record: the value text, or nullopt on a link failure.
class RecordReader {
public:
    explicit RecordReader(Modbus &link) : m_link(link) {}

    // A write of the record's value; "Error" when the inverter refused it,
    // so no row claims a selection that did not happen.
    std::optional<QString> write(const ConfigArch &r, int address)
    {
        const quint16 v = quint16(CellInteger(r.Value).value_or(0) & 0xFFFF);
        if (m_link.Request(uint32_t(address), v, 6) != 0)
            return std::nullopt;
        if (!m_link.Accepted(6)) {
            dialogs().showMessage(QStringLiteral("Error-Write Address(") + r.Address + u')');
            return kError;
        }
        return r.Value;
    }
    // count registers of fc; false on a link failure, *ok whether it counts.
    bool read(int address, int count, int fc, bool *ok)
    {
        if (m_link.Request(uint32_t(address), uint16_t(count), fc) != 0)
            return false;
        *ok = m_link.Accepted(fc) && m_link.RxFrame[2] == 2 * count;
        return true;
    }
    const Modbus &link() const { return m_link; }

private:
    Modbus &m_link;
};

std::optional<QString> settingsValue(RecordReader &io, const ConfigArch &r, int address, int energyScale)
{
    if (r.Name.startsWith(QLatin1String("Ind")))
        return io.write(r, address);
    bool ok = false;
    const Modbus &link = io.link();
    if (r.Name.startsWith(QLatin1String("RTC"))) {
        const int fc = r.Name.size() > 4 && r.Name[4] == u'H' ? 3 : 4;
        if (!io.read(address, 2, fc, &ok))
            return std::nullopt;
        if (!ok)
            return readError(r), kError;
        const quint16 first = link.ReplyWord(0), second = link.ReplyWord(1);
        return FormatTimestamp4(quint8(first >> 8), quint8(first), quint8(second >> 8), quint8(second), 0);
    }
    if (r.Name.startsWith(QLatin1String("ENE"))) {
        if (!io.read(address, 2, 4, &ok))
            return std::nullopt;
        if (!ok)
            return readError(r), kError;
        const double kwh = double(longWord(link)) * energyScale / 1000.0;
        return QString::number(kwh, 'f', 3) + QStringLiteral(" KWh");
    }
    if (r.Name.startsWith(QLatin1String("TIM"))) {
        if (!io.read(address, 2, 4, &ok))
            return std::nullopt;
        if (!ok)
            return readError(r), kError;
        return readers::RuntimeText(qint32(longWord(link)));
    }
    const bool input = r.Name.startsWith(QLatin1String("IR")) || r.Name.startsWith(QLatin1String("VE"));
    if (!io.read(address, 1, input ? 4 : 3, &ok))
        return std::nullopt;
    if (!ok)
        return readError(r), kError;
    if (r.Name.startsWith(QLatin1String("VE")))
        return VersionWordText(link.ReplyWord(0));
    return ScaledRegisterText(link.ReplyWord(0), r.Scale, !input);
}

std::optional<QString> gainValue(RecordReader &io, const ConfigArch &r, int address)
{
    if (r.Name.startsWith(QLatin1String("Ind")) || r.Name.startsWith(u'*'))
        return io.write(r, address);
    bool ok = false;
    if (!io.read(address, 1, 3, &ok))
        return std::nullopt;
    if (!ok)
        return readError(r), kError;
    return QString::number(io.link().ReplyWord(0));
}

// An export's file and the temporary one its rows go into first.
struct ExportFile {
    QString name, part;
};

// The export is written into a temporary file beside its own and renamed to
// its name once complete: one stopped by a close or a failed link leaves no
// file under an export's name, which a later import would take for a whole
// export; one cut off by a kill is removed at the next start (the lock held
// meanwhile keeps a start of another console from taking it earlier).
TransferResult exportWhole(TransferContext &run, const QString &outFile,
                          const std::function<TransferResult(const ExportFile &)> &write)
{
    ExportFile file{outFile, QString()};
    const int held = createTemporaryBeside(outFile, &file.part);
    if (held < 0) {
        ReportSaveFailure(run.eventLine, outFile, errnoText(errno));
        return TransferResult::Stopped;
    }
    TransferResult result = write(file);
    if (result == TransferResult::Complete
        && std::rename(QFile::encodeName(file.part).constData(), QFile::encodeName(outFile).constData()) != 0) {
        ReportSaveFailure(run.eventLine, outFile, errnoText(errno));
        result = TransferResult::Stopped;
    }
    if (result != TransferResult::Complete)
        QFile::remove(file.part);
    ::close(held);
    return result;
}

// The model and the output file with its first line; Stopped with the
// message shown when either fails.
std::optional<ConfigModel> openTransfer(TransferContext &run, const QString &modelFile, const ExportFile &outFile,
                                        const QString &firstLine, const QString &noModel)
{
    QString error;
    std::optional<ConfigModel> model = ReadConfigModel(modelFile, &error);
    if (!model) {
        run.eventLine(error);
        dialogs().showMessage(noModel);
        return std::nullopt;
    }
    for (const QString &line : model->problems)
        run.eventLine(line);
    if (AppendLineToExistingFile(outFile.part, firstLine, &error) != 0) {
        ReportSaveFailure(run.eventLine, outFile.name, error);
        return std::nullopt;
    }
    return model;
}

bool appendRow(TransferContext &run, const ExportFile &outFile, const QString &row)
{
    QString error;
    if (AppendLineToExistingFile(outFile.part, row, &error) == 0)
        return true;
    ReportSaveFailure(run.eventLine, outFile.name, error);
    return false;
}

} // namespace

QString ScaledRegisterText(quint16 word, const QString &scale, bool holding)
{
    const bool unsignedWord = scale.startsWith(u'+') || scale.startsWith(u'U');
    const qint32 raw = unsignedWord ? qint32(word) : qint32(qint16(word));
    double factor = 1.0;
    if (!scale.startsWith(u'U')) {
        bool ok = false;
        const double f = scale.mid(scale.startsWith(u'+') ? 1 : 0).toDouble(&ok);
        if (ok)
            factor = f;
    }
    if (holding && factor == 1.0)
        return QString::number(raw);
    return QString::number(raw * factor, 'f', 2);
}

QString VersionWordText(quint16 word)
{
    const int low = word & 0xFF;
    return QStringLiteral("'%1.%2%3").arg(word >> 8).arg(low / 10).arg(low % 10);
}

namespace {

TransferResult exportConfigRows(TransferContext &run, const ExportFile &outFile, const QString &modelFile)
{
    const std::optional<ConfigModel> model = openTransfer(
        run, modelFile, outFile, QStringLiteral("ID,SN,Name,Address,Value"), QStringLiteral("Error-No Config Model"));
    if (!model)
        return TransferResult::Stopped;
    Modbus &link = run.link;
    RecordReader io(link);
    for (int target : run.targets) {
        if (target != TransferContext::kConnected)
            run.select(target);
        if (link.Request(kSerialRegister, kExportSerialWords, 4) != 0)
            return TransferResult::LinkFailed;
        QString serial;
        if (link.Accepted(4) && link.RxFrame[2] == 2 * kExportSerialWords)
            for (int k = 0; k < 2 * kExportSerialWords; ++k) {
                const char c = char(link.RxFrame[size_t(3 + k)]);
                if (c >= '0' && c <= 'Z')
                    serial += QLatin1Char(c);
            }
        const QString head = QString::number(link.SlaveId) + u',' + serial + u',';
        for (qsizetype i = 1; i < model->records.size(); ++i) {
            const ConfigArch &r = model->records[i];
            const int address = int(CellInteger(r.Address).value_or(0));
            std::optional<QString> value = r.Value;
            if (isRegister(address)) {
                value = settingsValue(io, r, address, run.energyScale);
                if (!value)
                    return TransferResult::LinkFailed;
            }
            if (!appendRow(run, outFile, head + rowStart(r) + CsvField(*value)))
                return TransferResult::Stopped;
            if (isRegister(address))
                clock().pumpMs(kRecordPauseMs);
        }
    }
    return TransferResult::Complete;
}

TransferResult exportGainRows(TransferContext &run, const ExportFile &outFile, const QString &modelFile)
{
    const std::optional<ConfigModel> model =
        openTransfer(run, modelFile, outFile, QStringLiteral("Name,Address,Value"), QStringLiteral("Error-No Gain Model"));
    if (!model)
        return TransferResult::Stopped;
    Modbus &link = run.link;
    if (link.Request(kPhaseCountRegister, 1, 4) != 0)
        return TransferResult::LinkFailed;
    const int phases = link.Accepted(4) && link.RxFrame[2] == 2 ? link.ReplyWord(0) : 2;
    RecordReader io(link);
    bool included = true;
    for (qsizetype i = 1; i < model->records.size(); ++i) {
        const ConfigArch &r = model->records[i];
        const int address = int(CellInteger(r.Address).value_or(0));
        // The DC inputs the inverter does not have are left out, with every
        // record up to the next section.
        if (address == kGainSectionRegister) {
            const qint64 section = CellInteger(r.Value).value_or(0);
            included = !(section >= phases + kFirstSkippableSection && section <= kLastSkippableSection);
        }
        if (!included)
            continue;
        std::optional<QString> value = r.Value;
        if (isRegister(address)) {
            value = gainValue(io, r, address);
            if (!value)
                return TransferResult::LinkFailed;
        }
        if (!appendRow(run, outFile, rowStart(r) + CsvField(*value)))
            return TransferResult::Stopped;
        if (isRegister(address))
            clock().pumpMs(kRecordPauseMs);
    }
    return TransferResult::Complete;
}

} // namespace

TransferResult ExportConfigCsv(TransferContext &run, const QString &outFile, const QString &modelFile)
{
    return exportWhole(run, outFile, [&](const ExportFile &file) { return exportConfigRows(run, file, modelFile); });
}

TransferResult ExportGainCsv(TransferContext &run, const QString &outFile, const QString &modelFile)
{
    return exportWhole(run, outFile, [&](const ExportFile &file) { return exportGainRows(run, file, modelFile); });
}

} // namespace pv
