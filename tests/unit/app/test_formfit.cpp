// The shipped window at the default font: every fixed caption of every block
// fits the control that shows it.

#include "programfolder.h"

#include "app/mainwindow.h"

#include "forms/vcl.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <gtest/gtest.h>

namespace {

using namespace pv;

// Width the caption needs in the control, and the width it has there.
struct Need {
    int needed;
    int room;
};

// The style's own option for a button, as the button paints itself with it.
template <typename Button>
QStyleOptionButton buttonOption(const Button *button)
{
    struct Access : Button {
        using Button::initStyleOption;
    };
    void (Button::*init)(QStyleOptionButton *) const = &Access::initStyleOption;
    QStyleOptionButton opt;
    (button->*init)(&opt);
    return opt;
}

// Text room of a button: its rect less the frame, indicator and spacing the
// style paints around the text.
template <typename Button>
int buttonTextRoom(const Button *button, QStyle::SubElement contents)
{
    const QStyleOptionButton opt = buttonOption(button);
    return button->style()->subElementRect(contents, &opt, button).width();
}

std::optional<Need> captionNeed(QWidget *w, const QString &text)
{
    const QFontMetrics fm(w->font());
    if (auto *label = qobject_cast<QLabel *>(w)) {
        // A label shows its text as written, but "&&" as one "&".
        int textWidth = 0;
        for (const QString &line : QString(text).replace(QLatin1String("&&"), QLatin1String("&")).split(u'\n'))
            textWidth = qMax(textWidth, fm.horizontalAdvance(line));
        return Need{textWidth + 2 * label->margin() + qMax(label->indent(), 0), label->contentsRect().width()};
    }
    // Buttons and group titles show "&&" as "&" and draw no single "&".
    const int shown = fm.size(Qt::TextShowMnemonic, text).width();
    if (auto *check = qobject_cast<QCheckBox *>(w))
        return Need{shown, buttonTextRoom(check, QStyle::SE_CheckBoxContents)};
    if (auto *radio = qobject_cast<QRadioButton *>(w))
        return Need{shown, buttonTextRoom(radio, QStyle::SE_RadioButtonContents)};
    if (auto *button = qobject_cast<QPushButton *>(w))
        return Need{shown, buttonTextRoom(button, QStyle::SE_PushButtonContents)};
    if (qobject_cast<QGroupBox *>(w)) {
        // The title stands inside the frame, a few pixels in from each side.
        return Need{shown + 2 * fm.averageCharWidth(), w->width()};
    }
    return std::nullopt;
}

std::optional<QString> cutCaption(QWidget *control, const QString &text, const QString &where)
{
    const std::optional<Need> need = captionNeed(control, text);
    if (!need || need->needed <= need->room)
        return std::nullopt;
    return QStringLiteral("%1: %2 \"%3\" needs %4 px, has %5")
        .arg(where, control->objectName(), text)
        .arg(need->needed)
        .arg(need->room);
}

TEST(FormFit, EveryFixedCaptionFitsItsControlAtTheDefaultFont)
{
    ProgramFolder home;
    TForm_Main w;
    QStringList cut;
    const FormDesc &desc = w.uiForm().desc();
    for (int i = 1; i < desc.controls.size(); ++i) {
        const ControlDesc &c = desc.controls[i];
        if (!c.hasCaption || c.caption.trimmed().isEmpty())
            continue;
        if (auto problem = cutCaption(w.uiForm().widget(i), c.caption, QStringLiteral("%1:%2").arg(c.file).arg(c.line)))
            cut << *problem;
    }

    // The captions that the code writes into caption labels.
    struct Written {
        QLabel *label;
        const char *text;
    };
    const Written written[] = {
        {w.Label783, "Wi-Fi FW Version"}, // the version block of a Wi-Fi module
        {w.Label19, "Voltage(L-N)"},      // the AC voltage captions of a profile
        {w.Label19, "Voltage(L-L)"},     {w.Label153, "Voltage(L-L)"}, {w.Label54, "Voltage(L-L)"},
    };
    for (const Written &row : written)
        if (auto problem = cutCaption(row.label, QString::fromUtf8(row.text), QStringLiteral("written by the code")))
            cut << *problem;

    EXPECT_TRUE(cut.isEmpty()) << cut.size() << " captions cut at " << w.font().family().toStdString() << " "
                               << w.font().pointSize() << " pt:\n"
                               << cut.join(u'\n').toStdString();
}

// "&&" is the old toolkit's escape for one "&". Buttons, group titles and
// menus show one; labels and list items would show both, so none may hold it
// (a caption written later by the code goes through the same adapter).
TEST(FormFit, NoLabelOrListItemShowsADoubledAmpersand)
{
    ProgramFolder home;
    TForm_Main w;
    QStringList doubled;
    for (const QLabel *label : w.findChildren<QLabel *>())
        if (label->text().contains(QLatin1String("&&")))
            doubled << label->objectName() + QStringLiteral(": ") + label->text();
    for (const QComboBox *box : w.findChildren<QComboBox *>())
        for (int i = 0; i < box->count(); ++i)
            if (box->itemText(i).contains(QLatin1String("&&")))
                doubled << box->objectName() + QStringLiteral(": ") + box->itemText(i);
    EXPECT_TRUE(doubled.isEmpty()) << doubled.join(u'\n').toStdString();

    vcl::setCaption(w.Label_VDE4110RescueMode, QStringLiteral("P% && Q% (Auto unlock)"));
    EXPECT_EQ(w.Label_VDE4110RescueMode->text(), "P% & Q% (Auto unlock)");
}

} // namespace
