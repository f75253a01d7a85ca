// The device table of an image load on a simulated bus: modes, bootloader
// versions, information, the grid's texts and the preselection.
#include "bootbus.h"

namespace {

using namespace boottest;

// Runs the steps of an image load against six simulated inverters that differ in baud rate,
// bootloader version, refused requests, product ID and silence, and checks the grid, the selection
// and the log. SetUp puts the devices on the bus, makes them known to the tool and loads the
// image. The grid test then runs InitDeviceTable, ReadModes, GetInformation, ShowInformation and
// SelectOutdated in that order on the same tool. A last test checks CheckDevice alone, without a
// bus.
class DeviceTable : public BootBus {
protected:
    void SetUp() override
    {
        pvsim::BootConfig app; // application at 19200, version 3, newer than the image
        app.swMinor = 30;
        addInverter(1, 19200, app);
        pvsim::BootConfig boot; // in its bootloader at 9600, version 2
        boot.version = 2;
        boot.startInBootloader = true;
        addInverter(2, 9600, boot);
        pvsim::BootConfig refusing;
        // The refused requests end up as fillers in the grid: x characters for model and serial
        // number, 0.00 for the software version.
        refusing.refuse = {0x01, 0x02, 0x04};
        addInverter(3, 9600, refusing);
        pvsim::BootConfig noHw;
        // Its hardware version shows as 120.120 (120 is the character code of x), so the hardware
        // test turns the device down.
        noHw.refuse = {0x03};
        addInverter(4, 9600, noHw);
        addInverter(6, 9600, pvsim::BootConfig(), 11111111);
        silent = addInverter(9, 9600, pvsim::BootConfig());
        pvsim::Fault quiet(pvsim::FaultKind::NoReply);
        quiet.device = silent;
        sim.addFault(quiet);
        startBus();
        // The second argument follows the rate a device was added at: 2 for 19200, 1 for 9600.
        know(1, 2);
        for (int id : {2, 3, 4, 6, 9})
            know(id, 1);
        ASSERT_TRUE(loadImage());
    }
    // The simulator's handle of device 9, not its bus ID; faults are aimed by handle.
    int silent = -1;
};

TEST_F(DeviceTable, TheGridShowsWhatEachDeviceTold)
{
    pvsim::DeviceSpec spec = SimDevice(QStringLiteral("inverter-1p.txt"));
    ASSERT_EQ(tool.InitDeviceTable(), 0);
    ASSERT_EQ(tool.ReadModes(), 0);
    EXPECT_EQ(tool.GetInformation(), 1) << "the silent device ends the read";
    ASSERT_EQ(tool.ShowInformation(), 0);
    sink.clear();
    ASSERT_EQ(tool.SelectOutdated(), 0);

    const pv::DeviceGridModel &g = tool.Grid;
    ASSERT_EQ(g.gridRowCount(), 7);
    const QString pid = QString::number(spec.deviceWord);
    const QStringList want[] = {
        {"1", " 1", "Normal", "SPX5000-1P", "S5K1P2308A0017", pid, "V03", "1.00", "1.30"},
        {"2", " 2", "Boot", "SPX5000-1P", "S5K1P2308A0017", pid, "V02", "1.00", "1.00"},
        {"3", " 3", "Normal", "xxxxxxxxxx", "xxxxxxxxxxxxxxxx", pid, "V03", "1.00", "0.00"},
        {"4", " 4", "Normal", "SPX5000-1P", "S5K1P2308A0017", pid, "V03", "120.120", "1.00"},
        {"5", " 6", "Normal", "SPX5000-1P", "S5K1P2308A0017", "11111111", "V03", "1.00", "1.00"},
        {"6", " 9", "Boot", "", "", "", "V02", "", ""},
    };
    const int columns[] = {0, 2, 4, 5, 6, 7, 8, 9, 10};
    for (int row = 1; row <= 6; ++row)
        for (int k = 0; k < 9; ++k)
            EXPECT_EQ(g.cell(row, columns[k]), want[row - 1][k]) << "row " << row << " column " << columns[k];
    EXPECT_EQ(g.headerData(8, Qt::Horizontal).toString(), QStringLiteral("Boot SW"));
    EXPECT_EQ(g.columnWidth(6), 105);

    // Outdated and fitting: 2 (1.00) and 3 (0.00, handed to the Boot
    // procedure); 1 is newer, 4 and 6 do not fit, 9 was not read.
    const int selected[] = {0, 0, 1, 1, 0, 0, 0, 0, 0, 0};
    for (int id : {1, 2, 3, 4, 6, 9})
        EXPECT_EQ(tool.Selected[size_t(id)], selected[id]) << id;
    // SelectOutdated clears this flag although the grid text of device 3 still says Normal.
    EXPECT_EQ(tool.AppRunning[3], 0);
    EXPECT_EQ(sink.texts(), (QStringList{"red:ID4: HW Version No Match", "red:ID6: PID No Match "}));

    // Neither the unread device nor a refused one can be ticked by hand.
    tool.ToggleDevice(6);
    // ToggleDevice takes a grid row, not an ID: row 6 holds device 9.
    EXPECT_EQ(tool.Selected[9], 0);
    tool.ToggleDevice(1);
    EXPECT_EQ(tool.Selected[1], 1);
    tool.ToggleDevice(1);
    EXPECT_EQ(tool.Selected[1], 0);
}

TEST_F(DeviceTable, EveryLoadForgetsWhatTheLastOneRead)
{
    tool.InitDeviceTable();
    tool.ReadModes();
    tool.GetInformation();
    ASSERT_EQ(tool.SerialNumber[1][0], 'S');
    tool.InitDeviceTable();
    EXPECT_EQ(tool.SerialNumber[1][0], 0);
    EXPECT_EQ(tool.ProductId[1], 0);
    EXPECT_EQ(tool.SwVersion[1][0].Minor, 0);
    // 2 is the value the table starts from, not one that was read: device 1 reports version 3. It
    // is also why the silent device shows V02.
    EXPECT_EQ(tool.BootVersion[1], 2);
    EXPECT_EQ(tool.StepOk[1], 1);
}

// Device 1 would report version 3, so a 2 here proves that the spoilt reply was dropped and the
// starting value kept.
TEST_F(DeviceTable, ABadCrcToTheVersionRequestTellsNoVersion)
{
    pvsim::Fault spoil(pvsim::FaultKind::BadCrc);
    spoil.service = 0x16;
    sim.addFault(spoil);
    tool.InitDeviceTable();
    tool.ReadModes();
    EXPECT_EQ(tool.BootVersion[1], 2);
}

// CheckDevice returns 0 for a fit and 1 for a mismatch. The rule is not symmetric: an image
// 59000200 fits device 57000204, but an image 57000204 does not fit device 57000200.
TEST(DeviceCheck, ProductIdFamilies)
{
    pv::upgradeTool tool;
    const struct {
        qint32 image, device;
        int fits;
    } cases[] = {
        {57000203, 57000200, 0}, {57000203, 59000299, 0}, {57000203, 57000300, 1}, {59000200, 57000204, 0},
        {57000204, 57000200, 1}, {55000212, 52000213, 0}, {55000212, 52000212, 1}, {55000010, 53000000, 0},
        {12345678, 12345678, 0}, {12345678, 52000220, 1},
    };
    for (const auto &c : cases) {
        pv::HexInfo info;
        // The image carries its product ID as hex text of eight digits, so 57000203 becomes
        // 0x0365c10b.
        info.ProductId = QStringLiteral("0x") + QString::number(c.image, 16).rightJustified(8, u'0');
        tool.ProductId[5] = c.device;
        EXPECT_EQ(tool.CheckDevice(info, 5), c.fits) << c.image << " " << c.device;
    }
    // The hardware test holds even when the product ID is bypassed.
    pv::HexInfo info;
    info.HwVersionMinor = 1;
    tool.BypassPid = 1;
    EXPECT_EQ(tool.CheckDevice(info, 5), 1);
}

} // namespace
