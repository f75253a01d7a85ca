// Identity and versions: who the connected inverter is, and the factors
// every later reader of the pass scales by.

#include "readers/readers.h"

#include "app/mainwindow.h"
#include "designer/optionappliers.h"
#include "common/valuehelpers.h"
#include "forms/vcl.h"
#include "forms/widgets.h"

#include <QGroupBox>
#include <QLabel>

namespace pv::readers {
namespace {

using F = ui::TForm_Main;

// Words 12..18 of the identity block hold the serial characters.
constexpr int kSerialFirstWord = 12;
constexpr int kIdentitySerialWords = 7;

void showProtocol(Pass &p, const Reply &r)
{
    TForm_Main &w = p.w;
    const quint16 protocol = r.word(0);
    bool own = false;
    if (protocol == 0) {
        vcl::setCaption(w.Label_InvProtocol, QStringLiteral("Korvo"));
        vcl::setCaption(w.Label_ThisSunSpec, QString());
        own = true;
    } else if (protocol == 5) {
        vcl::setCaption(w.Label_InvProtocol, QStringLiteral("SunSpec"));
        vcl::setCaption(w.Label_ThisSunSpec, QStringLiteral("SunSpec"));
    } else {
        vcl::setCaption(w.Label_InvProtocol, QStringLiteral("???"));
    }
    vcl::setVisible(w.Image_KorvoSun, own);
    vcl::setVisible(w.Image_SunKorvo, !own);
    vcl::setFontColor(w.Label_InvProtocol, vcl::clGreen);
}

void showIdentity(Pass &p, const Reply &r)
{
    TForm_Main &w = p.w;
    const bool dates = w.VersionShowDateCode != 0;
    for (QLabel *l : {w.Label_DSP_Date, w.Label_RED_Date, w.Label_COMM_Date, w.Label_ARC_Date, w.Label1022,
                      w.Label1023, w.Label1024, w.Label1426})
        vcl::setVisible(l, dates);

    ApplyPowerMeterMode(w, w.PowerMeterMode);

    const bool arc = r.highByte(6) != 255;
    vcl::setCaption(w.Label_ARC_Rev, arc ? RevisionText(r.word(6)) : QStringLiteral("."));
    vcl::setCaption(w.Label_ARC_Date, arc ? DateText(r.word(7)) : QString());
    vcl::setVisible(w.Label482, arc);
    const bool scm = r.highByte(8) != 255;
    vcl::setCaption(w.Label_SCM_Rev, scm ? RevisionText(r.word(8)) : QStringLiteral("."));
    vcl::setVisible(w.Label486, scm);

    p.flag = true; // a serial source answered
    const QString serial = SerialCharsIn(r.tail(2 * kSerialFirstWord), 2 * kIdentitySerialWords);
    p.text += serial;
    p.count += int(serial.size());

    w.StringNumTotal = r.word(23);
    w.PhaseCount = r.word(24);
    // The profile's own factors while it works with them, else the model's
    // scale word, where the count just stored decides the energy default.
    const bool profile = w.ScaleFactorWork != 0;
    const ScaleFactors s = profile ? ScaleFactors{.idcScale = w.ScaleFactorIdc,
                                                  .powerScale = w.ScaleFactorPower,
                                                  .energyScale = w.ScaleFactorEnergy,
                                                  .iacScale = w.ScaleFactorIac,
                                                  .voltageScale = w.ScaleFactorVoltage}
                                   : DecodeScaleFactors(r.word(32), w.PhaseCount);
    w.PowerScale = s.powerScale;
    w.IdcScale = s.idcScale;
    w.IacScale = s.iacScale;
    w.VoltageScale = s.voltageScale;
    w.EnergyScale = s.energyScale;
    w.EnergyLogScale = profile ? w.ScaleFactorEnergyLog : s.energyScale;
}

// The second source keeps its first low byte only when it is a serial
// character; everything after it is taken as it stands.
void serialFromSecondSource(Pass &p, const Reply &r)
{
    p.flag = true;
    p.text = SerialFromSecondSource(r);
}

void serialForType1107(Pass &p, const Reply &r)
{
    p.flag = true;
    p.text = QChar(r.highByte(0));
    for (int k = 1; k <= 6; ++k) {
        p.text += QChar(r.lowByte(k));
        p.text += QChar(r.highByte(k));
    }
}

constexpr int kIdentityModelBytes = 13;

void showIdentityModelName(Pass &p, const Reply &r)
{
    const QString name = UpToZero(ByteText(r, kIdentityModelBytes));
    vcl::setCaption(p.w.Label_ModelName, name);
    vcl::setCaption(p.w.Label_ModelName2, name);
}

void takeModelType(Pass &p, const Reply &r)
{
    p.word = r.word(0);
    const int high = p.word & 0xFF00;
    p.w.PowerSigned = (high == 0x2000 || high == 0x2100 || high == 0x3000 || high == 0x3100) ? 1 : 0;
}

// Only what an accepted reply held: when every serial source failed, the
// labels keep the number they show.
void showKorvoSerial(Pass &p)
{
    if (!p.flag)
        return;
    const QString text = UpToZero(p.text);
    vcl::setCaption(p.w.Label_KorvoSN, text);
    vcl::setFontColor(p.w.Label_KorvoSN, vcl::clBlue);
    vcl::setCaption(p.w.Label_KorvoSN1, text);
}

constexpr QLatin1String kWifiVersionCaption("Wi-Fi FW Version");

// The Sub-1G and Wi-Fi modules share the revision and date labels; the
// caption says whose they are.
bool labelsShowWifiModule(const TForm_Main &w)
{
    return vcl::caption(w.Label783) == kWifiVersionCaption;
}

// Under the Wi-Fi caption the Sub-1G revision would stand beside the Wi-Fi
// module's date until the module's read of this pass replaced it, and for
// good when that read never came (a lost reply ends the pass).
void showSub1G(Pass &p, const Reply &r)
{
    vcl::setVisible(p.w.Label783, true);
    if (labelsShowWifiModule(p.w))
        return;
    vcl::setVisible(p.w.Label_Sub1G_Rev, true);
    vcl::setCaption(p.w.Label_Sub1G_Rev, RevisionText(r.word(0)));
    PaintBlue(p.w, {&F::Label_Sub1G_Rev});
}

void showWifiModule(Pass &p, const Reply &r)
{
    TForm_Main &w = p.w;
    if (r.word(0) == 0) {
        vcl::setVisible(w.Label_Sub1G_Rev, false);
        vcl::setVisible(w.Label_Sub1G_Date, false);
        return;
    }
    vcl::setVisible(w.Label783, true);
    vcl::setCaption(w.Label783, kWifiVersionCaption);
    vcl::setVisible(w.Label_Sub1G_Rev, true);
    vcl::setCaption(w.Label_Sub1G_Rev, RevisionText(r.word(0)));
    vcl::setVisible(w.Label_Sub1G_Date, true);
    vcl::setCaption(w.Label_Sub1G_Date, DateText(r.word(1)));
    PaintBlue(w, {&F::Label_Sub1G_Rev, &F::Label_Sub1G_Date});
}

// Under the Wi-Fi caption the labels would go on showing the last pass's
// values as if read now: "??" in red, as values that could not be read
// show, under the caption that says whose they are.
void wifiModuleUnread(Pass &p)
{
    TForm_Main &w = p.w;
    if (!labelsShowWifiModule(w))
        return;
    vcl::setCaption(w.Label783, kWifiVersionCaption);
    for (QLabel *l : {w.Label_Sub1G_Rev, w.Label_Sub1G_Date}) {
        vcl::setCaption(l, QStringLiteral("??"));
        vcl::setFontColor(l, vcl::clRed);
    }
}

void showScalePanels(Pass &p)
{
    TForm_Main &w = p.w;
    w.setStatusPanel(6, QStringLiteral("Idc:%1 ; P:%2 ; E:%3 ; Iac:%4 ; V:%5 ; EL:%6")
                            .arg(w.IdcScale)
                            .arg(w.PowerScale)
                            .arg(w.EnergyScale)
                            .arg(w.IacScale)
                            .arg(w.VoltageScale)
                            .arg(w.EnergyLogScale));
    w.setStatusPanel(7, QStringLiteral("Type:0x") + QStringLiteral("%1").arg(p.word, 4, 16, QLatin1Char('0')).toUpper());
}

ReaderDesc makeVersionReader()
{
    ReaderDesc d = DescribeReader("ReadVersion", &F::Group_Version, QStringLiteral("Version..."));
    d.steps = {
        ReadHR(802, 1).then(showProtocol),
        Run([](Pass &p) { p.count = 0; }),
        ReadIR(40963, 33)
            .paint({RevisionField(0, &F::Label_Display_Rev), DateField(1, &F::Label_COMM_Date),
                    RevisionField(2, &F::Label_DSP_Rev), DateField(3, &F::Label_DSP_Date),
                    RevisionField(4, &F::Label_Redundant_Rev), DateField(5, &F::Label_RED_Date)})
            .then(showIdentity),
        ReadHR(24832, 7).onlyIf([](const Pass &p) { return p.count < 13; }).then(serialFromSecondSource),
        ReadHR(44032, 8).then(showIdentityModelName),
        Run([](Pass &p) {
            p.w.PowerSigned = 0;
            p.word = 0;
        }),
        ReadHR(25338, 1).then(takeModelType),
        ReadHR(24832, 7).onlyIf([](const Pass &p) { return p.word == 0x1107; }).then(serialForType1107),
        Run(showKorvoSerial),
        ReadHR(60673, 1).then(showSub1G),
        ReadHR(60434, 2).then(showWifiModule).otherwise(wifiModuleUnread),
        Run(showScalePanels),
    };
    d.painted = {
        {{&F::Label_ARC_Rev, &F::Label_SCM_Rev, &F::Label_Sub1G_Rev}, [] { return TextsAtWordEnds(RevisionText); }},
        {{&F::Label_ARC_Date, &F::Label_Sub1G_Date}, [] { return TextsAtWordEnds(DateText); }},
        {{&F::Label_InvProtocol}, [] { return QStringList{"Korvo", "SunSpec", "???"}; }},
        {{&F::Label783}, [] { return QStringList{kWifiVersionCaption}; }},
        // Whichever source gave it, the serial number is at most one source's bytes.
        {{&F::Label_KorvoSN, &F::Label_KorvoSN1}, [] { return CharacterRuns(2 * kIdentitySerialWords); }},
        {{&F::Label_ModelName, &F::Label_ModelName2}, [] { return CharacterRuns(kIdentityModelBytes); }},
    };
    return d;
}

} // namespace

PV_READER(Version, makeVersionReader)

} // namespace pv::readers
