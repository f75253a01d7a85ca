// Data-log lines from the window's labels: the catalogue's order and cut
// rules, the leading columns, quoting, composed column names, a header that
// holds for the whole file, and a row that cannot be written.

#include "e2e/readers/showblocks.h"

#include "app/mainwindow.h"
#include "forms/vcl.h"
#include "forms/widgets.h"
#include "platform/clock.h"
#include "platform/scripteddialogs.h"
#include "tools/datalogcolumns.h"
#include "tools/datalogfile.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

using namespace pv;

namespace {

// An absent or unopenable file gives the text "<missing>", so a comparison with expected bytes
// fails visibly instead of passing for an empty file.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Every label shows its own name and a unit, so a value tells where it came from.
void nameEveryLabel(TForm_Main &w)
{
    // The window() test leaves out labels that sit in another top-level window below w. The blank
    // before "u" makes the cut visible: Label_Vdc1 reads "Label_Vdc1" after a Token cut and
    // "Label_Vdc1 u" when kept whole.
    for (QLabel *l : w.findChildren<QLabel *>())
        if (l->window() == &w && l->objectName().startsWith("Label_"))
            vcl::setCaption(l, l->objectName() + " u");
}

// Token does not skip leading blanks, so " 5 V" gives an empty field, while Whole returns the same
// text untouched. A null character ends a token just as a blank or a line end does.
TEST(DataLogCut, TokenStopsAtTheFirstBlankOrLineEndWholeKeepsEverything)
{
    struct Case {
        QString text;
        DataLogCut cut;
        QString expected;
    };
    const QString longToken(5000, u'7');
    const Case cases[] = {
        {"230.5 V", DataLogCut::Token, "230.5"},
        {"16320W", DataLogCut::Token, "16320W"},
        {"??", DataLogCut::Token, "??"},
        {" 5 V", DataLogCut::Token, ""},
        {"12\r\n3", DataLogCut::Token, "12"},
        {QString("4") + QChar(0) + "5", DataLogCut::Token, "4"},
        {"", DataLogCut::Token, ""},
        {"23 °C", DataLogCut::Token, "23"},
        {longToken + " V", DataLogCut::Token, longToken}, // no buffer cuts a long value
        {"0.99 lag, ind", DataLogCut::Whole, "0.99 lag, ind"},
        {" 5 V", DataLogCut::Whole, " 5 V"},
    };
    // The failure text is limited to 40 characters because one case holds 5000 digits.
    for (const Case &c : cases)
        EXPECT_EQ(DataLogCutText(c.text, c.cut), c.expected) << qPrintable(c.text.left(40));
}

// The expected columns are written out by hand in catalogue order and compared one by one with the
// header and the row, so a wrong name, label, cut or position shows up at its own index.
TEST(DataLogLines, VisibleBlocksGiveTheirColumnsInCatalogueOrderWithTheirCuts)
{
    TForm_Main w;
    // Shown in another order than the catalogue's, and with a block that is
    // not in the catalogue.
    readertest::ShowOnlyBlocks(w, {w.Group_ADC, w.Group_TotalPower, w.Group_Version, w.Group_GetAC3,
                                   w.Group_GetDC12, w.Group_GetDC1, w.Group_StandAlone3P});
    nameEveryLabel(w);

    // (header name, label, whole text) as the columns must come.
    std::vector<std::tuple<QString, QString, bool>> expected;
    // With whole false the row must hold the label's name alone; with whole true it must also keep
    // the " u" that nameEveryLabel added.
    auto add = [&](const QString &name, const QString &label, bool whole) { expected.emplace_back(name, label, whole); };
    // Block 1 must come before block 12 although the window was asked for them the other way
    // round. For n = 12 and q = "I" the column is Idc12, read from Label_Idc12.
    for (int n : {1, 12})
        for (const char *q : {"V", "I", "P"})
            add(QStringLiteral("%1dc%2").arg(q).arg(n), QStringLiteral("Label_%1dc%2").arg(q).arg(n), false);
    add("Vac3", "Label_VacT_Grid", false);
    add("Iac3", "Label_IacT", false);
    add("Pac3", "Label_PacT", false);
    add("Fac3", "Label_FacT", false);
    for (const char *pair : {"U-W", "U-O", "W-O"}) {
        // The label's name drops the hyphen that the header keeps: "U-W voltage" is read from
        // Label_UW_voltage.
        const QString p = QLatin1String(pair), l = QString(p).remove(u'-');
        add(p + " voltage", "Label_" + l + "_voltage", false);
        add(p + " current", "Label_" + l + "_current", false);
        // Only the U-W pair spells Power with a capital, in the header and in the label's name
        // alike; the other two pairs use a small p.
        add(p + (p == "U-W" ? " Power" : " power"), "Label_" + l + (p == "U-W" ? "_Power" : "_power"), false);
        add(p + " frequency", "Label_" + l + "_frequency", false);
    }
    add("Total Pin", "Label_TotalInputPower", false);
    add("Total Pout", "Label_TotalOutputPower", false);
    // The cut belongs to the column and not to the block: Total Pin and Total Pout are cut at the
    // blank, while the four columns that follow them keep their whole text.
    add("Q(Polarity)", "Label_Q_Polarity", true);
    add("Q(Var)", "Label_Q_Sum", true);
    add("PF(Polarity)", "Label_PF_Polarity", true);
    add("PF", "Label_PowerFactor", true);
    for (int n = 1; n <= 12; ++n) {
        add(QStringLiteral("ADC Vdc%1").arg(n), QStringLiteral("Label_Input%1AdcVolt").arg(n), true);
        add(QStringLiteral("ADC Idc%1").arg(n), QStringLiteral("Label_Input%1AdcCurr").arg(n), true);
        add(QStringLiteral("ADC Pdc%1").arg(n), QStringLiteral("Label_Input%1AdcPower").arg(n), true);
    }
    for (int k = 1; k <= 3; ++k) {
        add(QStringLiteral("ADC Grid Vac%1").arg(k), QStringLiteral("Label_Output%1AdcVolt").arg(k), true);
        add(QStringLiteral("ADC Grid Iac%1").arg(k), QStringLiteral("Label_Output%1AdcCurr").arg(k), true);
        add(QStringLiteral("ADC Grid Pac%1").arg(k), QStringLiteral("Label_Output%1AdcPower").arg(k), true);
        add(QStringLiteral("ADC Grid Vac%1_Red").arg(k), QStringLiteral("Label_Output%1AdcVRed").arg(k), true);
    }
    // The Out columns form a run of their own after the last Grid column, so the two loops cannot
    // be merged without changing the expected order.
    for (int k = 1; k <= 3; ++k) {
        add(QStringLiteral("ADC Out Vac%1").arg(k), QStringLiteral("Label_Output%1AdcVout").arg(k), true);
        add(QStringLiteral("ADC Out Vac%1_Red").arg(k), QStringLiteral("Label_Output%1AdcVoutRed").arg(k), true);
    }
    add("P bus", "Label_PbusAdcVolt", true);
    add("N bus", "Label_NbusAdcVolt", true);

    const DataLogCatalogue &catalogue = DataLogBlocks();
    const std::vector<int> blocks = VisibleDataLogBlocks(w, catalogue);
    // Splitting at bare commas works here because none of these captions holds a comma, a quote or
    // a line end, so no field is quoted.
    const QStringList header = DataLogHeaderLine(w, catalogue, blocks).split(u',');
    const QStringList row = DataLogRowLine(w, catalogue, blocks, 7, QTime(14, 30, 0)).split(u',');
    // The list holds 84 columns. Five fields are added to that: the empty one before the first
    // comma, ID, SN, PC Time, and the empty one after the closing comma, which makes 89. A
    // mismatch must stop the test, since the loop below indexes both lists.
    ASSERT_EQ(header.size(), int(expected.size()) + 5);
    ASSERT_EQ(row.size(), header.size());
    EXPECT_EQ(header.mid(0, 4), (QStringList{"", "ID", "SN", "PC Time"}));
    // The serial number keeps its " u", so it is not cut like a Token value, and the seconds are
    // written without a leading zero.
    EXPECT_EQ(row.mid(0, 4), (QStringList{"", "7", "Label_KorvoSN u", "14:30:0"}));
    EXPECT_EQ(header.last(), "");
    EXPECT_EQ(row.last(), "");
    for (size_t i = 0; i < expected.size(); ++i) {
        const auto &[name, label, whole] = expected[i];
        // The four leading fields shift the first block column to index 4.
        EXPECT_EQ(header[int(i) + 4], name) << i;
        EXPECT_EQ(row[int(i) + 4], whole ? label + " u" : label) << name.toStdString();
    }
}

// The temperature blocks take their column names from their row titles; the
// energy and string-current blocks stand at their places in the catalogue.
TEST(DataLogLines, TemperatureEnergyAndStringCurrentBlocks)
{
    TForm_Main w;
    readertest::ShowOnlyBlocks(w, {w.Group_StringCurr2, w.Group_TotalPower, w.Group_OutputPower, w.Group_Temper2,
                                   w.Group_Temper1});
    // This has to run before the titles are set: the title labels also begin with "Label_", so a
    // later call would overwrite the names given below.
    nameEveryLabel(w);
    const char *titles1[] = {"Ambient", "Boost", "Boost/Buck", "Inverter"};
    QLabel *const title1[] = {w.Label_TemperTitle11, w.Label_TemperTitle12, w.Label_TemperTitle13,
                              w.Label_TemperTitle14};
    QLabel *const title2[] = {w.Label_TemperTitle21, w.Label_TemperTitle22, w.Label_TemperTitle23,
                              w.Label_TemperTitle24, w.Label_TemperTitle25, w.Label_TemperTitle26,
                              w.Label_TemperTitle27, w.Label_TemperTitle28};
    for (int n = 0; n < 4; ++n)
        vcl::setCaption(title1[n], titles1[n]);
    for (int n = 0; n < 8; ++n)
        vcl::setCaption(title2[n], QStringLiteral("Heat %1").arg(n + 1));

    QStringList names, values;
    for (int n = 0; n < 4; ++n) {
        names << titles1[n];
        values << QStringLiteral("Label_Temperature1%1").arg(n + 1);
    }
    for (int n = 1; n <= 8; ++n) {
        names << QStringLiteral("Heat %1").arg(n);
        values << QStringLiteral("Label_TemperatureNTC%1").arg(n);
    }
    names << "Today Wh" << "Today RunTime" << "Total Wh" << "Total RunTime";
    values << "Label_TodayWh" << "Label_Runtime" << "Label_TotalWh" << "Label_TotalRuntime";
    // Two of these six values are cut and four are whole, so the expected texts carry " u" only
    // from Label_Q_Polarity onwards.
    names << "Total Pin" << "Total Pout" << "Q(Polarity)" << "Q(Var)" << "PF(Polarity)" << "PF";
    values << "Label_TotalInputPower" << "Label_TotalOutputPower" << "Label_Q_Polarity u" << "Label_Q_Sum u"
           << "Label_PF_Polarity u" << "Label_PowerFactor u";
    // The second string-current block goes on counting where a first one of 24 would end, so its
    // columns are sc25 to sc48.
    for (int s = 25; s <= 48; ++s) {
        names << QStringLiteral("sc%1").arg(s);
        values << QStringLiteral("Label_StringCurr%1").arg(s);
    }

    const DataLogCatalogue &catalogue = DataLogBlocks();
    const std::vector<int> blocks = VisibleDataLogBlocks(w, catalogue);
    const QStringList header = DataLogHeaderLine(w, catalogue, blocks).split(u',');
    const QStringList row = DataLogRowLine(w, catalogue, blocks, 1, QTime(0, 0, 0)).split(u',');
    // Comparing the lists as a whole checks names and order together. The size check further down
    // catches surplus columns, which mid() would hide.
    EXPECT_EQ(header.mid(4, names.size()), names);
    EXPECT_EQ(row.mid(4, values.size()), values);
    EXPECT_EQ(header.size(), names.size() + 5);

    // A title changed later changes the next header only.
    vcl::setCaption(w.Label_TemperTitle21, QStringLiteral("Sink"));
    // Index 8 is the first column of Group_Temper2: four leading fields, then the four columns of
    // Group_Temper1. The same block list is passed again, so the new name can only come from
    // reading the caption at the time of the call.
    EXPECT_EQ(DataLogHeaderLine(w, catalogue, blocks).split(u',')[4 + 4], "Sink");
}

// With no block visible a row is just the leading fields and the closing comma, which leaves the
// quoting of the serial number easy to see.
TEST(DataLogLines, LeadingColumnsAndQuotingOfFieldsThatWouldShiftAColumn)
{
    TForm_Main w;
    const DataLogCatalogue &catalogue = DataLogBlocks();
    readertest::ShowOnlyBlocks(w, {});
    struct Case {
        QString sn;
        int id;
        QTime time;
        const char *expected;
    };
    // A comma puts the field in quotes, and a quote inside it is doubled as well: say "x" becomes
    // "say ""x""". Hours, minutes and seconds are not padded, so 09:05:07 is written 9:5:7.
    const Case cases[] = {
        {"T20K3P2311B004", 2, QTime(9, 5, 7), ",2,T20K3P2311B004,9:5:7,"},
        {"??", 255, QTime(23, 59, 59), ",255,??,23:59:59,"},
        {"S5K,1P", 1, QTime(0, 0, 0), ",1,\"S5K,1P\",0:0:0,"},
        {"say \"x\"", 1, QTime(10, 0, 0), ",1,\"say \"\"x\"\"\",10:0:0,"},
    };
    for (const Case &c : cases) {
        vcl::setCaption(w.Label_KorvoSN, c.sn);
        EXPECT_EQ(DataLogRowLine(w, catalogue, VisibleDataLogBlocks(w, catalogue), c.id, c.time), c.expected);
    }
    EXPECT_EQ(DataLogHeaderLine(w, catalogue, VisibleDataLogBlocks(w, catalogue)), ",ID,SN,PC Time,");

    // A whole-text value with a comma or a line end stays in its column.
    readertest::ShowOnlyBlocks(w, {w.Group_TotalPower});
    nameEveryLabel(w);
    vcl::setCaption(w.Label_KorvoSN, "SN");
    vcl::setCaption(w.Label_PowerFactor, "0.98,lag\r\nx");
    // The cut comes before the quoting: "1,5 kW" is first shortened to 1,5 and then quoted because
    // of the comma that is left.
    vcl::setCaption(w.Label_TotalInputPower, "1,5 kW");
    EXPECT_EQ(DataLogRowLine(w, catalogue, VisibleDataLogBlocks(w, catalogue), 3, QTime(1, 2, 3)),
              ",3,SN,1:2:3,\"1,5\",Label_TotalOutputPower,Label_Q_Polarity u,Label_Q_Sum u,"
              "Label_PF_Polarity u,\"0.98,lag\r\nx\",");
}

// A small catalogue made by hand tests the two composed kinds of name: Caption takes the text of a
// title label, and PollRow joins the shown type with the address, as in "HR" and "33552" giving
// HR33552.
TEST(DataLogLines, ComposedNamesFollowTheWindowWhenTheHeaderIsWritten)
{
    TForm_Main w;
    QComboBox *type = w.Combo_COM;
    type->clear();
    type->addItems({"Coil", "IR", "HR"});
    DataLogColumn title;
    title.name = DataLogColumn::Name::Caption;
    title.titleLabel = &ui::TForm_Main::Label_TotalInputTitle;
    title.value = &ui::TForm_Main::Label_TotalInputPower;
    DataLogColumn poll;
    poll.name = DataLogColumn::Name::PollRow;
    poll.pollType = &ui::TForm_Main::Combo_COM;
    poll.pollAddr = &ui::TForm_Main::Edit_StartID;
    poll.value = &ui::TForm_Main::Label_TotalOutputPower;
    poll.cut = DataLogCut::Whole;
    // The entries are pointers to members, so the catalogue is tied to no window; the window
    // passed to DataLogHeaderLine supplies the actual controls.
    const DataLogCatalogue catalogue = {{&ui::TForm_Main::Group_TotalPower, {title, poll}}};

    struct Case {
        QString caption;
        int typeIndex;
        QString addr;
        const char *expected;
    };
    const Case cases[] = {
        {"NTC1", 2, "33552", ",ID,SN,PC Time,NTC1,HR33552,"},
        {"Heat sink, top", 0, "5", ",ID,SN,PC Time,\"Heat sink, top\",Coil5,"},
        {"", -1, "40001", ",ID,SN,PC Time,,40001,"}, // no type shown: the address alone
    };
    for (const Case &c : cases) {
        vcl::setCaption(w.Label_TotalInputTitle, c.caption);
        vcl::setItemIndex(type, c.typeIndex);
        w.Edit_StartID->setText(c.addr);
        // The list {0} picks the only catalogue entry by its index, without asking which blocks
        // are visible.
        EXPECT_EQ(DataLogHeaderLine(w, catalogue, {0}), c.expected);
    }
}

// Members are destroyed in reverse order, so the declaration order matters: the window is built
// after the clock and the dialogs are replaced, and it is gone before either is put back.
class DataLogWriters : public ::testing::Test {
protected:
    void SetUp() override
    {
        // ReportingActive lives outside the fixture, so it is cleared before and after each test
        // to keep one test's recording state from reaching the next.
        ReportingActive = 0;
        readertest::ShowOnlyBlocks(w, {w.Group_GetDC1, w.Group_GetVbus});
        nameEveryLabel(w);
        // Set after nameEveryLabel, which would otherwise replace the serial number with the
        // label's own name.
        vcl::setCaption(w.Label_KorvoSN, "SN1");
    }
    void TearDown() override { ReportingActive = 0; }
    QString file(const char *name) const { return dir.path() + u'/' + QLatin1String(name); }

    QTemporaryDir dir;
    FakeClock clk{QDateTime(QDate(2026, 3, 7), QTime(9, 5, 7))};
    ScopedClock scopedClock{clk};
    ScriptedDialogs dialogs;
    ScopedDialogs scopedDialogs{dialogs};
    TForm_Main w;
};

// The columns are fixed when the header is written. A later row fills those same columns even if
// the visible blocks have changed since.
TEST_F(DataLogWriters, RowsKeepTheHeaderColumnsWhenBlocksComeAndGo)
{
    const QString path = file("Log_2026.3.7_001.csv");
    ASSERT_EQ(TForm_Main::WriteDataLogHeader(&w, path), 0);
    ASSERT_EQ(TForm_Main::WriteDataLogRow(&w, path, 2), 0);
    // A layout change during the run: Vbus goes, AC1 comes.
    readertest::ShowOnlyBlocks(w, {w.Group_GetDC1, w.Group_GetAC1});
    vcl::setCaption(w.Label_Vdc1, "611.5 V");
    // The step is in milliseconds, so the next row's time moves from 9:5:7 to 9:5:8.
    clk.advance(1000);
    ASSERT_EQ(TForm_Main::WriteDataLogRow(&w, path, 2), 0);
    // All three lines hold nine commas. In the last one Pbus and Nbus are empty because their
    // block is no longer shown, and the newly shown Group_GetAC1 adds nothing because the header
    // has no columns for it.
    EXPECT_EQ(readAll(path), QByteArray(",ID,SN,PC Time,Vdc1,Idc1,Pdc1,Pbus,Nbus,\r\n"
                                        ",2,SN1,9:5:7,Label_Vdc1,Label_Idc1,Label_Pdc1,Label_PBus,Label_NBus,\r\n"
                                        ",2,SN1,9:5:8,611.5,Label_Idc1,Label_Pdc1,,,\r\n"));
    EXPECT_TRUE(dialogs.shown().empty());

    // A header is never written over an existing file.
    QString error;
    EXPECT_EQ(TForm_Main::WriteDataLogHeader(&w, path, &error), 1);
    EXPECT_FALSE(error.isEmpty());
    // The start of the first data row is part of the comparison, so a file that had been emptied
    // and given a fresh header would fail here.
    EXPECT_TRUE(readAll(path).startsWith(",ID,SN,PC Time,Vdc1,Idc1,Pdc1,Pbus,Nbus,\r\n,2,"));
}

// Each pass starts a recording, writes one good row, breaks the target in its own way and then
// expects the same outcome: result 1, recording off, both timers stopped and one message.
TEST_F(DataLogWriters, ARowThatCannotBeWrittenStopsTheRecordingWithAMessageAndKeepsTheFile)
{
    enum class Break { Directory, Deleted, DiskFull };
    for (Break how : {Break::Directory, Break::Deleted, Break::DiskFull}) {
        SCOPED_TRACE(int(how));
        // The passes share one window and one dialog list, so the earlier message has to go before
        // exactly one can be expected.
        dialogs.clear();
        // Each pass needs its own name, since WriteDataLogHeader refuses a file that is already
        // there.
        const QString path = file(how == Break::Directory ? "a.csv" : how == Break::Deleted ? "b.csv" : "c.csv");
        ASSERT_EQ(TForm_Main::WriteDataLogHeader(&w, path), 0);
        ReportingActive = 1;
        w.Timer_Record->start();
        w.Timer_Datalog->start();
        ASSERT_EQ(TForm_Main::WriteDataLogRow(&w, path, 1), 0);
        // These bytes are taken after a good row, so the last comparison covers the header and
        // recorded data.
        const QByteArray written = readAll(path);

        QString target = path;
        switch (how) {
        case Break::Directory: // holds for root as well
            ASSERT_TRUE(QFile::rename(path, path + ".kept"));
            ASSERT_TRUE(QDir().mkdir(path));
            break;
        // AppendLineToFile returns 0 for an absent file, but for WriteDataLogRow a log that has
        // vanished during the recording is a failure that stops it.
        case Break::Deleted:
            ASSERT_TRUE(QFile::rename(path, path + ".kept"));
            break;
        // The row goes to a device that answers writes with "no space left", so the log itself
        // stays where it is. The copy gives this pass a ".kept" file for the shared comparison
        // below.
        case Break::DiskFull:
            ASSERT_TRUE(QFile::copy(path, path + ".kept"));
            target = QStringLiteral("/dev/full");
            break;
        }
        EXPECT_EQ(TForm_Main::WriteDataLogRow(&w, target, 1), 1);
        EXPECT_EQ(ReportingActive, 0);
        EXPECT_FALSE(w.Timer_Record->isActive());
        EXPECT_FALSE(w.Timer_Datalog->isActive());
        // This must stop the test on a mismatch, because the next step reads the first entry.
        ASSERT_EQ(dialogs.shown().size(), 1u);
        const QString message = dialogs.shown()[0].text;
        EXPECT_TRUE(message.startsWith("Data recording stopped: cannot write " + target + ": ")) << qPrintable(message);
        // The text has to be longer than its fixed beginning, so a reason must follow the colon
        // whatever its wording is.
        EXPECT_GT(message.size(), QString("Data recording stopped: cannot write " + target + ": ").size());
        EXPECT_EQ(readAll(path + ".kept"), written);
        if (how == Break::Deleted) {
            EXPECT_FALSE(QFile::exists(path)) << "the row writer never makes the file";
        }
    }
}

} // namespace
