// Page layout files: which blocks stand on a page and where. Reading a file
// gives every block of the section table its height and position; showing
// the page then moves exactly the blocks at their full height onto it. The
// files are written only in layout-edit mode, into the layout-edit profile.

#include "app/mainwindow.h"

#include "app/executorblocks.h"
#include "forms/layouthelpers.h"
#include "designer/blockregistry.h"
#include "designer/profilefile.h"
#include "forms/vcl.h"
#include "forms/widgets.h"
#include "platform/cappedfile.h"
#include "platform/dialogs.h"
#include "platform/inifile.h"
#include "platform/installsettings.h"

#include <QComboBox>

namespace pv {

namespace {

const QString kHeight = QStringLiteral("Height");
const QString kTop = QStringLiteral("Top");
const QString kLeft = QStringLiteral("Left");

bool holdsValue(const IniFile &ini, const QString &section, const QString &key, int value)
{
    return ini.valueExists(section, key) && ini.readString(section, key) == QString::number(value);
}

// True when the section already says what a save would write, so the file
// needs no change for it.
bool sectionHolds(const IniFile &ini, const QString &section, qint32 code, const QWidget *panel)
{
    if (!holdsValue(ini, section, kHeight, code))
        return false;
    return code == CollapsedBlockHeight
           || (holdsValue(ini, section, kTop, vcl::top(panel)) && holdsValue(ini, section, kLeft, vcl::left(panel)));
}

bool isFreqProtect(const LayoutBlock &block)
{
    return block.panel == &ui::TForm_Main::Group_FreqProtection;
}

} // namespace

VclScrollBox *TForm_Main::PageScrollBox(int index) const
{
    VclScrollBox *const pages[] = {Scroll_Page1, Scroll_Page2, Scroll_Page3, Scroll_Page4,
                                   Scroll_Page5, Scroll_Page6, Scroll_Page7};
    return index >= 0 && index < 7 ? pages[index] : nullptr;
}

int TForm_Main::LoadLayout(const QString &path)
{
    const IniFile ini(path, filecap::kProfileFile);
    if (!ini.exists())
        return 1;
    if (const QString refused = ini.refusal(); !refused.isEmpty()) {
        ReportCommandLine(this, refused);
        return 2;
    }
    for (const LayoutBlock &block : LayoutSections) {
        if (isFreqProtect(block))
            SetFreqProtectTag(*this);
        LoadControlLayout(QLatin1String(block.section), this->*block.panel, ini, block.earlierFullHeight);
    }
    return 0;
}

int TForm_Main::SaveLayout(const QString &path, const VclScrollBox *page)
{
    if (!IniFile(path).exists()) {
        dialogs().showMessage(QStringLiteral("No found Setting File"));
        return 1;
    }
    ProfileFileEdit edit(path);
    bool ok = true;
    for (const LayoutBlock &block : LayoutSections) {
        if (isFreqProtect(block))
            SetFreqProtectTag(*this);
        const QString section = QLatin1String(block.section);
        const VclPanel *panel = this->*block.panel;
        if (sectionHolds(edit.current(), section, LayoutEncodeHeight(section, panel, page), panel))
            continue;
        if (SaveControlLayout(section, panel, page, edit.file()) != 0) {
            ok = false;
            break;
        }
    }
    if (!ok || !edit.commit()) {
        ReportSaveFailure(this, path, edit.reason());
        return 1;
    }
    return 0;
}

void TForm_Main::LoadLayoutForCurrentPage()
{
    VclScrollBox *box = PageScrollBox(vcl::tabIndex(PageControl));
    if (const int read = LoadLayout(SettingFilePath); read != 0) {
        if (read == 1)
            dialogs().showMessage(QStringLiteral("No Found Setting File2"));
        return;
    }
    const std::vector<VclPanel *> blocks = AllBlocks(*this);
    for (VclPanel *block : blocks)
        vcl::setVisible(block, false);
    // Only the seven layout pages take blocks.
    if (!box)
        return;
    for (VclPanel *block : blocks) {
        if (vcl::height(block) != vcl::tag(block))
            continue;
        if (block->parentWidget() != box->surface())
            block->setParent(box->surface()); // keeps its left and top
        vcl::setVisible(block, true);
    }
    // A block that no file places comes along at its last place; it never
    // draws across a block this page's file placed there.
    for (const UnlistedBlock &follower : BlocksWithoutSection) {
        VclPanel *block = this->*follower.panel;
        if (!vcl::visible(block))
            continue;
        for (const LayoutBlock &placed : LayoutSections) {
            const VclPanel *other = this->*placed.panel;
            if (vcl::visible(other) && other->geometry().intersects(block->geometry())) {
                vcl::setVisible(block, false);
                break;
            }
        }
    }
}

int TForm_Main::SaveCurrentPageLayout()
{
    if (vcl::itemIndex(Combo_SelectMode) == -1 || CurrentPage == -1)
        return 0;
    ResetScrollPages();
    if (LayoutEditMode != 1)
        return 0;
    // Always into the layout-edit profile's folder: the mode is on only
    // while that profile is chosen.
    SettingFilePath = AppDir + InstallSettings::get().layoutEditName + u'/'
                      + QStringLiteral("MonitorSet%1.ZKR").arg(CurrentPage);
    const VclScrollBox *box = PageScrollBox(CurrentPage);
    if (!box)
        return 0;
    const bool exists = IniFile(SettingFilePath).exists();
    return SaveLayout(SettingFilePath, box) != 0 && exists ? 1 : 0;
}

void TForm_Main::KeepDesignerWork()
{
    if (LayoutEditMode != 1 || vcl::itemIndex(Combo_SelectMode) == -1)
        return;
    SaveCurrentPageLayout();
    SaveDesignerOptions();
}

} // namespace pv
