#pragma once
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

// The service files of the configuration-log folder: the register model
// tables that the settings and gain exports walk, the exports and imports
// themselves, their file names and the on-site repair record. Model tables
// and imported files are read by one splitter; rows are written through the
// data-log writer, one whole row at a time.
namespace pv {

class Modbus;
class TForm_Main;

// One line of a comma-separated file split into its fields: commas alone
// separate them, a field in double quotes keeps commas and blanks (two
// quotes inside stand for one), and blanks around a field are dropped. A
// line of blanks alone has no field; "a,,b," has four.
QStringList SplitCsvLine(const QString &line);

// A cell that holds a whole decimal number (optional sign), nothing else.
std::optional<qint64> CellInteger(const QString &text);

// One record of a register model table, its first four fields as they
// stand (what the line does not give is empty).
struct ConfigArch {
    QString Name;
    QString Address;
    QString Value;
    QString Scale;
};

// A model table: record 0 is its title line, the others in file order.
// Records whose address, write value or scale is no number are left out,
// each with a line in problems that says why.
struct ConfigModel {
    QList<ConfigArch> records;
    QStringList problems;
};
// nullopt (with *error naming the file and the reason) when the file
// cannot be read or is refused; lines without any field are left out
// before the title line is taken.
std::optional<ConfigModel> ReadConfigModel(const QString &path, QString *error = nullptr);

// The configuration-log folder below the program folder, with a trailing '/'.
QString ConfigLogFolder(const QString &appDir);
// A new name in that folder (made when missing): prefix_Y_M_D_h_m_s.csv
// from the PC's local time without leading zeros; a name already taken
// gets "_2", "_3", ... before ".csv". 0 stored in name; 1 the folder
// cannot be made (*error says so).
int MakeConfigLogFileName(QString &name, const QString &appDir, QString *error = nullptr);
int MakeGainLogFileName(QString &name, const QString &appDir, QString *error = nullptr);
// ConfigLog/OnSiteRepair.csv, the one file of every repair record.
int MakeOnSiteRepairFileName(QString &name, const QString &appDir, QString *error = nullptr);

// How a transfer ended. Stopped: a message has told the user already.
enum class TransferResult { Complete, LinkFailed, Stopped };

// What a transfer needs of the window: the link, the event log, and the
// inverters it addresses. An entry of targets is a found-list position that
// select makes the current slave, or kConnected: the link's slave as it is.
struct TransferContext {
    static constexpr int kConnected = -1;
    Modbus &link;
    std::function<void(const QString &)> eventLine;
    std::vector<int> targets;
    std::function<void(int)> select;
    int energyScale = 1;
    // What a complete transfer says in place of "Done" (an import's counts).
    QString result;
};

// The settings of every target into outFile, as modelFile lists them.
TransferResult ExportConfigCsv(TransferContext &run, const QString &outFile, const QString &modelFile);
// The gain table of the current slave, as modelFile (the profile's gain
// model) lists it.
TransferResult ExportGainCsv(TransferContext &run, const QString &outFile, const QString &modelFile);

// A settings file into every target, a gain file into the current slave:
// each line's register is read, written only where it differs, and read
// back; the first value that does not stick, or a read without a valid
// reply, stops the import with a message.
TransferResult ImportConfigCsv(TransferContext &run, const QString &file);
TransferResult ImportGainCsv(TransferContext &run, const QString &file);

// What one line of a settings file (gain: of a gain file) asks the import
// to write: the register (1..65536) and its value, a whole number in
// -32768..65535 or a bit command (b and decimal digits, bx and hexadecimal
// ones, within 16 bits). nullopt: the line holds none and is not written;
// *why says why ("no register", "'2O' is not a number", "... out of
// range", a shown value with decimals), *reg the line's register (0: none).
struct ImportLine {
    QString name;
    uint32_t reg = 0;
    quint16 word = 0;
    bool bitCommand = false;
};
std::optional<ImportLine> ParseImportLine(const QString &line, bool gain, QString *why = nullptr,
                                          uint32_t *reg = nullptr);
// The first line of an export: its address column holds a name ("Address").
bool IsImportTitleLine(const QString &line, bool gain);

// One on-site repair record of the selected inverter appended to fileName
// (its header first when the file is new): what the panels show, and the
// install date read from the inverter now. The line is built whole before
// anything is written, so a link failure writes nothing (LinkFailed);
// Stopped when the file cannot be written (the message said so).
TransferResult WriteOnSiteRepairRecord(TForm_Main &window, const QString &fileName);

// The value text of a settings row for a plain or input register: the word
// signed (unsigned when the scale text begins with '+' or 'U') times the
// scale, with two decimals; a holding register whose factor is 1 as the
// whole number, so that the import can write it back.
QString ScaledRegisterText(quint16 word, const QString &scale, bool holding);
// "'" high byte "." low byte's tens and units: 0x0105 gives '1.05.
QString VersionWordText(quint16 word);

} // namespace pv
