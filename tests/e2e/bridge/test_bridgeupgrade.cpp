// The upgrade over the Bluetooth bridge as a service engineer runs it: the
// console starts the real bridge program that lies beside it (this test's
// executable has it beside itself, as an installed console does), the
// bridge relays to the simulator's Wi-Fi endpoint, and the start button
// programs the device behind it.
#include "e2e/app/upgradepage.h"

namespace {

using namespace upgradepage;

class BridgeUpgrade : public UpgradePage {
protected:
    // The bridge program paces on its own real clock: this run keeps real
    // time, with waits above 100 ms cut short.
    linktest::QuickClock quick{100};
    ScopedClock quickScope{quick};
    ProcessShell programs;
    ScopedShell shellScope{programs};

    // When the Wi-Fi endpoint received each program frame (0x20).
    std::vector<qint64> blockTimesUs(int from) const
    {
        std::vector<qint64> out;
        for (const pvsim::JournalEntry &e : sim.journalSince(from))
            if (e.kind == pvsim::JournalEntry::Received && e.endpoint == pvsim::Endpoint::Wifi &&
                e.bytes.size() > 5 && quint8(e.bytes.at(2)) == 0xFF && quint8(e.bytes.at(5)) == 0x20)
                out.push_back(e.timeUs);
        return out;
    }
};

TEST_F(BridgeUpgrade, TheStartButtonProgramsTheDeviceThroughTheBridgeAndCannotSeeTheProcessEnd)
{
    const int device = addInverter(1, 9600, UpgradePage::boot(3), 52000203);
    startBridgeConsole(device);
    // The icon once the bridge has its relay up.
    openUpgradePage(8, 1, [&](int) { return programs.output().contains("Relay connected"); });
    ASSERT_FALSE(programs.started.empty()) << "the console started no bridge";
    EXPECT_TRUE(programs.started.front()->program().endsWith(QStringLiteral("/QRW_BLE.exe")));
    const QString image = makeImage(QStringLiteral("image.hex"), boottest::BridgeImage());
    loadByDialog(image);
    ASSERT_TRUE(w->Btn_UpgradeStart->isEnabled()) << dialogs.texts().join(" | ").toStdString();
    w->Combo_Delay->setEditText(QStringLiteral("0"));

    const int from = sim.journalSize();
    QByteArray atFirstBlock;
    const std::optional<Result> result = upgrade([&] {
        if (atFirstBlock.isEmpty() && !blockTimesUs(from).empty())
            atFirstBlock = programs.output() + ' ';
    });
    ASSERT_TRUE(result.has_value()) << upgradeLog().toStdString();
    EXPECT_EQ(result->top, QStringLiteral("Uncertain Results")) << upgradeLog().toStdString();
    EXPECT_EQ(result->bottom, QStringLiteral("(Please confirm the selected version has been correctly updated?)"));
    EXPECT_FALSE(w->Btn_UpgradeStart->isEnabled());
    const QString log = upgradeLog();
    for (const char *line : {"Programming Begin", "5. Programming Data", "6. Bank Close", "7. Done", "End Time: "})
        EXPECT_TRUE(log.contains(QLatin1String(line))) << line;
    EXPECT_FALSE(log.contains(QLatin1String("IP:")));
    EXPECT_FALSE(log.contains(QLatin1String("8. Internal Procedure")));
    EXPECT_FALSE(log.contains(QLatin1String("Retry...")));
    expectFlashIsTheImage(device, image);

    // Upgrade mode on before the first block, off after the last.
    EXPECT_TRUE(atFirstBlock.contains("Upgrade mode on")) << atFirstBlock.constData();
    EXPECT_FALSE(atFirstBlock.contains("Upgrade mode off")) << atFirstBlock.constData();
    const QByteArray said = programs.output();
    const qsizetype on = said.lastIndexOf("Upgrade mode on");
    EXPECT_GT(said.lastIndexOf("Upgrade mode off"), on) << said.constData();

    // The blocks reached the device the pacing of a 32-byte block apart.
    const std::vector<qint64> times = blockTimesUs(from);
    ASSERT_GT(times.size(), 10u);
    for (size_t i = 1; i < times.size(); ++i)
        EXPECT_GE(times[i] - times[i - 1], boottest::kBridgePace32Us - boottest::kSimReadLagUs) << "block " << i;

    ASSERT_EQ(logFiles(), QStringList{logName(1)});
    const QByteArray saved = testfiles::readBytes(home + QStringLiteral("/UpgradeLog/") + logName(1));
    EXPECT_TRUE(saved.contains("7. Done\r\n"));
}

} // namespace
