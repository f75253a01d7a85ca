#pragma once
#include "readers/readerengine.h"

#include <optional>

class QComboBox;
class QLineEdit;

// The four user poll blocks: ten rows each, a row naming one coil or
// register by its type box and address edit, showing what it holds in its
// value label and writing its value edit on Enter (the rows of the setting
// engine in app/handlers_userpoll.cpp).
namespace pv::readers {

constexpr int kUserPollBlocks = 4;
constexpr int kUserPollRows = 10;

// The controls of one row. Their names end in the block digit and the row
// number: row 10 of block 0 is "010", row 1 of block 3 "31".
struct UserPollRowRefs {
    QComboBox *ui::TForm_Main::*type;
    QLineEdit *ui::TForm_Main::*addr;
    QLabel *ui::TForm_Main::*value;
    QLineEdit *ui::TForm_Main::*edit;
};
// block 0..3, row 0..9.
const UserPollRowRefs &UserPollRow(int block, int row);

// How a block shows a register word; a coil is 0 or 1 in every block.
enum class PollShow { Unsigned, Signed, Hex };
PollShow UserPollShow(int block);
QString PollValueText(PollShow show, int function, const Reply &reply);

const ReaderDesc &UserPollReader(int block);
int ReadPoll01(TForm_Main &w, Modbus &link, quint8 stop);
int ReadPoll02(TForm_Main &w, Modbus &link, quint8 stop);
int ReadPoll03(TForm_Main &w, Modbus &link, quint8 stop);
int ReadPoll04(TForm_Main &w, Modbus &link, quint8 stop);

// What a row's edits may write, parsed strictly: an address of 1 to 65535;
// a coil value of 0 or 1; a register value as its panel shows it (unsigned
// 0..65535, signed -32768..32767, hexadecimal up to FFFF). nullopt with
// *message saying why otherwise.
std::optional<quint32> ParsePollAddress(const QString &text, QString *message);
std::optional<quint16> ParsePollValue(PollShow show, int function, const QString &text, QString *message);

// Empties the address, type and value edit of every row of the block.
void CleanUserPollBlock(TForm_Main &w, int block);

} // namespace pv::readers
