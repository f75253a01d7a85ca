// The communication-loss protection settings: the set points, the mode
// (kept in CommProtectMode for the auto-unlock box's handler) mirrored into
// the block's radios, check box and combo boxes, and the disconnection time.
// Showing a state runs none of the commands the same controls queue.

#include "readers/reader_servicepages.h"

#include "app/mainwindow.h"
#include "forms/vcl.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QRadioButton>

namespace pv::readers {
namespace {

using F = ui::TForm_Main;

// Tenths of a signed word, the fraction cut.
QString setCosPhiText(quint16 word)
{
    return QStringLiteral("%1%").arg(qint16(word) / 10);
}

// The P and Q set points of the first reply; pass.flag says whether it was
// valid.
void keepSetPoints(Pass &p, const Reply &r)
{
    p.flag = true;
    p.word = r.word(0);
    p.count = r.word(1);
    vcl::setCaption(p.w.Label_COMMProtect_SetCosPhi, setCosPhiText(r.word(2)));
    vcl::setFontColor(p.w.Label_COMMProtect_SetCosPhi, vcl::clBlue);
}

void chooseQuantity(TForm_Main &w, bool q)
{
    vcl::setChecked(q ? w.Radio_CommProtectMode_Q : w.Radio_CommProtectMode_P, true);
    w.Combo_COMMProtect_SetQ->setEnabled(q);
    w.Combo_COMMProtect_SetP->setEnabled(!q);
}

void showMode(Pass &p, const Reply &r)
{
    TForm_Main &w = p.w;
    const int m = r.word(0);
    w.CommProtectMode = m;
    switch (m) {
    case 1:
        vcl::setChecked(w.Radio_CommProtectMode_OFF, true);
        break;
    case 0:
        vcl::setChecked(w.Radio_CommProtectMode_Setpoint, true);
        break;
    case 2:
    case 3: {
        // Without valid set points no radio follows them.
        if (p.flag) {
            const bool fullP = p.word == 100, zeroQ = p.count == 0;
            if (fullP && zeroQ)
                vcl::setChecked(w.CommProtectSubMode == 2 ? w.Radio_CommProtectMode_Q : w.Radio_CommProtectMode_P,
                                true);
            else if (fullP)
                chooseQuantity(w, true);
            else if (zeroQ)
                chooseQuantity(w, false);
        }
        vcl::setChecked(w.Check_CommProtect_AutoUnlock, m == 2);
        break;
    }
    case 4:
    case 5:
        vcl::setChecked(w.Radio_CommProtectMode_CosPhi, true);
        vcl::setChecked(w.Check_CommProtect_AutoUnlock, m == 4);
        break;
    default:
        break;
    }
}

ReaderDesc makeVde4110RescueSettings()
{
    ReaderDesc d = DescribeReader("ReadVde4110RescueSettings", &F::Group_VDE4110Rescue, QStringLiteral("Resc..."));
    d.steps = {
        ReadHR(25422, 3)
            .paint({SignedField(0, &F::Label_COMMProtect_SetP, "%").paintBlue(),
                    SignedField(1, &F::Label_COMMProtect_SetQ, "%").paintBlue()})
            .then(keepSetPoints),
        ReadHR(25412, 1).then(showMode),
        ReadHR(25412, 2)
            .paint({IntField(1, &F::Label_CommProDisTime1, " Sec").paintBlue()})
            .endOnBadReply(),
    };
    d.painted = {{{&F::Label_COMMProtect_SetCosPhi}, [] { return TextsAtWordEnds(setCosPhiText); }}};
    return d;
}

} // namespace

PV_READER(Vde4110RescueSettings, makeVde4110RescueSettings)

} // namespace pv::readers
