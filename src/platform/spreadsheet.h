#pragma once
#include <QString>
#include <map>
#include <memory>
#include <utility>
#include <vector>

// The workbook layer: sheets and cells held in memory, written as .xlsx with
// libxlsxwriter and read back with libzip. It offers what the report, export
// and import code does with a spreadsheet (new or open a workbook, sheets by
// position, a new sheet before the active one, activate, name, one cell at a
// time, save as, visible) without any spreadsheet program behind it.
//
// Cells are addressed (row, column), both counted from 1. A text becomes a
// number only when the number prints back as exactly that text ("12", "-3.5";
// not "0012", "1.00" or a 16-digit serial number), so no report content
// changes; a leading apostrophe keeps a text a text and is not stored.
namespace pv {

class Workbook;

class Worksheet {
public:
    enum class Kind { Text, Number, Boolean };
    struct Cell {
        Kind kind = Kind::Text;
        QString text;      // the cell as text; numbers as they print
        double number = 0; // Number and Boolean cells
    };

    // Largest row and column of a workbook file; a cell outside is refused.
    static constexpr int MaxRows = 1048576;
    static constexpr int MaxColumns = 16384;
    // Longest cell text the file format holds, in characters.
    static constexpr int MaxTextLength = 32767;

    QString name() const { return m_name; }
    // False (with the workbook's lastError) for a name the file format
    // refuses or another sheet already has (names compare case-blind).
    bool setName(const QString &name);
    // Makes this the active sheet.
    void activate();
    bool isActive() const;

    // An empty text empties the cell. False when the cell lies outside the
    // sheet or the text is too long; the cell is then unchanged.
    bool setValue(int row, int column, const QString &text);
    // The empty text for an empty cell.
    QString value(int row, int column) const;
    Kind kind(int row, int column) const;

    // The used range (0 when the sheet is empty).
    int lastRow() const;
    int lastColumn() const;
    int cellCount() const { return int(m_cells.size()); }

    Workbook &workbook() const { return *m_book; }

private:
    friend class Workbook;
    friend class XlsxReader;
    Worksheet(Workbook *book, QString name) : m_book(book), m_name(std::move(name)) {}

    Workbook *m_book;
    QString m_name;
    std::map<std::pair<int, int>, Cell> m_cells; // (row, column)
};

class Workbook {
public:
    // A new workbook with one empty sheet "Sheet1", active.
    Workbook();
    ~Workbook();
    Workbook(const Workbook &) = delete;
    Workbook &operator=(const Workbook &) = delete;

    // Reads a .xlsx file; nullptr with *error set when it cannot be read
    // (missing, truncated, not a workbook, malformed or oversized parts).
    static std::unique_ptr<Workbook> open(const QString &path, QString *error = nullptr);

    int sheetCount() const { return int(m_sheets.size()); }
    // The sheet at a position counted from 1; nullptr (and lastError) when
    // there is none. Sheet pointers stay valid for the workbook's lifetime.
    Worksheet *sheet(int position) const;
    Worksheet *sheet(const QString &name) const;
    int positionOf(const Worksheet *sheet) const;
    Worksheet *activeSheet() const { return m_active; }
    // A new empty sheet before the active one; it becomes the active sheet.
    Worksheet *addSheet();

    // Writes the workbook as .xlsx. An existing file is replaced only once the
    // new one is complete. False with lastError and lastReason on failure. When the workbook
    // is visible, the saved file is then opened with the desktop's default
    // program.
    bool saveAs(const QString &path);
    // The file last saved or opened (empty for a new workbook never saved).
    QString path() const { return m_path; }

    // Visible: the workbook is shown to the user, that is its saved file is
    // opened with the desktop's default program through the shell layer (at
    // once when it has been saved already, else by the next saveAs; each
    // file once).
    void setVisible(bool visible);
    bool isVisible() const { return m_visible; }
    // The last try to show the saved file failed: no program on this
    // computer opens it. The file is saved all the same.
    bool showFailed() const { return m_showFailed; }

    QString lastError() const { return m_error; }
    // Why the last save failed, alone: the system's text for the call that
    // failed ("No space left on device") where a call failed.
    QString lastReason() const { return m_reason; }

    // A cell text that the layer stores as a number, with its value.
    static bool textIsNumber(const QString &text, double *value = nullptr);
    // A number as the layer prints it (at most 15 significant digits).
    static QString numberText(double value);

private:
    friend class Worksheet;
    friend class XlsxReader;
    bool validName(const QString &name, const Worksheet *self);
    QString nextDefaultName();
    void show();
    void setError(const QString &error, const QString &reason = QString()) const
    {
        m_error = error;
        m_reason = reason;
    }

    std::vector<std::unique_ptr<Worksheet>> m_sheets;
    Worksheet *m_active = nullptr;
    int m_nameCounter = 1;
    QString m_path;
    bool m_visible = false;
    QString m_shown; // the file last opened for the user
    bool m_showFailed = false;
    mutable QString m_error;
    mutable QString m_reason;
};

} // namespace pv
