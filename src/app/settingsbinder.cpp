// Connects the setting rows to the window's controls through the signals
// that only a user action raises, and runs a row when its control fires.

#include "app/mainwindow.h"
#include "app/settings.h"

#include "forms/vcl.h"
#include "forms/widgets.h"
#include "platform/dialogs.h"
#include "platform/installsettings.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>

namespace pv::settings {

namespace {

// A row's control by its name: through the window's name index, which a
// search of the whole widget tree (some 6,000 objects) costs many times
// over; controls made by code at run time are found by the search.
QWidget *controlNamed(const TForm_Main &window, const char *name)
{
    const QString n = QString::fromLatin1(name);
    if (QWidget *w = window.uiForm().find(n))
        return w;
    return window.findChild<QWidget *>(n);
}

// The item a one-row list box shows: the one scrolled to its top.
int topRow(const QAbstractItemView *list)
{
    const QModelIndex top = list->indexAt(QPoint(1, 1));
    return top.isValid() ? top.row() : 0;
}

// The second control a row reads: the item at the top of a sign list, or
// the chosen item of a selector.
int auxIndexOf(const TForm_Main &window, const SettingRow &row)
{
    if (!row.aux)
        return 0;
    const QWidget *aux = controlNamed(window, row.aux);
    if (const auto *combo = qobject_cast<const QComboBox *>(aux))
        return combo->currentIndex();
    if (const auto *list = qobject_cast<const QAbstractItemView *>(aux))
        return topRow(list);
    if (const auto *button = qobject_cast<const QAbstractButton *>(aux))
        return button->isChecked() ? 1 : 0;
    return 0;
}

UserInput inputOf(const TForm_Main &window, const SettingRow &row, const QWidget *control)
{
    UserInput in;
    if (const auto *edit = qobject_cast<const QLineEdit *>(control)) {
        in.text = edit->text();
    } else if (const auto *combo = qobject_cast<const QComboBox *>(control)) {
        in.index = combo->currentIndex();
        in.text = combo->currentText();
        // Typing into an editable box leaves no item chosen until the text
        // is one of the items.
        if (combo->isEditable() && in.index >= 0 && combo->itemText(in.index) != in.text)
            in.index = combo->findText(in.text);
    } else if (const auto *button = qobject_cast<const QAbstractButton *>(control)) {
        in.checked = button->isChecked();
    } else if (const auto *list = qobject_cast<const QAbstractItemView *>(control)) {
        in.index = topRow(list);
    }
    in.auxIndex = auxIndexOf(window, row);
    for (const char *name : row.reads) {
        const QWidget *other = controlNamed(window, name);
        in.reads.push_back(other ? inputOf(window, SettingRow{}, other) : UserInput{});
    }
    return in;
}

} // namespace

std::span<const std::span<const SettingRow>> AllRowTables()
{
    static const std::span<const SettingRow> tables[] = {MainPageRows(), GridPageRows(), ReactivePowerRows(),
                                                         ReactiveCurveRows(), ActivePowerRows(), ServicePageRows(),
                                                         BatteryPageRows(), CalibrationRows(), JapanPageRows(),
                                                         UserPollRows()};
    return tables;
}

FormState StateOf(const TForm_Main &w)
{
    FormState s;
    s.reactiveSignConvention = w.ReactiveSignConvention;
    s.cosPhiSet = w.CosPhiSet;
    s.reactivePowerMode = w.ReactivePowerMode;
    s.powerScale = w.PowerScale;
    s.stringNumTotal = w.StringNumTotal;
    s.remoteOn = w.RemoteOn;
    s.relay1AllMask = w.Relay1AllMask;
    s.relay1AllMaskValid = w.Relay1AllMaskRelay >= 0 &&
                           w.Relay1AllMaskRelay == SelectedRelay(w.Combo_SelectRelay->currentIndex());
    s.sendSingle = w.Radio_SendSingle->isChecked();
    s.energyScale = w.EnergyScale;
    s.commProtectMode = w.CommProtectMode;
    return s;
}

void RunRow(TForm_Main &window, const SettingRow &row)
{
    const QWidget *control = controlNamed(window, row.control);
    if (!control)
        return;
    const UserInput in = inputOf(window, row, control);
    if (row.guard == Guard::AccessCode && window.CheckAccessCode() != 1)
        return;
    const Outcome outcome = Evaluate(row, in, StateOf(window));
    if (!outcome.message.isEmpty())
        dialogs().showMessage(outcome.message);
    if (outcome.windowOnly && row.after)
        row.after(window, row, outcome);
    if (!outcome.queue)
        return;
    if (row.confirm && outcome.cmd.value &&
        !dialogs().askYesNo(QString::fromLatin1(row.confirm).arg(*outcome.cmd.value), QStringLiteral("Warning"),
                            MessageIcon::Warning))
        return;
    Commit(window, outcome);
    if (row.after)
        row.after(window, row, outcome);
}

void BindSettingRows(TForm_Main &window)
{
    for (const std::span<const SettingRow> table : AllRowTables()) {
        for (const SettingRow &row : table) {
            QWidget *control = controlNamed(window, row.control);
            if (!control)
                continue;
            TForm_Main *w = &window;
            const SettingRow *r = &row;
            auto run = [w, r] { RunRow(*w, *r); };
            switch (row.event) {
            case Event::Enter:
                if (auto *edit = qobject_cast<QLineEdit *>(control))
                    vcl::onEnter(edit, w, run);
                break;
            case Event::Change:
                if (auto *combo = qobject_cast<QComboBox *>(control)) {
                    vcl::onChange(combo, w, run);
                    // Typing into an editable box is a change as well.
                    if (QLineEdit *typed = combo->lineEdit())
                        QObject::connect(typed, &QLineEdit::textEdited, w, run);
                }
                break;
            case Event::Press:
                // Pressed comes before the state changes, and only from the user.
                if (auto *button = qobject_cast<QAbstractButton *>(control))
                    QObject::connect(button, &QAbstractButton::pressed, w, run);
                break;
            case Event::Click:
                if (auto *button = qobject_cast<QAbstractButton *>(control))
                    vcl::onClick(button, w, run);
                else if (auto *picture = qobject_cast<VclImage *>(control))
                    vcl::onClick(picture, w, run);
                break;
            }
        }
    }
}

} // namespace pv::settings
