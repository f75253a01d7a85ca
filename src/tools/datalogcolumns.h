#pragma once
#include "forms/ui_main.h"

#include <QString>
#include <QTime>

#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;

// The data-log column catalogue: the blocks that can add columns to a
// data-log line, in their fixed order, each with its columns' header names
// and the labels their values are cut from. The header and the row writer
// walk this one list, so a row's values stand under the header's names.
namespace pv {

class VclPanel;

// How a value is cut from its label's text.
enum class DataLogCut {
    Whole, // the entire text, blanks and units included
    Token, // up to, and without, the first blank, carriage return or zero
};

struct DataLogColumn {
    enum class Name {
        Fixed,   // fixedName
        Caption, // the caption of titleLabel when the header is written
        PollRow, // the texts of pollType and pollAddr run together ("HR33552")
    };
    Name name = Name::Fixed;
    const char *fixedName = "";
    QLabel *ui::TForm_Main::*titleLabel = nullptr;
    QComboBox *ui::TForm_Main::*pollType = nullptr;
    QLineEdit *ui::TForm_Main::*pollAddr = nullptr;
    QLabel *ui::TForm_Main::*value = nullptr;
    DataLogCut cut = DataLogCut::Token;
};

struct DataLogBlock {
    VclPanel *ui::TForm_Main::*panel = nullptr;
    std::vector<DataLogColumn> columns;
};

using DataLogCatalogue = std::vector<DataLogBlock>;

// The console's catalogue, in catalogue order.
const DataLogCatalogue &DataLogBlocks();

// The header name of a column as the window shows it now.
QString DataLogColumnName(const ui::TForm_Main &window, const DataLogColumn &column);
// text cut by rule.
QString DataLogCutText(const QString &text, DataLogCut cut);
// The value of a column: its label's text cut by the column's rule.
QString DataLogColumnValue(const ui::TForm_Main &window, const DataLogColumn &column);

// The indices of the catalogue's blocks whose panels are visible now.
std::vector<int> VisibleDataLogBlocks(const ui::TForm_Main &window, const DataLogCatalogue &catalogue);

// A header line: ",ID,SN,PC Time," and the column names of the given
// blocks, each followed by a comma; fields that would shift a column are
// quoted.
QString DataLogHeaderLine(const ui::TForm_Main &window, const DataLogCatalogue &catalogue,
                          const std::vector<int> &blocks);
// A row for the same blocks: ",", the slave ID, the serial number of the
// identity block, the time as H:M:S (unpadded), then each value followed by
// a comma. A block that is hidden now gives empty fields, so every row keeps
// the header's columns.
QString DataLogRowLine(const ui::TForm_Main &window, const DataLogCatalogue &catalogue,
                       const std::vector<int> &blocks, int slaveId, const QTime &time);

} // namespace pv
