// The controls that the image code names at run time exist in the main
// window's descriptions with the kind the code expects.
#include "forms/formdesc.h"
#include "upgrade/metablock.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace pv {
namespace {

// Sorting by name gives the parser the files in the same order on each run. A file that cannot be
// opened is left out here and shows up only later, through a parse error or its missing controls.
FormDesc mainWindow()
{
    const QDir dir(QStringLiteral(PVCONSOLE_SOURCE_DIR "/src/forms/main"));
    QList<FormSourceFile> files;
    for (const QString &name : dir.entryList({QStringLiteral("*.form")}, QDir::Files, QDir::Name)) {
        QFile f(dir.filePath(name));
        if (f.open(QIODevice::ReadOnly))
            files.append({name, QString::fromUtf8(f.readAll())});
    }
    return parseForm(files);
}

TEST(ImageArea, NamedControlsExistWithTheirKind)
{
    const FormDesc form = mainWindow();
    ASSERT_TRUE(form.ok()) << form.errors.join(u'\n').toStdString();
    auto kindOf = [&](const QString &name) {
        const int i = form.indexOf(name);
        // A missing control turns into a kind of its own, so the test reports its name instead of
        // indexing with a negative number.
        return i < 0 ? QStringLiteral("<none>") : kindName(form.controls[i].kind);
    };
    for (const QString &name : MetaLabelNames()) {
        // Combo_Delay is the one meta field shown in a combo box; the others are labels. Each also
        // needs a caption label, named with a leading underscore.
        const QString want = name == QLatin1String("Combo_Delay") ? QStringLiteral("Combo") : QStringLiteral("Label");
        EXPECT_EQ(kindOf(name), want) << name.toStdString();
        EXPECT_EQ(kindOf(u'_' + name), QStringLiteral("Label")) << "caption of " << name.toStdString();
    }
    EXPECT_EQ(kindOf(QStringLiteral("Grid_HEX")), QStringLiteral("Table"));
    EXPECT_EQ(kindOf(QStringLiteral("List_UpgradeEvent")), QStringLiteral("List"));
}

} // namespace
} // namespace pv
