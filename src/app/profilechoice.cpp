// Choosing a profile, turning pages and the access codes in front of the
// Config and Ctrl pages. A profile's options are read and applied first,
// then the tab set is chosen and page 0 is shown from the profile's layout.

#include "app/mainwindow.h"

#include "designer/blockregistry.h"
#include "designer/optionappliers.h"
#include "forms/formdesc.h"
#include "forms/formloader.h"
#include "forms/vcl.h"
#include "forms/widgets.h"
#include "platform/dialogs.h"
#include "platform/installsettings.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <unordered_set>

namespace pv {

namespace {

QString layoutFileName(int number)
{
    return QStringLiteral("MonitorSet%1.ZKR").arg(number);
}

// Whatever the last profile's readers (or commands) left in the blocks would
// pass for a value of the new profile, also where none of its readers paints
// that label: every label that shows values (coloured in its design, or set
// by code) goes back to its designed text and colour.
void clearValuesOfTheBlocks(TForm_Main &w)
{
    const std::vector<VclPanel *> all = AllBlocks(w);
    const std::unordered_set<const QWidget *> blocks(all.begin(), all.end());
    const auto inBlock = [&blocks](const QWidget *control) {
        for (const QWidget *p = control->parentWidget(); p; p = p->parentWidget())
            if (blocks.count(p))
                return true;
        return false;
    };
    const LoadedForm &form = w.uiForm();
    const QList<ControlDesc> &controls = form.desc().controls;
    for (int i = 0; i < controls.size(); ++i) {
        const ControlDesc &c = controls[i];
        if (c.kind != ControlKind::Label || !(c.fontColor || c.painted))
            continue;
        QWidget *label = form.widget(i);
        if (!label || !inBlock(label))
            continue;
        vcl::setCaption(label, c.caption);
        vcl::setFontColor(label, c.fontColor.value_or(vcl::clWindowText));
    }
}

} // namespace

void TForm_Main::connectProfileControls()
{
    vcl::onChange(Combo_SelectMode, this, [this] { Combo_SelectModeChange(); });
    vcl::onChange(PageControl, this, [this] { PageControlChange(); });
}

void TForm_Main::Combo_SelectModeChange()
{
    const InstallSettings &install = InstallSettings::get();
    const QString profile = vcl::text(Combo_SelectMode);
    // The designer's profile opens every page: it takes a code too. A wrong
    // or cancelled one leaves the previous choice standing, untouched.
    if (profile == install.layoutEditName && LayoutEditMode != 1 && AskAccessCode() == 0) {
        AccessCode.clear();
        dialogs().showMessage(QStringLiteral("Password Error"));
        vcl::setItemIndex(Combo_SelectMode, ChosenProfileIndex);
        return;
    }
    // What the designer holds is kept before the options are read again,
    // also when the designer's profile itself is chosen anew.
    if (profile != install.templateName)
        KeepDesignerWork();
    // The record icon stops with it; rows go on being written.
    Timer_Record->stop();
    Timer_Datalog->stop();
    SettingFilePath = AppDir + profile + u'/' + QStringLiteral("MonitorSet.ZKR");

    if (profile == install.templateName) {
        // The template layout of the page shown, for the designer to start
        // from; the next page change in layout-edit mode saves it.
        SettingFilePath = AppDir + install.templateFolder + layoutFileName(CurrentPage);
        LoadLayoutForCurrentPage();
        const int edit = Combo_SelectMode->findText(install.layoutEditName, Qt::MatchExactly);
        if (edit >= 0)
            vcl::setItemIndex(Combo_SelectMode, edit);
        return;
    }

    // A refused profile file leaves the window as it was.
    if (LoadMonitorSet(this, SettingFilePath, [this] { clearValuesOfTheBlocks(*this); }) == 1)
        dialogs().showMessage(QStringLiteral("No Found Setting File1"));

    // A row titled "None" (exactly) is not used by the profile.
    const std::array<QLabel *, 4> ntcRows[] = {
        {Label_TemperTitle21, Label_TemperatureNTC1, Label_TemperatureMaxNTC1, Label_MaxTempNTCOccur1},
        {Label_TemperTitle22, Label_TemperatureNTC2, Label_TemperatureMaxNTC2, Label_MaxTempNTCOccur2},
        {Label_TemperTitle23, Label_TemperatureNTC3, Label_TemperatureMaxNTC3, Label_MaxTempNTCOccur3},
        {Label_TemperTitle24, Label_TemperatureNTC4, Label_TemperatureMaxNTC4, Label_MaxTempNTCOccur4},
        {Label_TemperTitle25, Label_TemperatureNTC5, Label_TemperatureMaxNTC5, Label_MaxTempNTCOccur5},
        {Label_TemperTitle26, Label_TemperatureNTC6, Label_TemperatureMaxNTC6, Label_MaxTempNTCOccur6},
        {Label_TemperTitle27, Label_TemperatureNTC7, Label_TemperatureMaxNTC7, Label_MaxTempNTCOccur7},
        {Label_TemperTitle28, Label_TemperatureNTC8, Label_TemperatureMaxNTC8, Label_MaxTempNTCOccur8},
    };
    for (const auto &row : ntcRows) {
        const bool used = vcl::caption(row[0]) != QLatin1String("None");
        for (QLabel *label : row)
            vcl::setVisible(label, used);
    }

    ApplyProfileOptions(*this);

    const bool wasEditing = LayoutEditMode == 1;
    QWidget *const pairs[] = {TabSheet2, TabSheet3, TabSheet4, TabSheet5, TabSheet6, TabSheet7};
    if (profile == install.layoutEditName) {
        LayoutEditMode = 1;
        ScrollPopMenuAutoPopup = true;
        // The number tells the three pairs apart; the codes never show.
        for (int i = 0; i < 6; ++i)
            vcl::setCaption(pairs[i], QStringLiteral("%1 %2").arg(i % 2 == 0 ? QStringLiteral("Config") : QStringLiteral("Ctrl")).arg(i / 2 + 1));
    } else {
        LayoutEditMode = 0;
        ScrollPopMenuAutoPopup = false;
        vcl::setCaption(TabSheet2, QStringLiteral("Config"));
        vcl::setCaption(TabSheet3, QStringLiteral("Ctrl"));
    }
    ShowLayoutTabs();
    vcl::setTabVisible(Tab_AutoID, false);
    vcl::setTabVisible(Tab_Firmware, false);
    vcl::setTabIndex(PageControl, 0);

    if (!wasEditing && LayoutEditMode == 1) {
        // Entering the designer saves nothing of the page another profile showed.
        LayoutEditMode = 0;
        struct Restore {
            quint8 &flag;
            ~Restore() { flag = 1; }
        } restore{LayoutEditMode};
        PageControlChange();
    } else {
        PageControlChange();
    }

    ApplyOption(*this, OptionApplier::AcVoltageCaptions, ShowAcMode);
    ApplyOption(*this, OptionApplier::AcTitle, ShowAcTitle);
    ChosenProfileIndex = vcl::itemIndex(Combo_SelectMode);
    ExeSelectInv(0);
    ModbusLink.SetPendingCode(0);
    AccessCode.clear();
    if (!OpenPort->isEnabled())
        CommLoop();
}

void TForm_Main::ShowLayoutTabs()
{
    if (LayoutEditMode == 1) {
        for (QWidget *sheet : {TabSheet1, TabSheet2, TabSheet3, TabSheet4, TabSheet5, TabSheet6, TabSheet7})
            vcl::setTabVisible(sheet, true);
        return;
    }
    vcl::setTabVisible(TabSheet1, true);
    vcl::setTabVisible(TabSheet2, HideTab != 1);
    vcl::setTabVisible(TabSheet3, HideTab != 1);
    for (QWidget *sheet : {TabSheet4, TabSheet5, TabSheet6, TabSheet7})
        vcl::setTabVisible(sheet, false);
}

void TForm_Main::ShowToolPage(QWidget *page)
{
    KeepDesignerWork();
    // The cycle ends at its next check and leaves the port open.
    KeepPortOpen = 1;
    CloseRequested = 1;
    Timer_Datalog->stop();
    Timer_Record->stop();
    // Recording ends with the cycle; its end must not bring the other tabs
    // back over this page.
    ReportingActive = 0;
    for (QWidget *sheet :
         {TabSheet1, TabSheet2, TabSheet3, TabSheet4, TabSheet5, TabSheet6, TabSheet7, Tab_Firmware, Tab_AutoID})
        if (sheet != page)
            vcl::setTabVisible(sheet, false);
    vcl::setTabVisible(page, true);
    vcl::setTabIndex(PageControl, 0);
    // Choosing a profile again brings the pages back and restarts the cycle.
    vcl::setItemIndex(Combo_SelectMode, -1);
}

void TForm_Main::PageControlChange()
{
    if (vcl::itemIndex(Combo_SelectMode) == -1)
        return;
    if (SaveCurrentPageLayout() != 0) {
        // The arrangement is in no file yet: the page stays, as it is, so
        // that nothing of it is lost to the next page's layout.
        vcl::setTabIndex(PageControl, CurrentPage);
        return;
    }
    CurrentPage = vcl::tabIndex(PageControl);
    // The tab after the layout pages is the firmware or Auto-ID page.
    if (CurrentPage == (LayoutEditMode == 1 ? 7 : 3))
        return;

    int file = CurrentPage;
    if (LayoutEditMode != 1 && CurrentPage >= 1) {
        const InstallSettings &install = InstallSettings::get();
        int slot = install.accessCodeSlot(AccessCode);
        if (slot == 0)
            slot = AskAccessCode();
        if (slot == 0) {
            dialogs().showMessage(QStringLiteral("Password Error"));
            vcl::setTabIndex(PageControl, 0);
            PageControlChange();
            return;
        }
        // Each code has its own Config and Ctrl pair: 1 and 2, 3 and 4, 5 and 6.
        if (CurrentPage == 1 || CurrentPage == 2)
            file = 2 * slot - 2 + CurrentPage;
    }
    SettingFilePath = AppDir + vcl::text(Combo_SelectMode) + u'/' + layoutFileName(file);
    LoadLayoutForCurrentPage();
}

int TForm_Main::CheckAccessCode()
{
    if (LayoutEditMode == 1)
        return 1;
    const InstallSettings &install = InstallSettings::get();
    if (install.isAccessCode(AccessCode))
        return 1;
    if (AskAccessCode() != 0)
        return 1;
    dialogs().showMessage(QStringLiteral("Password Error"));
    return 0;
}

int TForm_Main::AskAccessCode()
{
    AccessCode.clear();
    AccessCode =
        dialogs().maskedInputBox(QStringLiteral("Input Password Please"), QString(), QStringLiteral("Password"));
    return AccessGate.check(InstallSettings::get(), AccessCode);
}

} // namespace pv
