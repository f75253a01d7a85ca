#include "support/demoflow.h"

#include "app/langtable.h"
#include "app/mainwindow.h"
#include "forms/vcl.h"
#include "platform/inifile.h"
#include "platform/installsettings.h"
#include "platform/scripteddialogs.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <gtest/gtest.h>

namespace {

// Start-up in German and in French on the shipped data: every fixed caption
// shows the shipped table's text, none is missing from it, and after the
// Main page has been polled from the simulator the values are in while the
// captions still hold their translations.
class LanguageStart : public ::testing::TestWithParam<int> {};

TEST_P(LanguageStart, ShippedTableTranslatesAndTheReadersStillPaint)
{
    const int language = GetParam();
    DemoBench bench;
    ASSERT_TRUE(bench.ready()) << qPrintable(bench.error);
    ASSERT_TRUE(pv::IniFile(bench.home + "/profile/PreviousSet.ZKR")
                    .writeString("Language", "Set", QString::number(language)));
    pv::ScopedInstallSettings install{pv::InstallSettings{}};
    pv::ScriptedDialogs dialogs;
    pv::ScopedDialogs dialogScope(dialogs);

    const pv::LanguageTableFile table = pv::ReadLanguageTable(bench.home + "/profile/LangTable.ZKR");
    ASSERT_EQ(table.status, pv::LanguageTableFile::Status::Read);
    QHash<QString, QString> shown; // English caption -> the text the language shows
    for (qsizetype i = table.lines.size() - 1; i >= 1; --i) // the first row wins
        shown.insert(table.lines[i].first(), table.lines[i].value(language));

    pv::TForm_Main w;
    w.show();
    EXPECT_FALSE(w.List_Event->toPlainText().contains("Search Error")) << w.List_Event->toPlainText().toStdString();

    // Each fixed caption's English text, from the form description.
    QList<QPair<QWidget *, QString>> fixed;
    const pv::FormDesc &desc = w.uiForm().desc();
    for (int i = 0; i < desc.controls.size(); ++i) {
        QWidget *c = w.uiForm().widget(i);
        if (pv::vcl::tag(c) == 1 && (qobject_cast<QLabel *>(c) || qobject_cast<QRadioButton *>(c)))
            fixed.append({c, desc.controls[i].caption});
    }
    ASSERT_GT(fixed.size(), 1000);
    auto untranslated = [&] {
        QStringList out;
        for (const auto &[c, english] : fixed)
            if (pv::vcl::caption(c) != shown.value(english))
                out << c->objectName() + ": " + pv::vcl::caption(c);
        return out;
    };
    EXPECT_TRUE(untranslated().isEmpty()) << untranslated().join(", ").toStdString();
    EXPECT_EQ(w.Title_RapidShutdown->text(), language == 1 ? "Schnellabschaltung" : QString::fromUtf8("Arrêt rapide"));

    EXPECT_GE(PollMonitorPage(w, bench.pty), 0);
    bench.sim.stop();

    EXPECT_EQ(pv::vcl::caption(w.Label_KorvoSN), "S5K1P2308A0017");
    EXPECT_EQ(pv::vcl::fontColor(w.Label_Vdc1), pv::vcl::clBlue);
    EXPECT_NE(pv::vcl::caption(w.Label_VacR_Grid), "??");
    EXPECT_TRUE(untranslated().isEmpty()) << "after the passes: " << untranslated().join(", ").toStdString();
    EXPECT_TRUE(dialogs.shown().empty()) << dialogs.texts().join(" | ").toStdString();
}

INSTANTIATE_TEST_SUITE_P(GermanAndFrench, LanguageStart, ::testing::Values(1, 2));

} // namespace
