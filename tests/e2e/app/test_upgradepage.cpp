// The upgrade page as a service engineer uses it: the shipped window on a
// copied program folder, the simulated bus with its bootloaders on a
// pseudo-terminal, the mouse on the firmware icon, the open button, the
// device grid and the start button. Waits above 100 ms are cut short (the
// clock counts them whole); exchanges and pacing keep their real timing.

#include "e2e/app/upgradepage.h"

namespace {

using namespace upgradepage;

// The IDs number grid rows and search ranges, while addInverter returns a separate handle that the
// simulator-side checks take (version, flash, expectFlashIsTheImage). Passing one for the other
// compiles, as both are plain int.
constexpr int kBootId = 2; // version 2, left in its bootloader
constexpr int kV02Id = 3;  // version 2, in its application
// The two V03 IDs are neighbours so that one search range, 5 to 6, covers both. Rs485Quality
// counts up from this ID too, so its four devices take 5 to 8 on a bus of their own.
constexpr int kV03a = 5;
constexpr int kV03b = 6;
constexpr int kCurrentId = 7; // already runs the image's version
constexpr int kOtherHwId = 8; // hardware the image does not fit

// Six inverters share the bus at two baud rates: four outdated ones, one in each starting state
// that has its own procedure plus a second V03, and two that must stay unticked. One press of the
// start button has to take the four through the boot, V02 and V03 procedures and end in a single
// result.
TEST_F(UpgradePage, LoadByDialogTicksTheOutdatedDevicesAndUpgradeProgramsThemAll)
{
    const int boot = addInverter(kBootId, 19200, UpgradePage::boot(2, true));
    const int v02 = addInverter(kV02Id, 9600, UpgradePage::boot(2));
    const int a = addInverter(kV03a, 9600, UpgradePage::boot(3));
    const int b = addInverter(kV03b, 19200, UpgradePage::boot(3));
    pvsim::BootConfig current = UpgradePage::boot(3);
    // Version 1.23 equals that of the default image, which is why this device stays unticked.
    // version() reports it as major times 100 plus minor, so 1.23 is read as 123 and an untouched
    // device as 100.
    current.swMajor = 1;
    current.swMinor = 23;
    addInverter(kCurrentId, 9600, current);
    pvsim::BootConfig otherHw = UpgradePage::boot(3);
    otherHw.hwMajor = 2;
    addInverter(kOtherHwId, 9600, otherHw);
    startConsole();
    openUpgradePage();
    EXPECT_FALSE(w->CycleRunning());
    EXPECT_EQ(w->KeepPortOpen, 1);

    const QString image = makeImage(QStringLiteral("image.hex"));
    loadByDialog(image);
    EXPECT_EQ(w->Edit_HEXPath->text(), image);
    // This is an assertion because nothing below makes sense with a dead start button; the dialog
    // texts are printed since a refused load explains itself there.
    ASSERT_TRUE(w->Btn_UpgradeStart->isEnabled()) << dialogs.texts().join(" | ").toStdString();
    EXPECT_TRUE(dialogs.shown().size() == 1) << dialogs.texts().join(" | ").toStdString(); // the file dialog
    EXPECT_EQ(dialogs.shown()[0].initial, w->AppDir + "UpgradeLog/") << "starts in the upgrade's folder";

    struct Listed {
        int id;
        bool ticked;
    };
    for (const Listed &l : {Listed{kBootId, true}, Listed{kV02Id, true}, Listed{kV03a, true}, Listed{kV03b, true},
                            Listed{kCurrentId, false}, Listed{kOtherHwId, false}}) {
        SCOPED_TRACE(l.id);
        // A row below 1 means the ID was not found. The assertion stops the test before such a row
        // is used to read a tick.
        ASSERT_GE(gridRow(l.id), 1) << "the device is listed";
        EXPECT_EQ(tickShown(gridRow(l.id)), l.ticked);
    }

    // A double click in column 1 takes the tick away and gives it back; one
    // elsewhere changes nothing.
    doubleClick(gridRow(kV03b), 1);
    EXPECT_FALSE(tickShown(gridRow(kV03b)));
    doubleClick(gridRow(kV03b), 1);
    EXPECT_TRUE(tickShown(gridRow(kV03b)));
    doubleClick(gridRow(kV03a), 4);
    EXPECT_TRUE(tickShown(gridRow(kV03a)));

    // Zero is the lowest delay the page accepts (0 to 1000 ms), so the run adds no pause of its
    // own between frames.
    w->Combo_Delay->setEditText(QStringLiteral("0"));
    // A timer of the window keeps its pace through the run.
    QElapsedTimer since;
    // The -1 marks that no tick has come yet, so the first tick only sets the base. Ticks at 50,
    // 100 and 400 ms would give a longest gap of 300.
    qint64 last = -1, longestGap = 0;
    // The timer is a child of the window but lives on the stack. That works because this local is
    // destroyed before the fixture's window, and a QObject takes itself off its parent when it
    // goes.
    QTimer live(w.get());
    QObject::connect(&live, &QTimer::timeout, [&] {
        const qint64 now = since.elapsed();
        if (last >= 0)
            longestGap = std::max(longestGap, now - last);
        last = now;
    });
    since.start();
    live.start(50);
    // Cleared here so that waits made while searching and loading don't count; only those of the
    // run are held against the limit below.
    clk.longestPlain = 0;
    // The journal is only read from this position on, so frames exchanged during the load cannot
    // satisfy the service counts after the run.
    const int from = sim.journalSize();
    const std::optional<Result> result = upgrade();
    live.stop();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->top, QStringLiteral("FIRMWARE UPGRADE")) << upgradeLog().toStdString();
    EXPECT_EQ(result->bottom, QStringLiteral("COMPLETED"));
    EXPECT_EQ(result->colour, vcl::clGreen);
    EXPECT_LE(clk.longestPlain, 250) << "no plain wait froze the window";
    // The gap is measured with QElapsedTimer, so it is real time and not the test clock's, which
    // counts shortened waits in full. A run that blocked the event loop for a second would show up
    // here.
    EXPECT_LT(longestGap, 1000);
    EXPECT_EQ(w->StatusBar->panelText(8), QStringLiteral("Processing... 100%"));
    // A finished run switches the button off. Another run needs a new load first, as the next test
    // does with its second image.
    EXPECT_FALSE(w->Btn_UpgradeStart->isEnabled());

    const QString log = upgradeLog();
    for (const char *line : {"In Boot Procedure", "In V02 Procedure", "In V03 Procedure", "End Time: "})
        EXPECT_TRUE(log.contains(QLatin1String(line))) << line;
    EXPECT_GT(serviceFrames(from, 0x10), 0);
    EXPECT_GT(serviceFrames(from, 0x20), 0);
    // The simulator is asked for what the devices really hold, by handle. The grid check after it
    // goes by ID and shows that the page also read the new version back.
    for (int d : {boot, v02, a, b}) {
        expectFlashIsTheImage(d, image);
        EXPECT_EQ(version(d), 123) << d;
    }
    for (int id : {kBootId, kV02Id, kV03a, kV03b})
        EXPECT_EQ(UpgradeToolInstance().Grid.cell(gridRow(id), 10), QStringLiteral("1.23")) << id;

    // The log file: the view's lines as UTF-8 text with CRLF.
    ASSERT_EQ(logFiles(), QStringList{logName(1)});
    const QByteArray saved = testfiles::readBytes(home + QStringLiteral("/UpgradeLog/") + logName(1));
    EXPECT_TRUE(saved.contains("Start Time: "));
    EXPECT_TRUE(saved.contains("In V03 Procedure\r\n"));
    EXPECT_FALSE(saved.contains("{\\rtf"));
}

// Two runs in one window: the second must start from a dropped image, respect a tick taken away by
// hand and write a second log file beside the first.
TEST_F(UpgradePage, ADroppedNewerImageProgramsTheTickedDevicesIntoTheNextLogFile)
{
    const int a = addInverter(kV03a, 9600, UpgradePage::boot(3));
    const int b = addInverter(kV03b, 19200, UpgradePage::boot(3));
    startConsole();
    // The last ID of the range comes first here and the start ID second. readyFor, used further
    // down, takes them the other way round.
    openUpgradePage(kV03b, kV03a);
    const QString image = makeImage(QStringLiteral("image.hex"));
    loadByDialog(image);
    ASSERT_TRUE(w->Btn_UpgradeStart->isEnabled()) << dialogs.texts().join(" | ").toStdString();
    w->Combo_Delay->setEditText(QStringLiteral("0"));
    std::optional<Result> result = upgrade();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->bottom, QStringLiteral("COMPLETED")) << upgradeLog().toStdString();
    EXPECT_EQ(logFiles(), QStringList{logName(1)});

    // The newer image, dropped with another file: the first is taken, both
    // devices are ticked again, the user leaves one out.
    ImageSpec newer;
    // Only the minor number changes, which is enough to make both devices outdated again: 1.24
    // against the 1.23 they got from the first run.
    newer.swMinor = 24;
    // The mixed-case suffix makes the drop show that the file type is recognised whatever its
    // case.
    const QString image2 = makeImage(QStringLiteral("image2.HeX"), newer);
    drop({image2, image});
    EXPECT_EQ(w->Edit_HEXPath->text(), image2);
    ASSERT_TRUE(w->Btn_UpgradeStart->isEnabled());
    ASSERT_TRUE(tickShown(gridRow(kV03a)));
    ASSERT_TRUE(tickShown(gridRow(kV03b)));
    doubleClick(gridRow(kV03b), 1);
    EXPECT_FALSE(tickShown(gridRow(kV03b)));
    w->Combo_Delay->setEditText(QStringLiteral("0"));
    result = upgrade();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->bottom, QStringLiteral("COMPLETED")) << upgradeLog().toStdString();
    // The ticked device moves on to 1.24, while the one left out keeps 1.23 from the first run.
    // Checking both shows that the tick decides, not the mere presence on the bus.
    EXPECT_EQ(version(a), 124);
    EXPECT_EQ(version(b), 123);
    expectFlashIsTheImage(a, image2);
    EXPECT_EQ(logFiles(), (QStringList{logName(1), logName(2)}));
}

// ---- bad input

TEST_F(UpgradePage, BadInputGivesItsMessageAndSendsNothing)
{
    addInverter(kV03a, 9600, UpgradePage::boot(3));
    startConsole();
    const QString image = makeImage(QStringLiteral("image.hex"));

    // Before the page is shown a drop does nothing.
    int journal = sim.journalSize();
    drop({image});
    EXPECT_TRUE(w->Edit_HEXPath->text().isEmpty());
    EXPECT_TRUE(dialogs.texts().isEmpty());

    openUpgradePage(kV03a);
    const QString notes = dir.path() + QStringLiteral("/notes.txt");
    testfiles::writeBytes(notes, "not an image\r\n");
    const QString bin = dir.path() + QStringLiteral("/firmware.bin");
    testfiles::writeBytes(bin, QByteArray(300, '\x11'));
    journal = sim.journalSize();
    // Unsuitable files that are dropped are passed over in silence: no path, no message, no frame.
    // Files chosen in the dialog get messages instead, as the next block shows.
    for (const QString &path : {notes, bin}) {
        SCOPED_TRACE(path.toStdString());
        drop({path});
        EXPECT_TRUE(w->Edit_HEXPath->text().isEmpty());
        EXPECT_TRUE(dialogs.texts().isEmpty());
    }
    EXPECT_EQ(framesSince(journal), 0);

    // Files the loader refuses: its own message, then the page's.
    const QString badSum = dir.path() + QStringLiteral("/badsum.hex");
    QByteArray text = testfiles::readBytes(image);
    // Two characters before the line feed is a checksum digit with CRLF as well as with a bare LF:
    // the last digit in the first case, the one before it in the second.
    const int at = text.indexOf('\n') - 2; // the first record's checksum
    // A '0' becomes '1' and anything else becomes '0', so the digit is sure to change and the
    // record still consists of hex digits. What the loader meets is a wrong sum and not a
    // malformed line.
    text[at] = text[at] == '0' ? '1' : '0';
    testfiles::writeBytes(badSum, text);
    const QString empty = dir.path() + QStringLiteral("/empty.hex");
    testfiles::writeBytes(empty, QByteArray());
    const QString missing = dir.path() + QStringLiteral("/missing.hex");
    struct Refused {
        QString path;
        const char *reason; // in a box or the upgrade log
    };
    for (const Refused &r : {Refused{badSum, "CheckSUM Error: "}, Refused{empty, "end-of-file record"},
                             Refused{missing, "Cannot open "}}) {
        const QString &path = r.path;
        SCOPED_TRACE(path.toStdString());
        // Dialogs add up over the whole test, so the count before each load is the mark from which
        // shownSince takes the new ones.
        const int shown = int(dialogs.texts().size());
        journal = sim.journalSize();
        loadByDialog(path);
        const QStringList said = shownSince(shown);
        // The reason may appear in a message box or in the upgrade log, depending on the fault, so
        // both are searched as one text.
        EXPECT_TRUE((said.join(u'\n') + upgradeLog()).contains(QLatin1String(r.reason)))
            << said.join(" | ").toStdString() << "\n" << upgradeLog().toStdString();
        // Calling last() on an empty list is not allowed, so the list is checked first.
        ASSERT_FALSE(said.isEmpty());
        // The new entries start with the file dialog and may include the loader's own box, so the
        // page's message is looked for at the end.
        EXPECT_EQ(said.last(), QStringLiteral("Error - Load Hex File"));
        EXPECT_FALSE(w->Btn_UpgradeStart->isEnabled());
        EXPECT_EQ(serviceFrames(journal), 0);
    }

    // A good image; then delays the start refuses before any frame goes out.
    loadByDialog(image);
    ASSERT_TRUE(w->Btn_UpgradeStart->isEnabled()) << dialogs.texts().join(" | ").toStdString();
    // The values cover text, a negative number, one far too large, nothing at all, the first
    // number past the limit (1001) and a fraction.
    for (const char *delay : {"abc", "-5", "99999", "", "1001", "12.5"}) {
        SCOPED_TRACE(delay);
        w->Combo_Delay->setEditText(QString::fromLatin1(delay));
        const int shown = int(dialogs.texts().size());
        journal = sim.journalSize();
        // upgrade() yields no value when no result dialog appears, which is how a refused start
        // shows.
        EXPECT_FALSE(upgrade().has_value());
        EXPECT_EQ(shownSince(shown),
                  QStringList{QStringLiteral("Delay must be a whole number of milliseconds from 0 to 1000")});
        EXPECT_EQ(framesSince(journal), 0);
        // A refused delay leaves the loaded image in force, so the next value is tried without
        // loading again.
        EXPECT_TRUE(w->Btn_UpgradeStart->isEnabled());
    }
    EXPECT_TRUE(logFiles().isEmpty());
}

// ---- bus checks

struct LostReplies {
    // The name becomes part of the test's name, where GoogleTest accepts only letters and digits,
    // and it has to be unique within the table.
    const char *name;
    int devices;         // V03 devices from ID 5 up, five information requests each
    int lost;            // replies to the serial-number request that never come, spread over them
    const char *refusal; // "" the load passes
};
// GoogleTest finds this overload by argument type and prints the row's name in failure messages in
// place of its raw bytes.
void PrintTo(const LostReplies &c, std::ostream *os)
{
    *os << c.name;
}

// Deriving from both gives the parameterised tests the fixture's helpers along with GetParam().
// The suites below are built the same way.
class Rs485Quality : public UpgradePage, public ::testing::WithParamInterface<LostReplies> {};

// The quality is the share of attempts that got a reply. With one device and two lost replies that
// is 5 of 7, or 71.43%, which is refused. Four lost of 24 leave 83.33% and pass, while five lost
// of 25 leave exactly 80% and are refused, so the floor itself does not pass.
TEST_P(Rs485Quality, LostRepliesBelowTheFloorKeepTheStartDisabled)
{
    const LostReplies &c = GetParam();
    for (int k = 0; k < c.devices; ++k) {
        const int h = addInverter(kV03a + k, 9600, UpgradePage::boot(3));
        // Each lost reply costs its request an attempt more; fewer than five
        // for one request, so that every read still ends on its reply.
        pvsim::Fault f(pvsim::FaultKind::NoReply);
        f.device = h;
        f.service = 0x01;
        // The lost replies are split evenly and the remainder goes to the first devices. Five over
        // four devices gives 5 / 4 = 1 each and 5 % 4 = 1 left over, so the counts are 2, 1, 1, 1.
        f.count = c.lost / c.devices + (k < c.lost % c.devices ? 1 : 0);
        if (f.count > 0)
            sim.addFault(f);
    }
    startConsole();
    openUpgradePage(kV03a + c.devices - 1, kV03a);
    loadByDialog(makeImage(QStringLiteral("image.hex")));
    // Entry 0 is the file dialog of the only load, so anything from entry 1 on is a message about
    // the bus.
    const QStringList said = shownSince(1);
    // A lost reply raises the attempts and the failures alike. Two lost on one device make 5 + 2 =
    // 7 attempts with 2 failures.
    EXPECT_EQ(UpgradeToolInstance().AttemptCount, 5 * c.devices + c.lost);
    EXPECT_EQ(UpgradeToolInstance().FailCount, c.lost);
    if (*c.refusal) {
        EXPECT_EQ(said, QStringList{QString::fromLatin1(c.refusal)});
        EXPECT_FALSE(w->Btn_UpgradeStart->isEnabled());
    } else {
        EXPECT_TRUE(said.isEmpty()) << said.join(" | ").toStdString();
        EXPECT_TRUE(w->Btn_UpgradeStart->isEnabled());
    }
}

// Exactly 2 lost of 10 attempts cannot come from the bus: the attempts that
// do not fail are the five requests of each device.
const LostReplies kLostReplies[] = {
    {"NoneLost", 1, 0, ""},
    {"OneOfSix", 1, 1, ""},
    {"TwoOfSeven", 1, 2, "RS485 Quality:71.4285714285714%, Please Check RS485"},
    {"FourOfTwentyFour", 4, 4, ""},
    {"FiveOfTwentyFive", 4, 5, "RS485 Quality:80%, Please Check RS485"},
};
// The generator replaces the default index by the row's name, so a single case can be picked by a
// readable filter.
INSTANTIATE_TEST_SUITE_P(Table, Rs485Quality, ::testing::ValuesIn(kLostReplies),
                         [](const ::testing::TestParamInfo<LostReplies> &info) { return std::string(info.param.name); });

struct Master {
    const char *name;
    int polls; // listening polls that hear another master's bytes
    bool warned;
};
void PrintTo(const Master &c, std::ostream *os)
{
    *os << c.name;
}

class OtherMaster : public UpgradePage, public ::testing::WithParamInterface<Master> {};

// Bytes heard in one poll are tolerated; a second poll with bytes turns the load into a warning
// and keeps the start button off. The foreign bytes are put on the line from the clock's wait
// hook, since loadByDialog does not return until the listening is over.
TEST_P(OtherMaster, BytesInTwoListeningPollsGiveTheWarning)
{
    const Master &c = GetParam();
    addInverter(kV03a, 9600, UpgradePage::boot(3));
    startConsole();
    openUpgradePage(kV03a);
    // Another master's request while the page listens, 1.5 s apart on the
    // clock (the polls are 500 ms apart).
    qint64 listening = -1;
    int sent = 0;
    clk.eachWait = [&] {
        // The listening phase is recognised by its wait window. Waits before it are ignored, so
        // the search for devices is not disturbed.
        if (!Form_wait->isVisible())
            return;
        if (listening < 0)
            listening = clk.monotonicMs();
        // The first request goes out 200 ms after listening was noticed and the second at 200 +
        // 1500 = 1700 ms. With polls 500 ms apart they cannot fall into the same one.
        if (sent < c.polls && clk.monotonicMs() - listening >= 200 + 1500 * sent) {
            sim.sendOnPty(QByteArray::fromHex("0103000000010A84"));
            ++sent;
        }
    };
    loadByDialog(makeImage(QStringLiteral("image.hex")));
    // The hook holds references to locals of this test, so it must be removed before they go out
    // of scope.
    clk.eachWait = nullptr;
    // Without this check a hook that never fired would let the cases that expect no warning pass
    // for the wrong reason.
    EXPECT_EQ(sent, c.polls);
    EXPECT_FALSE(Form_wait->isVisible());
    if (c.warned) {
        // Two dialogs are the file dialog and the warning. The assertion also protects the back()
        // below from an empty list.
        ASSERT_EQ(dialogs.shown().size(), 2u) << dialogs.texts().join(" | ").toStdString();
        const ShownDialog &box = dialogs.shown().back();
        EXPECT_EQ(box.caption, QStringLiteral("The other monitoring device is detected(RS485)"));
        EXPECT_EQ(box.text, QStringLiteral("Please disconnect them to continue the FW upgrade process."));
        EXPECT_EQ(box.icon, MessageIcon::Warning);
        EXPECT_FALSE(w->Btn_UpgradeStart->isEnabled());
    } else {
        EXPECT_EQ(dialogs.shown().size(), 1u) << dialogs.texts().join(" | ").toStdString();
        EXPECT_TRUE(w->Btn_UpgradeStart->isEnabled());
    }
}

const Master kMasters[] = {
    {"Silent", 0, false},
    {"InOnePoll", 1, false},
    {"InTwoPolls", 2, true},
};
INSTANTIATE_TEST_SUITE_P(Table, OtherMaster, ::testing::ValuesIn(kMasters),
                         [](const ::testing::TestParamInfo<Master> &info) { return std::string(info.param.name); });

// ---- the transport and the window

TEST_F(UpgradePage, TheFirmwareIconStopsThePollingAndKeepsThePortOpen)
{
    addInverter(kV03a, 9600, UpgradePage::boot(3));
    startConsole();
    // Start and end are the same ID, so the search asks for the one inverter on the bus.
    vcl::setText(w->Edit_StartID, QString::number(kV03a));
    vcl::setText(w->Edit_EndID, QString::number(kV03a));
    // Search INV, then the icon once the cycle polls the inverter it found.
    int polled = -1, clicked = -1;
    // The callback is run repeatedly until it returns true, and only then is the icon clicked. It
    // starts the search on tick 1, notes the journal's size once a device is found, and waits for
    // six more entries. Noted at 40, it lets the click happen at 46 or later, when polling is
    // surely going on.
    openUpgradePage(kV03a, kV03a, [&](int tick) {
        if (tick == 1)
            w->Btn_ScanID->click();
        if (polled < 0 && w->FoundList.count > 0)
            polled = sim.journalSize();
        if (polled < 0 || sim.journalSize() < polled + 6)
            return false;
        clicked = sim.journalSize();
        return true;
    });
    // The value stays -1 if the condition was never met; the later checks would then say nothing
    // about a running cycle.
    ASSERT_GE(clicked, 0) << "the cycle never polled the inverter";
    EXPECT_TRUE(vcl::tabVisible(w->Tab_Firmware));
    EXPECT_FALSE(w->CycleRunning());
    EXPECT_EQ(w->KeepPortOpen, 1);
    EXPECT_FALSE(w->OpenPort->isEnabled()) << "still connected";
    EXPECT_TRUE(w->ModbusLink.Comm.IsOpen());
    // At most the pass under way finishes; then the bus stays quiet.
    const int quiet = sim.journalSize();
    // QTest::qWait keeps the event loop running, so a polling timer still alive would get its
    // chance to send. A plain sleep would hide it.
    QTest::qWait(1500);
    EXPECT_EQ(framesSince(quiet), 0) << "the polling stopped";
    // The port left open serves the page.
    loadByDialog(makeImage(QStringLiteral("image.hex")));
    EXPECT_TRUE(w->Btn_UpgradeStart->isEnabled()) << dialogs.texts().join(" | ").toStdString();
    EXPECT_GT(serviceFrames(quiet), 0);
    // "Close" closes it, with no profile picked again and no cycle to end.
    QTest::mouseClick(w->ClosePort, Qt::LeftButton);
    EXPECT_FALSE(w->ModbusLink.Comm.IsOpen());
    EXPECT_TRUE(w->OpenPort->isEnabled());
    EXPECT_FALSE(w->ClosePort->isEnabled());
    EXPECT_EQ(w->StatusBar->panelText(4), QStringLiteral("COM Close"));
}

TEST_F(UpgradePage, ThroughTheLoggerOnItsSerialPortTheLoggersImageGoesOverRoute35)
{
    boottest::AddLogger(sim);
    startConsole();
    w->Radio_PLC_SelectCOM->click();
    ASSERT_EQ(w->ModbusLink.ConnMode, Modbus::ModeLogger);
    openUpgradePage();
    ImageSpec spec;
    spec.productId = 0;
    spec.processor = 0x23;
    const QString image = makeImage(QStringLiteral("logger.hex"), spec);
    loadByDialog(image);
    ASSERT_TRUE(w->Btn_UpgradeStart->isEnabled()) << dialogs.texts().join(" | ").toStdString();
    const upgradeTool &t = UpgradeToolInstance();
    EXPECT_EQ(t.Route, 0x35);
    // The logger answers for itself only: of the 253 numbers just 247 may be known, so no inverter
    // behind it is offered for this image.
    for (int d = 1; d <= 253; ++d)
        EXPECT_EQ(t.Known(d), d == 247) << d;
    EXPECT_EQ(t.BaudIdx[247], 3) << "found at 38400";

    w->Combo_Delay->setEditText(QStringLiteral("0"));
    const int from = sim.journalSize();
    const std::optional<Result> result = upgrade();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->bottom, QStringLiteral("COMPLETED")) << upgradeLog().toStdString();
    int frames = 0;
    for (const pvsim::JournalEntry &e : sim.journalSince(from))
        if (e.kind == pvsim::JournalEntry::Received && e.bytes.size() > 5 && quint8(e.bytes.at(5)) == 0x20) {
            // The first byte carries the route 0x35 and not the number 247 under which the device
            // is known.
            EXPECT_EQ(quint8(e.bytes.at(0)), 0x35);
            ++frames;
        }
    // The check inside the loop proves nothing if no such frame went out, so the count must be
    // above zero.
    EXPECT_GT(frames, 0);
    expectFlashIsTheImage(pvsim::kLoggerHandle, image);
    EXPECT_EQ(version(pvsim::kLoggerHandle), 123);
    EXPECT_EQ(logFiles(), QStringList{logName(1)});
}

TEST_F(UpgradePage, ThroughTheLoggerOnTheNetworkALoadIsRefusedAndNothingSent)
{
    addInverter(kV03a, 9600, UpgradePage::boot(3));
    // Port 0 asks the system for a free port. The number it returns is handed to the console
    // through the environment, which has to be set before the console starts.
    const int tcp = sim.listenModbusTcp(0);
    ASSERT_GT(tcp, 0);
    ScopedEnv plc("PVCONSOLE_PLC_PORT", QString::number(tcp));
    startConsole();
    w->Radio_PLC_SelectIP->click();
    ASSERT_TRUE(w->Radio_PLC_SelectIP->isChecked());
    w->Edit_PLC_IP1->setText(QStringLiteral("127.0.0.1"));
    openUpgradePage(kV03a);
    ASSERT_EQ(w->ModbusLink.ConnMode, Modbus::ModeTcp);
    const int shown = int(dialogs.texts().size());
    const int from = sim.journalSize();
    loadByDialog(makeImage(QStringLiteral("image.hex")));
    // The entry at the old count is the file dialog of this load, so the refusal is expected one
    // further on and must stand alone.
    EXPECT_EQ(shownSince(shown + 1),
              QStringList{QStringLiteral("Firmware upgrade is not available through the data logger on the network")});
    EXPECT_FALSE(w->Btn_UpgradeStart->isEnabled());
    EXPECT_EQ(framesSince(from), 0);
}

TEST_F(UpgradePage, ClosingTheWindowMidRunEndsTheRunSavesTheLogAndCloses)
{
    const int a = addInverter(kV03a, 9600, UpgradePage::boot(3));
    readyFor(kV03a, kV03a);
    const int from = sim.journalSize();
    bool closed = false;
    // The window is closed from inside the run, after ten blocks, while upgrade() is still
    // waiting. The run has to unwind by itself and leave no result behind.
    const std::optional<Result> result = upgrade(onceAfterBlocks(from, 10, [&] {
        closed = true;
        w->close();
    }));
    ASSERT_TRUE(closed);
    EXPECT_FALSE(result.has_value()) << "no dialog for a closed window";
    // The close takes effect only after the run has returned, so the event loop gets a moment to
    // carry it out.
    QTest::qWait(50);
    EXPECT_FALSE(w->isVisible()) << "the window closed once the run had ended";
    EXPECT_TRUE(upgradeLog().contains(QStringLiteral("Procedure Stop"))) << upgradeLog().toStdString();
    EXPECT_EQ(logFiles(), QStringList{logName(1)});
    EXPECT_EQ(serviceFrames(from, 0x13), 0) << "nothing sent after the stop";
    // The image was cut off partway, so the device must still report its old version, 1.00.
    EXPECT_EQ(version(a), 100);
}

struct BinaryCase {
    const char *name;
    int hwMajor; // device 1's hardware; the image is for 1.00
    const char *top;
};
void PrintTo(const BinaryCase &c, std::ostream *os)
{
    *os << c.name;
}

class BinaryImages : public UpgradePage, public ::testing::WithParamInterface<BinaryCase> {};

TEST_P(BinaryImages, DeviceOneAt19200EndsWithItsOwnResult)
{
    const BinaryCase &c = GetParam();
    const bool fits = c.hwMajor == 1;
    pvsim::BootConfig config = UpgradePage::boot(3);
    config.processor = 9;
    config.processMs = 200;
    config.bootBaud = 19200;
    config.hwMajor = c.hwMajor;
    const int d = addInverter(1, 19200, config);
    startConsole();
    openUpgradePage(1);
    const QString path = dir.path() + QStringLiteral("/image.bin");
    auto n = [](qint64 v) { return QString::number(v); };
    // An empty answer means that the image was not made; without the file the load below could not
    // be judged.
    ASSERT_FALSE(boottest::imagePeer({QStringLiteral("makebin"), path, n(52000203), n(9), n(1), n(0), n(1), n(23),
                                      n(19200), n(1000)})
                     .isEmpty());
    loadByDialog(path);
    // The button is enabled for the unsuitable device as well. For a binary image the hardware is
    // compared only once the run has started.
    ASSERT_TRUE(w->Btn_UpgradeStart->isEnabled()) << dialogs.texts().join(" | ").toStdString();
    const int from = sim.journalSize();
    const std::optional<Result> result = upgrade();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->top, QString::fromLatin1(c.top)) << upgradeLog().toStdString();
    quint32 first = 0;
    if (fits) {
        QByteArray padded = testfiles::readBytes(path);
        // The flash is compared over 1024 bytes, so the file is filled up with 0xFF first; one of
        // 1000 bytes would gain 24. Comparing as hex text keeps a failure readable.
        padded.append(QByteArray(1024 - padded.size(), char(0xFF)));
        EXPECT_EQ(flash(d, &first).left(1024).toHex(), padded.toHex());
        EXPECT_EQ(first, 0x80000000u);
        EXPECT_GT(serviceFrames(from, 0x20), 0);
    } else {
        // The log still holds what the load wrote, so only the part from the start of the binary
        // run is searched.
        const QString run = upgradeLog().mid(upgradeLog().indexOf(QStringLiteral("In BIN Procedure")));
        // The three lines are matched as one text, which shows that nothing happened between the
        // failed comparison and the stop.
        EXPECT_TRUE(run.contains(QStringLiteral("Step1 - Check Device\nID1: HW Version No Match\nProcedure Stop")))
            << upgradeLog().toStdString();
        // Not even asked into its bootloader.
        for (int code : {0x05, 0x06, 0x11, 0x12, 0x20})
            EXPECT_EQ(serviceFrames(from, code), 0) << code;
        EXPECT_TRUE(flash(d, &first).isEmpty());
        EXPECT_EQ(version(d), 100);
    }
    for (const pvsim::JournalEntry &e : sim.journalSince(from))
        if (e.kind == pvsim::JournalEntry::Received && e.bytes.size() > 5 && quint8(e.bytes.at(5)) == 0x20) {
            EXPECT_EQ(e.baud, 19200);
        }
    EXPECT_EQ(upgradeLog().count(QStringLiteral("In V03 Procedure")), 0) << "no serial run after it";
    EXPECT_EQ(logFiles(), QStringList{logName(1)});
}

const BinaryCase kBinaryCases[] = {
    {"Fits", 1, "FIRMWARE UPGRADE"},
    {"OtherHardware", 2, "Failed"},
};
INSTANTIATE_TEST_SUITE_P(Table, BinaryImages, ::testing::ValuesIn(kBinaryCases),
                         [](const ::testing::TestParamInfo<BinaryCase> &info) { return std::string(info.param.name); });

// ---- runs that must not end as completed

// What the test does while the run goes on.
enum class Midway {
    Nothing,
    Unplug, // the pty is pulled after 20 program frames
};

struct PageFault {
    const char *name;
    // The function is applied after the common settings, so a row can override them, as the first
    // one does with the version. It may be empty, and calling an empty std::function would throw,
    // hence the test before the call.
    std::function<void(pvsim::BootConfig &)> config; // the spoilt device, a V03 one unless changed
    int processor;   // the image's and the devices'
    bool healthy;    // a second V03 device beside it, which must end programmed
    Midway midway;
    const char *top; // the dialog's first line
    const char *line; // a line of the upgrade log ("" none) and how often
    int lines;
};
void PrintTo(const PageFault &c, std::ostream *os)
{
    *os << c.name;
}

class PageFaults : public UpgradePage, public ::testing::WithParamInterface<PageFault> {};

// A run that goes wrong must still end in a dialog with the right verdict, have its log saved by
// then, and leave the start button off. The verdict separates a definite failure from a run whose
// outcome could not be confirmed; one row recovers and counts as a success.
TEST_P(PageFaults, TheDialogSaysSoAndTheLogIsSaved)
{
    const PageFault &c = GetParam();
    pvsim::BootConfig config = UpgradePage::boot(3);
    config.processor = c.processor;
    config.processMs = 200;
    if (c.config)
        c.config(config);
    addInverter(kV03a, 9600, config);
    // The -1 stands for no second device and skips the checks at the end of the test.
    int healthy = -1;
    if (c.healthy) {
        pvsim::BootConfig other = UpgradePage::boot(3);
        other.processor = c.processor;
        healthy = addInverter(kV03b, 9600, other);
    }
    ImageSpec spec;
    spec.processor = c.processor;
    const QString image = makeImage(QStringLiteral("image.hex"), spec);
    // The same spec goes in here as into the image above, so that the healthy device can be
    // compared with that file afterwards.
    readyFor(kV03a, c.healthy ? kV03b : kV03a, spec);
    const int from = sim.journalSize();
    std::function<void()> during;
    if (c.midway == Midway::Unplug)
        during = onceAfterBlocks(from, 20, [this] { sim.closePty(); });
    const std::optional<Result> result = upgrade(during);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->top, QString::fromLatin1(c.top)) << upgradeLog().toStdString();
    if (*c.line) {
        // The number of lines gives the number of attempts. A device that reboots every time
        // starts the V03 procedure three times, and one that reboots once starts it twice.
        EXPECT_EQ(upgradeLog().count(QString::fromLatin1(c.line)), c.lines) << upgradeLog().toStdString();
    }
    EXPECT_EQ(logFiles(), QStringList{logName(1)});
    // This list was taken when the result appeared, whereas the one before it is read now.
    // Together they show that the file was there in time and that no further one followed.
    EXPECT_EQ(result->logFiles, QStringList{logName(1)}) << "the log was saved before the result showed";
    EXPECT_FALSE(w->Btn_UpgradeStart->isEnabled());
    if (c.midway == Midway::Unplug) {
        // The pulled port is named, with the system's reason, and shown closed.
        const QString log = upgradeLog();
        const qsizetype lost = log.indexOf(QStringLiteral("Port lost: ") + pty + QStringLiteral(": "));
        EXPECT_GE(lost, 0) << log.toStdString();
        // The loss has to be logged before the stop it causes. If the stop were missing, indexOf
        // would return -1 and this check would fail too.
        EXPECT_LT(lost, log.indexOf(QStringLiteral("Procedure Stop"))) << log.toStdString();
        EXPECT_EQ(w->StatusBar->panelText(4), QStringLiteral("COM Close"));
        EXPECT_TRUE(w->OpenPort->isEnabled());
        EXPECT_FALSE(w->ModbusLink.Comm.IsOpen());
    }
    // One device failing makes the whole result "Failed", yet its neighbour must still have been
    // programmed completely.
    if (healthy >= 0) {
        expectFlashIsTheImage(healthy, image);
        EXPECT_EQ(version(healthy), 123);
    }
}

const PageFault kPageFaults[] = {
    {"BootFailingThreeTimes",
     [](pvsim::BootConfig &b) {
         // A V02 device already in its bootloader takes the boot procedure, and with service 0x11
         // refused no attempt can succeed, so the failure is logged three times.
         b.version = 2;
         b.startInBootloader = true;
         b.refuse = {0x11};
     },
     0, false, Midway::Nothing, "Failed", "Procedure Fail", 3},
    {"RebootMidImageEveryAttempt", [](pvsim::BootConfig &b) { b.rebootAfterBlocks = 10; }, 0, false, Midway::Nothing,
     "Failed", "In V03 Procedure", 3},
    {"RebootMidImageOnce",
     [](pvsim::BootConfig &b) {
         b.rebootAfterBlocks = 10;
         // The limit of one reboot lets the second attempt run through. Without it, as in the row
         // above, each attempt is broken off after ten blocks.
         b.rebootTimes = 1;
     },
     0, false, Midway::Nothing, "FIRMWARE UPGRADE", "In V03 Procedure", 2},
    {"PtyUnpluggedMidImage", {}, 0, false, Midway::Unplug, "Failed", "Procedure Stop", 1},
    {"OldVersionAfterReboot", [](pvsim::BootConfig &b) { b.keepOldVersion = true; }, 0, false, Midway::Nothing,
     "Uncertain Results", "   ID5: Check SV Error", 1},
    {"ProgressStuckAtNinetyNine", [](pvsim::BootConfig &b) { b.progressStuckAt = 99; }, 9, false,
     Midway::Nothing, "Uncertain Results", "Waiting for Internal Process", 1},
    {"RefusedBankSelectOnOneOfTwo", [](pvsim::BootConfig &b) { b.refuse = {0x12}; }, 0, true, Midway::Nothing,
     "Failed", "Procedure Stop", 1},
};
INSTANTIATE_TEST_SUITE_P(Table, PageFaults, ::testing::ValuesIn(kPageFaults),
                         [](const ::testing::TestParamInfo<PageFault> &info) { return std::string(info.param.name); });

TEST_F(UpgradePage, OverWifiTheStartButtonProgramsTheDeviceBehindTheAccessPoint)
{
    const int device = addInverter(1, 9600, UpgradePage::boot(3), 52000203);
    startWifiConsole(device);
    openUpgradePage();
    EXPECT_FALSE(w->Grid_Dev->isVisible()) << "Wi-Fi reaches one device, no device table";
    const QString image = makeImage(QStringLiteral("image.hex"));
    loadByDialog(image);
    ASSERT_TRUE(w->Btn_UpgradeStart->isEnabled()) << dialogs.texts().join(" | ").toStdString();
    w->Combo_Delay->setEditText(QStringLiteral("0"));

    const std::optional<Result> result = upgrade();
    ASSERT_TRUE(result.has_value()) << upgradeLog().toStdString();
    EXPECT_EQ(result->top, QStringLiteral("FIRMWARE UPGRADE")) << upgradeLog().toStdString();
    EXPECT_EQ(result->bottom, QStringLiteral("COMPLETED"));
    EXPECT_EQ(result->colour, vcl::clGreen);
    EXPECT_FALSE(w->Btn_UpgradeStart->isEnabled());
    const QString log = upgradeLog();
    // A run over Wi-Fi writes its own numbered steps to the log, so other lines are looked for
    // than after a run on the serial bus.
    for (const char *line : {"Programming Begin", "Start Time: ", "IP:127.0.0.1", "5. Programming Data",
                             "8. Internal Procedure", "Upgrade Finish", "End Time: ", "Total Time: "})
        EXPECT_TRUE(log.contains(QLatin1String(line))) << line;
    expectFlashIsTheImage(device, image);
    ASSERT_EQ(logFiles(), QStringList{logName(1)});
    const QByteArray saved = testfiles::readBytes(home + QStringLiteral("/UpgradeLog/") + logName(1));
    EXPECT_TRUE(saved.contains("Upgrade Finish\r\n"));
}

// Over Wi-Fi a HEX image that the loader refuses leaves the start button
// dead: nothing reaches the access point, no run, no log file.
TEST_F(UpgradePage, OverWifiARefusedImageStartsNothing)
{
    const int device = addInverter(1, 9600, UpgradePage::boot(3), 52000203);
    startWifiConsole(device);
    openUpgradePage();
    const QString image = makeImage(QStringLiteral("image.hex"));
    loadByDialog(image);
    // The good image is loaded first so that the button is on; only then does the refused image
    // show that a failed load turns it off again.
    ASSERT_TRUE(w->Btn_UpgradeStart->isEnabled()) << dialogs.texts().join(" | ").toStdString();

    const QString badSum = dir.path() + QStringLiteral("/badsum.hex");
    QByteArray text = testfiles::readBytes(image);
    const int at = text.indexOf('\n') - 2; // the first record's checksum
    text[at] = text[at] == '0' ? '1' : '0';
    testfiles::writeBytes(badSum, text);
    const int shown = int(dialogs.texts().size());
    const int journal = sim.journalSize();
    loadByDialog(badSum);
    ASSERT_FALSE(shownSince(shown).isEmpty());
    EXPECT_EQ(shownSince(shown).last(), QStringLiteral("Error - Load Hex File"));
    EXPECT_FALSE(w->Btn_UpgradeStart->isEnabled());
    // Trying to start with the button off must give no result, and the checks after it confirm
    // that no run began in the background.
    EXPECT_FALSE(upgrade().has_value());
    EXPECT_EQ(serviceFrames(journal), 0);
    EXPECT_FALSE(upgradeLog().contains(QLatin1String("Programming Begin")));
    EXPECT_TRUE(logFiles().isEmpty());
}

} // namespace
