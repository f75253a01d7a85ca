// The settings export and import against a Modbus slave that nobody here
// wrote (pymodbus on a socat pseudo-terminal pair, 9600 baud): the rows of
// each kind read from the slave's own store, and the file loaded back after
// the store changed puts every plain register back as it was.

#include "peers/app/peerconsole.h"
#include "support/pythoncsv.h"

#include "forms/vcl.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

using namespace pv;

namespace {

using ServiceFilesPeer = peertest::OnPymodbusSlave;

TEST_F(ServiceFilesPeer, SettingsExportAndImportThroughPymodbus)
{
    ASSERT_TRUE(peer.set("hr", 200, {0xFFFF, 2500, 40}));
    ASSERT_TRUE(peer.set("ir", 300, {0x0105, 3725, 0, 12345, 0}));
    w.EnergyScale = 10;
    w.FoundList.count = 1;
    w.FoundList.ids[0] = 1;
    w.FoundList.bauds[0] = 1;
    w.ModbusLink.InvExist[1] = 1;
    const ProgramFolder &home = console.folder;
    w.AppDir = home.root();
    home.write("model.csv", "Name,Address,Value,Scale\r\nNeg,200,,1\r\nWhole,201\r\nTenth,202,,0.1\r\n"
                            "VE_fw,300\r\nTIM_run,301\r\nENE_total,303\r\n");
    console.dialogs.answerPath(home.path("model.csv"));
    w.ModbusLink.SetPendingCode(420);
    TForm_Main::ExecuteCommand(&w);
    const QStringList files = QDir(home.path("ConfigLog")).entryList({"Config_*.csv"}, QDir::Files);
    ASSERT_EQ(files.size(), 1);
    const QString file = home.path("ConfigLog/" + files[0]);
    QString problem;
    // The slave has no serial number registers of ours: all zero, none kept.
    EXPECT_EQ(readCsvWithPython(file, &problem),
              QList<QStringList>({{"ID", "SN", "Name", "Address", "Value"},
                                  {"1", "", "Neg", "200", "-1"},
                                  {"1", "", "Whole", "201", "2500"},
                                  {"1", "", "Tenth", "202", "4.00"},
                                  {"1", "", "VE_fw", "300", "'1.05"},
                                  {"1", "", "TIM_run", "301", "1:2:5"},
                                  {"1", "", "ENE_total", "303", "123.450 KWh"}}))
        << qPrintable(problem);

    ASSERT_TRUE(peer.set("hr", 200, {0, 0, 41}));
    console.dialogs.answerPath(file);
    w.ModbusLink.SetPendingCode(421);
    TForm_Main::ExecuteCommand(&w);
    EXPECT_EQ(peer.hr(200), 0xFFFF);
    EXPECT_EQ(peer.hr(201), 2500);
    EXPECT_EQ(peer.hr(202), 41) << "a shown value with decimals is not written";
    // The export's end, and the import's: what it wrote and what not.
    EXPECT_EQ(console.dialogs.texts().filter(QRegularExpression("^(Done|.*written.*)$")),
              QStringList({"Done", QFileInfo(file).fileName() + ": 2 written, 4 not written"}));
}

} // namespace
