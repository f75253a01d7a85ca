/*
 * Turns a window description into live widgets inside a window that the caller provides. The load
 * functions only obtain a FormDesc, from text or from compiled data, and hand it to buildForm,
 * which walks the controls once in list order. For a control other than the Window, create makes
 * the widget with the settings of its kind, then applyCommon adds name, geometry, docking, tag,
 * font and visibility. The widget list runs parallel to the description, so a name looked up in
 * the description gives the position of its widget.
 */
#include "forms/formloader.h"

#include "forms/charts.h"
#include "forms/vcl.h"
#include "forms/widgets.h"

#include <QChartView>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTreeWidget>
#include <stdexcept>

namespace pv {

namespace {

// desc() returns a reference, so a LoadedForm that was never built needs an object that outlives
// the call.
const FormDesc &emptyDesc()
{
    static const FormDesc empty;
    return empty;
}

// parent is the enclosing control's widget, host the widget that new children are placed in; they
// differ inside a ScrollBox. childHost is set only where a kind has such a separate surface.
// applyCommon uses the result unchecked, so a new kind needs a case here.
QWidget *create(const ControlDesc &c, QWidget *parent, QWidget *host, QWidget *&childHost)
{
    switch (c.kind) {
    case ControlKind::Window:
        return nullptr; // the caller's window
    case ControlKind::Label: {
        auto *w = c.ellipsis ? new VclEllipsisLabel(host) : new QLabel(host);
        // Captions are plain text, never markup.
        w->setTextFormat(Qt::PlainText);
        vcl::setLabelCaption(w, c.caption);
        if (c.centred)
            w->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
        return w;
    }
    case ControlKind::Edit: {
        // Given to the constructor, the text is set without the change
        // signals that setText sends to nobody yet.
        auto *w = new QLineEdit(c.caption, host);
        if (c.readOnly)
            w->setReadOnly(true);
        return w;
    }
    case ControlKind::Combo: {
        auto *w = new QComboBox(host);
        w->setEditable(!c.dropDownList);
        w->addItems(c.items);
        // Follows addItems because Qt selects the first item when an empty combo is filled; an
        // unset index is passed on as -1.
        vcl::setItemIndex(w, c.itemIndex);
        // Comes after the index, since selecting an item replaces the text of an editable combo.
        if (c.hasCaption)
            vcl::setCaption(w, c.caption);
        return w;
    }
    case ControlKind::Check: {
        auto *w = new QCheckBox(c.caption, host);
        w->setChecked(c.checked);
        return w;
    }
    case ControlKind::Radio: {
        auto *w = new QRadioButton(c.caption, host);
        w->setChecked(c.checked);
        return w;
    }
    case ControlKind::Button: {
        auto *w = new QPushButton(c.caption, host);
        // Otherwise Enter in a dialog could press the button.
        w->setAutoDefault(false);
        return w;
    }
    case ControlKind::Group:
        return new QGroupBox(c.caption, host);
    case ControlKind::Panel: {
        auto *w = new VclPanel(host);
        w->setBevel(c.bevel);
        w->setCaption(c.caption);
        return w;
    }
    case ControlKind::Image: {
        auto *w = new VclImage(host);
        w->setStretch(c.stretch);
        return w;
    }
    case ControlKind::List: {
        auto *w = new QPlainTextEdit(host);
        w->setReadOnly(c.readOnly);
        // Log views take thousands of lines; an undo history of them only
        // costs memory.
        w->setUndoRedoEnabled(false);
        return w;
    }
    case ControlKind::ListBox: {
        // A box one row high that the user scrolls: the item at the top is
        // the choice (the sign lists beside the reactive set points).
        auto *w = new QListWidget(host);
        w->addItems(c.items);
        w->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        w->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // The scroll bar then counts rows, so its value is the index of the item at the top.
        w->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
        return w;
    }
    case ControlKind::Grid: {
        // Rows come first, then columns; an unset count of -1 becomes 0.
        auto *w = new QTableWidget(qMax(c.gridRows, 0), qMax(c.gridCols, 0), host);
        // Cells are addressed as in the pages' code: row 0 and column 0 are
        // cells too, so Qt's own headers stay out of the way.
        w->horizontalHeader()->hide();
        w->verticalHeader()->hide();
        return w;
    }
    case ControlKind::Table: {
        // A view over a model that the code sets, for grids too large to
        // hold one item per cell (a firmware image's rows).
        auto *w = new QTableView(host);
        w->verticalHeader()->hide();
        return w;
    }
    case ControlKind::Tree: {
        auto *w = new QTreeWidget(host);
        w->setHeaderHidden(true);
        return w;
    }
    case ControlKind::Progress: {
        auto *w = new QProgressBar(host);
        // Unset (-1) gives 0 to 100. An explicit 0 is kept, and Qt shows a 0 to 0 range as a busy
        // indicator.
        w->setRange(0, c.maximum >= 0 ? c.maximum : 100);
        w->setValue(0);
        w->setTextVisible(false);
        return w;
    }
    case ControlKind::PageControl:
        return new QTabWidget(host);
    case ControlKind::TabSheet: {
        // The cast is not checked: a TabSheet must stand directly under a PageControl. addTab
        // takes ownership of the parentless page, and the tabs follow description order.
        auto *pages = static_cast<QTabWidget *>(parent);
        auto *w = new QWidget;
        pages->addTab(w, c.caption);
        return w;
    }
    case ControlKind::ScrollBox: {
        auto *w = new VclScrollBox(host);
        childHost = w->surface();
        return w;
    }
    case ControlKind::StatusBar: {
        auto *w = new VclStatusBar(host);
        w->setPanels(c.panels);
        return w;
    }
    case ControlKind::Chart:
        return charts::makeLineChart(host, c.items, c.rgb);
    }
    return nullptr;
}

void applyCommon(const ControlDesc &c, QWidget *w, QWidget *host)
{
    w->setObjectName(c.name);
    // The tab widget sizes and places its own pages.
    if (c.kind != ControlKind::TabSheet) {
        QSize size(c.width, c.height);
        // Each missing part is filled separately: 150 wide without a height, with a hint of 80x22,
        // gives 150x22.
        if (size.width() < 0 || size.height() < 0) {
            const QSize hint = w->sizeHint();
            if (size.width() < 0)
                size.setWidth(hint.width());
            if (size.height() < 0)
                size.setHeight(hint.height());
        }
        w->setGeometry(c.x, c.y, size.width(), size.height());
        if (c.align != ControlAlign::None) {
            // The first aligned child creates the host's layout, and later ones join it in
            // description order.
            auto *dock = qobject_cast<VclAlignLayout *>(host->layout());
            if (!dock)
                dock = new VclAlignLayout(host);
            dock->addAligned(w, c.align);
        }
    }
    if (c.tag != 0)
        vcl::setTag(w, c.tag);
    if (c.disabled)
        w->setEnabled(false);
    if (c.bold || c.fontSize > 0) {
        // Starts from the widget's present font, so bold alone keeps the size and a size alone
        // keeps the weight.
        QFont f = w->font();
        if (c.bold)
            f.setBold(true);
        if (c.fontSize > 0)
            f.setPointSize(c.fontSize);
        w->setFont(f);
    }
    // Tests whether a colour was given, not its value, so black (0) still counts.
    if (c.fontColor)
        vcl::setFontColor(w, *c.fontColor);
    // An explicit hide also keeps the control hidden when its window is shown later. Tab pages are
    // left out of the show below because the tab widget decides which page is visible.
    if (c.hidden)
        w->setHidden(true);
    else if (host->isVisible() && c.kind != ControlKind::TabSheet)
        w->show(); // controls added to a shown window start hidden in Qt
}

} // namespace

QWidget *LoadedForm::find(const QString &name) const
{
    // An unknown name gives index -1, for which value() returns nullptr.
    return m_desc ? m_widgets.value(m_desc->indexOf(name)) : nullptr;
}

const FormDesc &LoadedForm::desc() const { return m_desc ? *m_desc : emptyDesc(); }

// Throws before the window is touched when the description has errors or no controls. The form
// keeps plain pointers to widgets that belong to the window, so they must not be used after it is
// destroyed.
LoadedForm buildForm(FormDesc desc, QWidget *window)
{
    if (!desc.ok())
        throw std::runtime_error(("window description not sound:\n" + desc.errors.join(QLatin1Char('\n'))).toStdString());
    LoadedForm form;
    form.m_desc = std::make_shared<const FormDesc>(std::move(desc));
    // Refers to the stored description, as desc has been moved from.
    const QList<ControlDesc> &controls = form.m_desc->controls;
    form.m_widgets.reserve(controls.size());
    // Where the children of each control go, by the same index as m_widgets.
    QList<QWidget *> hosts;
    hosts.reserve(controls.size());

    for (const ControlDesc &c : controls) {
        if (c.kind == ControlKind::Window) {
            window->setObjectName(c.name);
            if (c.hasCaption)
                window->setWindowTitle(c.caption);
            // Done before maximizing, so "1173x841 maximized" keeps 1173x841 as the size to
            // restore to.
            if (c.width > 0 && c.height > 0)
                window->resize(c.width, c.height);
            if (c.maximized)
                window->setWindowState(window->windowState() | Qt::WindowMaximized);
            if (c.disabled)
                window->setEnabled(false);
            form.m_widgets << window;
            hosts << window;
            continue;
        }
        // Valid because parents precede their children and the Window, whose parent is -1, has
        // already continued. With a ScrollBox at 1 and a Label whose parent is 1, parent is the
        // ScrollBox and host its surface.
        QWidget *parent = form.m_widgets[c.parent];
        QWidget *host = hosts[c.parent];
        QWidget *childHost = nullptr;
        QWidget *w = create(c, parent, host, childHost);
        applyCommon(c, w, host);
        form.m_widgets << w;
        // Both lists must grow by one entry per control, or later parent indexes would point to
        // the wrong widget.
        hosts << (childHost ? childHost : w);
    }
    return form;
}

LoadedForm loadForm(const QList<FormSourceFile> &files, QWidget *window)
{
    return buildForm(parseForm(files), window);
}

LoadedForm loadCompiledForm(QByteArrayView data, QWidget *window)
{
    // The one-argument overload only decodes; data it rejects carries an error, which buildForm
    // throws.
    return buildForm(pv::loadCompiledForm(data), window);
}

LoadedForm loadEmbeddedForm(const EmbeddedFormFile *files, int count, QWidget *window)
{
    // Keeps the array's order, in which the file with the Window line must come first.
    QList<FormSourceFile> list;
    list.reserve(count);
    for (int i = 0; i < count; ++i)
        list.append({QString::fromUtf8(files[i].path), QString::fromUtf8(files[i].text)});
    return loadForm(list, window);
}

} // namespace pv
