#pragma once
#include "forms/formkinds.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// The window descriptions as data: what a description file says, parsed and
// checked, before any widget exists. Needs Qt Core only, so the build-time
// generator (tool/formgen.cpp) and the loader share this one parser; the
// generated members and the widgets the loader builds come from the same
// list in the same order.
//
// The format, one control a line, nesting by indentation (spaces only):
//
//   # comment
//   Window TForm_Main "Lumora V8.7" 1173x841 maximized
//     Panel Group_Top align=top h=75
//       Label Label_DomainName "Domain" @600,8
//       Combo Combo_SelectMode @8,8 150x21 list items=["A", "B"] index=0
//     Group Group_Uac "Voltage" @0,0 255x120 cols=[120,70,50] rowh=24
//       row Label Label_UHighTitle "Over voltage" | Edit Edit_UHigh | Label Label_UHigh "V"
//       row | Edit Edit_Second span=2
//
// A line is: Kind Name ["caption"] attributes...  Attributes are flags
// (hidden, disabled, bold, centre, list, checked, readonly, maximized, stretch,
// painted, ellipsis),
// key=value pairs (align, tag, color, fontsize, items, index, panels, cells,
// max, bevel, rgb, cols, rowh, origin, in, span, w, h), a position @x,y and a
// size WxH. A Chart takes its line series' names as items= and their colours
// as rgb= (0xRRGGBB, one per series). A [list] may run over several lines. "row" places the cells between
// "|" in the columns that the enclosing container's cols= gives, one row
// below the last (an empty cell skips a column, "row" alone an empty row).
//
// Fixed captions carry Tag 1, the mark the language table translates by: a
// Label or Radio with a caption of Latin letters and neither tag= nor
// color= (a coloured label shows values) nor painted (code sets or reads
// the caption). Captions in Japanese belong to the Japanese pages, which
// stay Japanese in every language.
//
// Inside the blocks of the "RMA Log" sheet (tools/pageexport.h) a Tag from
// 1000 to 4999 places a label's caption on the sheet: row Tag div 100 - 10
// below the block's base row, column Tag mod 10 (0 is column A). Title
// cells end in 0, their values in 1, 2, ... of the same row.
//
// The first file holds the Window; every other file holds blocks: top-level
// controls that name the container they stand in with in=Name.
//
// A new block of the main window is one more file under src/forms/main/
// (a Panel with tag=<full height> and in=Scroll_PageN at its top); the build
// picks it up, and its controls become members of ui::TForm_Main.
namespace pv {

enum class ControlKind {
#define PV_FORM_KIND_ENUM(kind, cls) kind,
    PV_FORM_KINDS(PV_FORM_KIND_ENUM)
#undef PV_FORM_KIND_ENUM
};

enum class ControlAlign { None, Top, Bottom, Left, Right, Client };
enum class PanelBevel { Raised, Lowered, None };

struct ControlDesc {
    ControlKind kind = ControlKind::Label;
    QString name;
    QString caption;
    bool hasCaption = false;
    int parent = -1; // index in FormDesc::controls; -1 only for the Window

    // Geometry in the parent's client coordinates; unset parts come from the
    // widget's own size hint.
    int x = 0, y = 0, width = -1, height = -1;
    ControlAlign align = ControlAlign::None;

    int tag = 0;
    bool tagGiven = false; // tag= stands in the description
    // Label: code writes or reads its caption, so it is never translated.
    bool painted = false;
    bool hidden = false;
    bool disabled = false;
    std::optional<quint32> fontColor; // colour value in 0x00BBGGRR order
    bool bold = false;
    bool centred = false; // Label: the caption centred in its width
    bool ellipsis = false; // Label: a text too long for it cut with "…", whole as its tooltip
    int fontSize = 0;

    QStringList items;      // Combo, ListBox; Chart: its line series' names
    QList<quint32> rgb;     // Chart: the series' colours, 0xRRGGBB
    int itemIndex = -1;     // Combo
    bool dropDownList = false; // Combo: pick from the list only
    bool checked = false;   // Check, Radio
    bool readOnly = false;  // Edit, List
    QList<int> panels;      // StatusBar: panel widths, the last one stretches
    int gridCols = -1, gridRows = -1; // Grid
    int maximum = -1;       // Progress
    bool maximized = false; // Window
    bool stretch = false;   // Image
    PanelBevel bevel = PanelBevel::Raised; // Panel

    QString file; // where it was described, for messages
    int line = 0;

    bool operator==(const ControlDesc &) const = default;
};

struct FormSourceFile {
    QString path; // as shown in messages
    QString text;
};

struct FormDesc {
    // Creation order: [0] is the Window, every parent comes before its
    // children, the window file's controls before the blocks.
    QList<ControlDesc> controls;
    QStringList errors; // "file:line: message"; empty when the form is sound

    bool ok() const { return errors.isEmpty() && !controls.isEmpty(); }
    int indexOf(const QString &name) const { return m_index.value(name, -1); }

private:
    friend class FormParser;
    friend FormDesc loadCompiledForm(QByteArrayView data);
    QHash<QString, int> m_index;
};

// Parses and checks the files of one window; the file holding the Window
// line goes first, blocks follow in the given order.
FormDesc parseForm(const QList<FormSourceFile> &files);

// A sound description as compact data: the generator compiles it into the
// program, so that start-up reads the controls instead of parsing the text
// of some 200 files. Loading data that is not a compiled form of this build
// gives a description with an error.
QByteArray compileForm(const FormDesc &desc);
FormDesc loadCompiledForm(QByteArrayView data);

// The Tag 1 rule above, for a parsed control.
bool isFixedCaption(const ControlDesc &c);

QString kindName(ControlKind kind);
// The widget class as C++ spells it ("QLabel", "pv::VclPanel").
QString kindClassName(ControlKind kind);
std::optional<ControlKind> kindFromName(QStringView name);
// Kinds that hold other controls.
bool kindIsContainer(ControlKind kind);

} // namespace pv
