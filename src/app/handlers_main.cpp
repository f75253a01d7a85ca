// The setting handlers of the main page (status, string current, DC
// injection, ground current, insulation, repowering) and of the top bar.

#include "app/mainwindow.h"
#include "app/settings.h"
#include "common/valuehelpers.h"
#include "forms/widgets.h"

#include <QPainter>

namespace pv::settings {

namespace {

using K = ControlKind;

constexpr quint32 kRemoteCoil = 24576;
constexpr quint16 kRemoteCoilOn = 0xFF00;
constexpr quint32 kMaxPowerRegister = 33595;

// Checked before the press: constant-voltage mode off (HR 825 := 0xFFFF);
// unchecked: code 10 switches it on.
Outcome constVoltPress(const SettingRow &, const UserInput &in, const FormState &)
{
    Outcome o;
    o.queue = true;
    if (in.checked) {
        o.cmd.reg = 825;
        o.cmd.value = 0xFFFF;
        o.cmd.code = 6;
    } else {
        o.cmd.code = 10;
    }
    return o;
}

// The coil goes to the opposite of what the status reader last read.
Outcome remoteClick(const SettingRow &, const UserInput &, const FormState &form)
{
    Outcome o;
    o.queue = true;
    o.cmd.reg = kRemoteCoil;
    o.cmd.value = form.remoteOn == 1 ? 0 : kRemoteCoilOn;
    o.cmd.code = 5;
    return o;
}

// The new state shows at once; RemoteOn follows when the coil is read again.
void remotePicture(TForm_Main &w, const SettingRow &, const Outcome &done)
{
    w.ShowRemoteSwitch(done.cmd.value != 0);
}

// Maximum power in W: "Single" sends it in the inverter's power unit (code
// 6); "Broadcast" leaves the scaling per inverter to code 595, so the watts
// go whole in CmdValue32 and need only fit the words of the largest unit
// (each inverter's own check follows there).
Outcome maxPowerEnter(const SettingRow &, const UserInput &in, const FormState &form)
{
    Outcome o;
    const auto watts = ParseWhole(in.text, &o.message);
    if (!watts)
        return o;
    Pending cmd{.reg = kMaxPowerRegister};
    if (form.sendSingle) {
        cmd.value = PowerWord(*watts, form.powerScale, &o.message);
        if (!cmd.value)
            return o;
        cmd.code = 6;
    } else {
        if (!FitWord(*watts / kLargestPowerScale, WordKind::Unsigned, double(*watts), 1.0 / kLargestPowerScale,
                     &o.message))
            return o;
        cmd.value32 = quint32(*watts);
        cmd.code = 595;
    }
    o.queue = true;
    o.cmd = cmd;
    return o;
}

const SettingRow kMainRows[] = {
    // Status block.
    CustomRow("Check_ConstVolt", K::Check, Event::Press, &constVoltPress),
    EnterFloat("Edit_ConstVolt", 10, 829),
    {.control = "Image_InvRemote", .kind = K::Image, .event = Event::Click, .rule = Rule::Custom,
     .compute = &remoteClick, .after = &remotePicture},
    PressCoil("Radio_RemoteOFF", kRemoteCoil, false),
    PressCoil("Radio_RemoteON", kRemoteCoil, true),
    {.control = "Edit_MaxPower", .kind = K::Edit, .event = Event::Enter, .rule = Rule::Custom,
     .guard = Guard::AccessCode, .compute = &maxPowerEnter},
    ClickCode("Btn_Unlock", K::Button, 166),

    // String current block.
    ClickCode("Btn_StrCurrentEnableDC12", K::Button, 1931),

    // DC injection block.
    PressCoil("Radio_DcInjON", 24640, true),
    PressCoil("Radio_DcInjOFF", 24640, false),
    EnterFloat("Edit_DcInjAmp", 100, 33576),
    EnterFloat("Edit_DcInjTime", 10, 33577),

    // Ground current block.
    PressCoil("Radio_GroundCurrON", 24642, true),
    PressCoil("Radio_GroundCurrOFF", 24642, false),
    EnterFloat("Edit_GroundCurrAmp", 10, 33593),
    EnterFloat("Edit_GroundCurrTime", 10, 33594),

    // Insulation block.
    PressCoil("Radio_InsulatON", 24641, true),
    PressCoil("Radio_InsulatOFF", 24641, false),
    EnterInt("Edit_RLimit", 33584),

    // Repowering block.
    EnterFloat("Edit_MaxIacPhase", 100, 48165),
    EnterInt("Edit_MaxApparentPower", 48166, Rule::DivPowerScale),

    // Power-meter block: its histories into files.
    ClickCode("Btn_PM_Quarter", K::Button, 4608),
    ClickCode("Btn_PM_Day", K::Button, 4097),
    ClickCode("Btn_PM_Month", K::Button, 5121),

    // Top bar.
    ClickCode("Image_KorvoSun", K::Image, 800, "Label_InvProtocol"),
    ClickCode("Image_SunKorvo", K::Image, 801, "Label_InvProtocol"),
    {.control = "Image_OpenGridSet", .kind = K::Image, .event = Event::Click, .code = 421, .label = kNoLabel,
     .guard = Guard::AccessCode},
    {.control = "Image_SaveGridSet", .kind = K::Image, .event = Event::Click, .code = 420, .label = kNoLabel,
     .guard = Guard::AccessCode},
    ClickCode("Image_QuarterLog", K::Image, 808),
};

} // namespace

std::span<const SettingRow> MainPageRows()
{
    return kMainRows;
}

} // namespace pv::settings

namespace pv {

void TForm_Main::ShowRemoteSwitch(bool on)
{
    DrawPvSwitchImage(Image_InvRemote, on);
}

} // namespace pv
