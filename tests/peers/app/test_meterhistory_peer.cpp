// The power meter's day and month history files read from a Modbus slave
// that nobody here wrote: a pymodbus RTU slave at the meter's ID 252 on a
// socat pseudo-terminal pair, its input registers preset as the histories.
// The files hold the store's words, the month entries low word first.

#include "peers/app/peerconsole.h"
#include "peers/link/pymodbuspeer.h"

#include "forms/vcl.h"
#include "platform/appdir.h"

#include <QComboBox>
#include <QFile>

#include <gtest/gtest.h>

#include <vector>

using namespace pv;

namespace {

class MeterHistoryPeer : public peertest::OnPymodbusSlave {
protected:
    MeterHistoryPeer() { slaveUnit = QStringLiteral("252"); }
    void SetUp() override
    {
        OnPymodbusSlave::SetUp();
        w.Combo_SelectMode->addItem("Service");
        vcl::setItemIndex(w.Combo_SelectMode, 0);
    }
    QStringList fileLines(const QString &name) const
    {
        QFile f(AppDir() + "DataLog/" + name);
        if (!f.open(QIODevice::ReadOnly))
            return {"<none>"};
        return QString::fromUtf8(f.readAll()).split("\r\n");
    }
};

TEST_F(MeterHistoryPeer, DayAndMonthFilesHoldTheSlavesWords)
{
    std::vector<int> days, months;
    for (int k = 0; k < 120; ++k) {
        days.push_back(50 + 3 * k);
        months.push_back(k % 2 ? k / 2 : 40000 + k); // entry k/2: low word first
    }
    ASSERT_TRUE(peer.set("ir", 4097, days));
    ASSERT_TRUE(peer.set("ir", 5121, months));
    const QDate today = pv::clock().localNow().toUTC().date();
    const QString mmdd = today.toString("_MMdd");

    w.ModbusLink.SetPendingCode(4097);
    ASSERT_EQ(TForm_Main::ExecuteCommand(&w), 0);
    w.ModbusLink.SetPendingCode(5121);
    ASSERT_EQ(TForm_Main::ExecuteCommand(&w), 0);

    const QStringList day = fileLines("PowerMeter_Day_PacIn" + mmdd + ".csv");
    ASSERT_EQ(day.size(), 122); // 120 lines, the empty one, and the end
    for (int k : {0, 1, 119})
        EXPECT_EQ(day[k], QString::asprintf("%d/%d/%d,%d", today.addDays(-k).year(), today.addDays(-k).month(),
                                            today.addDays(-k).day(), 50 + 3 * k));
    const QStringList month = fileLines("PowerMeter_Month_PacIn" + mmdd + ".csv");
    ASSERT_EQ(month.size(), 62);
    for (int k : {0, 1, 59}) {
        const QDate m = QDate(today.year(), today.month(), 1).addMonths(-k);
        EXPECT_EQ(month[k], QString::asprintf("%d/%d,%u", m.year(), m.month(), quint32(k) << 16 | quint32(40000 + 2 * k)));
    }
    // The slave's PacOut blocks hold zeros.
    EXPECT_EQ(fileLines("PowerMeter_Day_PacOut" + mmdd + ".csv").value(5).section(',', 1), "0");
    EXPECT_TRUE(console.dialogs.texts().isEmpty()) << qPrintable(console.dialogs.texts().join('|'));
    EXPECT_EQ(w.ModbusLink.SlaveId, 1);
}

} // namespace
