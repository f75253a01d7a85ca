// The calibration and identity writes against a Modbus slave that nobody
// here wrote: a pymodbus RTU slave on a socat pseudo-terminal pair, its store
// preset with the raw ADC word and the serial marker an inverter would hold.
// What the console's frames leave in that store is what the inverter keeps.

#include "peers/app/peerconsole.h"
#include "support/useractions.h"

#include "platform/installsettings.h"

#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>

#include <gtest/gtest.h>

#include <vector>

using namespace pv;

namespace {

class CalibrationPeer : public peertest::OnPymodbusSlave {
protected:
    // What the handler queued, run by the executor as at the end of a pass.
    void runQueued(quint32 code)
    {
        ASSERT_EQ(w.ModbusLink.PendingCode(), code);
        ASSERT_EQ(TForm_Main::ExecuteCommand(&w), 0);
        EXPECT_EQ(w.ModbusLink.PendingCode(), 0u);
    }
    std::vector<int> holding(int reg, int count) { return peer.dump("hr", reg - 1, count); }
};

} // namespace

// "Input3" with a meter reading of 250.0 V on a raw word of 3000: the slave
// is left holding the channel in both selects, the raw word and its gain.
TEST_F(CalibrationPeer, DcVoltageLowPointLeavesTheRawWordAndItsGain)
{
    ASSERT_TRUE(peer.set("ir", 1068, {3000}));
    usertest::Choose(w.Combo_GainSelectInput, 2);
    runQueued(1000);
    usertest::TypeEnter(w.Edit_GainCaliVdcLow, QStringLiteral("250"));
    runQueued(1001);
    EXPECT_EQ(peer.hr(33536), 50);
    EXPECT_EQ(peer.hr(800), 50);
    EXPECT_EQ(holding(33538, 2), std::vector<int>({3000, 3413}));
    EXPECT_EQ(w.ModbusLink.CalibInput[2].AdcLowV, 3000);
    EXPECT_EQ(w.ModbusLink.CalibInput[2].MeterLowV, 2500);
    EXPECT_TRUE(console.dialogs.texts().isEmpty()) << qPrintable(console.dialogs.texts().join(u'|'));
}

// The marker 0xA5 read back from the slave puts the first character in the
// high byte of 24832; the rest follow low byte first, then the save word.
TEST_F(CalibrationPeer, MarkedSerialNumberLeavesThePackedWords)
{
    ASSERT_TRUE(peer.set("hr", 24832, {0x00A5}));
    w.Radio_CS_SN3P->setChecked(true);
    usertest::TypeEnter(w.Edit_CS_WriteSN, QStringLiteral("AB1234567890C"));
    runQueued(24832);
    EXPECT_EQ(holding(24832, 7), std::vector<int>({0x41A5, 0x3142, 0x3332, 0x3534, 0x3736, 0x3938, 0x4330}));
    EXPECT_EQ(peer.hr(24665), InstallSettings::get().saveGuardWord);
    EXPECT_EQ(w.ModbusLink.CrcErrCount, 0);
    EXPECT_EQ(w.ModbusLink.NoRxCount, 0);
    EXPECT_TRUE(console.dialogs.texts().isEmpty()) << qPrintable(console.dialogs.texts().join(u'|'));
}
