// Damaged and oversized files of the program folder, as the console reads
// them: each is refused with one event-log line and one status-bar message
// naming the file and the reason, what was read before stays, nothing on
// disk changes, and an 8 MiB file costs no memory of its size.

#include "programfolder.h"
#include "startupworld.h"
#include "support/useractions.h"

#include "app/mainwindow.h"
#include "forms/vcl.h"
#include "forms/widgets.h"
#include "platform/installsettings.h"

#include <QComboBox>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <random>
#include <string>

namespace {

using pv::TForm_Main;

// A field of /proc/self/status in kB ("VmRSS", "VmHWM"); -1 when absent.
long statusKb(const std::string &key)
{
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind(key + ":", 0) == 0)
            return std::stol(line.substr(key.size() + 1));
    return -1;
}

// Starts the peak count (VmHWM) again from the memory in use now.
bool resetPeak()
{
    std::ofstream f("/proc/self/clear_refs");
    f << "5";
    f.flush();
    return bool(f);
}

// Name, size and digest of a file (or a folder's name): what the disk
// holds, without holding a large file in memory.
QString print(const QFileInfo &info)
{
    QFile f(info.filePath());
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (info.isFile() && f.open(QIODevice::ReadOnly))
        hash.addData(&f);
    return QStringLiteral("%1 %2 %3 %4")
        .arg(info.filePath())
        .arg(info.isDir() ? QStringLiteral("folder") : QString::number(info.size()))
        .arg(QString::fromLatin1(hash.result().toHex()))
        .arg(info.exists());
}

// The same of everything below a folder.
QStringList fingerprint(const QString &root)
{
    QStringList out;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        out << print(it.fileInfo());
    }
    out.sort();
    return out;
}

enum class Damage { Padded, Folder, Empty, Nuls, Random };

// Replaces the file: its own lines followed by junk sections up to size
// (written in pieces, so the test itself holds no copy), a folder, nothing,
// NUL bytes or seeded random bytes.
void damage(const QString &path, Damage d, qint64 size)
{
    QFile::remove(path);
    if (d == Damage::Folder) {
        ASSERT_TRUE(QDir().mkpath(path));
        return;
    }
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    if (d == Damage::Nuls) {
        f.write(QByteArray(size, '\0'));
    } else if (d == Damage::Random) {
        std::mt19937 gen(3000);
        QByteArray bytes(size, Qt::Uninitialized);
        for (char &c : bytes)
            c = char(gen() & 0xFF);
        ASSERT_TRUE(bytes.contains('\0'));
        f.write(bytes);
    } else if (d == Damage::Padded) {
        f.write("[Version]\r\nHeight=5544\r\nTop=0\r\nLeft=0\r\n");
        QByteArray piece;
        for (int i = 0; piece.size() < (64 << 10); ++i)
            piece += "[Junk" + QByteArray::number(i) + "]\r\nHeight=40\r\nTop=0\r\nLeft=0\r\n";
        while (f.size() + piece.size() <= size)
            f.write(piece);
        f.write(QByteArray(size - f.size(), ';'));
        ASSERT_EQ(f.size(), size);
    }
}

enum class Read { StartUp, ChooseProfile, ShowPage, LogicCountries };

// What a read sets in the window, to show that a refused one set nothing.
QStringList state(const TForm_Main &w, Read read)
{
    QStringList out;
    switch (read) {
    case Read::StartUp:
        return {pv::vcl::text(w.Edit_StartID), pv::vcl::text(w.Edit_EndID), QString::number(w.FoundList.count),
                QString::number(w.Language)};
    case Read::ChooseProfile:
        return {pv::vcl::caption(w.Label_TemperTitle21), QString::number(w.ReclosureTimeRate)};
    case Read::ShowPage:
        for (const pv::VclPanel *block : {w.Group_Version, w.Group_Status, w.Group_GetDC1})
            out << QStringLiteral("%1 %2 %3 %4")
                       .arg(pv::vcl::height(block))
                       .arg(pv::vcl::top(block))
                       .arg(pv::vcl::left(block))
                       .arg(block->isVisible());
        return out;
    case Read::LogicCountries: return {w.CountryNameTable[0], w.CountryNameTable[5], QString::number(w.LogicCountryCount)};
    }
    return out;
}

TEST(RefusedFiles, EachSaysWhichFileAndWhyAndChangesNothing)
{
    struct Case {
        const char *what;
        const char *file; // below the program folder
        Damage damage;
        qint64 size;
        Read read;
        const char *reason;
        const char *form = "Cannot read %1: %2";
    };
    const Case cases[] = {
        {"8 MiB page file padded with junk sections", "Monitor/MonitorSet0.ZKR", Damage::Padded, 8 << 20,
         Read::ShowPage, "larger than 1 MiB (8388608 bytes)"},
        {"page file that is a folder", "Monitor/MonitorSet0.ZKR", Damage::Folder, 0, Read::ShowPage, "Is a directory"},
        {"NUL-filled page file", "Monitor/MonitorSet0.ZKR", Damage::Nuls, 5082, Read::ShowPage,
         "holds NUL bytes, not text"},
        {"0-byte page file", "Monitor/MonitorSet0.ZKR", Damage::Empty, 0, Read::ShowPage, "no usable line"},
        {"0-byte options file", "Monitor/MonitorSet.ZKR", Damage::Empty, 0, Read::ChooseProfile, "no usable line"},
        {"options file over 1 MiB", "Monitor/MonitorSet.ZKR", Damage::Padded, 2 << 20, Read::ChooseProfile,
         "larger than 1 MiB (2097152 bytes)"},
        {"3000 random bytes as the previous settings", "profile/PreviousSet.ZKR", Damage::Random, 3000, Read::StartUp,
         "holds NUL bytes, not text"},
        {"previous settings that are a folder", "profile/PreviousSet.ZKR", Damage::Folder, 0, Read::StartUp,
         "Is a directory"},
        {"installation settings over 256 KiB", "pvconsole.ini", Damage::Padded, 300 << 10, Read::StartUp,
         "larger than 256 KiB (307200 bytes)"},
        {"language table over 1 MiB", "profile/LangTable.ZKR", Damage::Padded, (1 << 20) + 2, Read::StartUp,
         "larger than 1 MiB (1048578 bytes)", "Language table %1 not used: %2"},
        {"country names full of NUL bytes", "LogicCountry/LogicID.ZKR", Damage::Nuls, 389, Read::LogicCountries,
         "holds NUL bytes, not text"},
        {"country names over 256 KiB", "LogicCountry/LogicID.ZKR", Damage::Padded, 1 << 20, Read::LogicCountries,
         "larger than 256 KiB (1048576 bytes)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        StartupWorld world;
        ProgramFolder &home = world.home;
        home.copyShipped({"profile", "Monitor", "LogicCountry"});
        home.write("Monitor/MonitorSet.ZKR", "[Temperature]\r\nLabe21=Inlet\r\n[reclosureTime]\r\nRate=25\r\n");
        const QString path = home.path(c.file);
        const QString message = QString::fromLatin1(c.form).arg(path, QLatin1String(c.reason));
        if (c.read == Read::StartUp) {
            // German, so that start-up reads the language table.
            home.write("profile/PreviousSet.ZKR", "[Language]\r\nSet=1\r\n[Search]\r\nStartID=1\r\nEndID=32\r\n");
            ASSERT_NO_FATAL_FAILURE(damage(path, c.damage, c.size));
        }
        std::unique_ptr<pv::ScopedInstallSettings> install;
        if (QLatin1String(c.file) == QLatin1String("pvconsole.ini"))
            install = std::make_unique<pv::ScopedInstallSettings>(pv::InstallSettings::load(home.root()));
        auto disk = fingerprint(home.root());

        auto w = std::make_unique<TForm_Main>();
        w->show();
        // Start-up: the form's scan range, no inverter, and the language of
        // the previous settings unless they are the file refused.
        const bool previousRefused = QLatin1String(c.file) == QLatin1String("profile/PreviousSet.ZKR");
        QStringList before = {QStringLiteral("1"), QStringLiteral("32"), QStringLiteral("0"),
                              previousRefused ? QStringLiteral("0") : QStringLiteral("1")};
        if (c.read != Read::StartUp) {
            if (c.read == Read::LogicCountries) {
                w->LogicCountryFlags.fill(1);
                ASSERT_EQ(w->LoadLogicIdFile(home.path("LogicCountry")), 0);
            } else {
                usertest::Choose(w->Combo_SelectMode, w->Combo_SelectMode->findText("Monitor"));
            }
            before = state(*w, c.read);
            ASSERT_NO_FATAL_FAILURE(damage(path, c.damage, c.size));
            disk = fingerprint(home.root());
            w->List_Event->clear();
            const bool peakCounted = resetPeak();
            const long inUse = statusKb("VmRSS");
            if (c.read == Read::LogicCountries)
                EXPECT_EQ(w->LoadLogicIdFile(home.path("LogicCountry")), 1);
            else
                usertest::Choose(w->Combo_SelectMode, w->Combo_SelectMode->findText("Monitor"));
            const long grown = (peakCounted ? statusKb("VmHWM") : statusKb("VmRSS")) - inUse;
            EXPECT_LT(grown, 4 * 1024) << "kB more for reading it";
        }
        EXPECT_EQ(state(*w, c.read), before);
        const QStringList events = w->List_Event->toPlainText().split(u'\n', Qt::SkipEmptyParts);
        EXPECT_EQ(events.count(message), 1) << events.join(u'\n').toStdString();
        EXPECT_EQ(w->StatusBar->panelText(TForm_Main::MessagePanel), message);
        // The installation's settings are told at start-up in a box too.
        EXPECT_EQ(world.dialogs.texts(), install ? QStringList{message} : QStringList{})
            << world.dialogs.texts().join(u'|').toStdString();
        EXPECT_EQ(fingerprint(home.root()), disk);
        // Closing saves what it saves, never into the refused file.
        const QString refused = print(QFileInfo(path));
        w->close();
        w.reset();
        EXPECT_EQ(print(QFileInfo(path)), refused);
    }
}

} // namespace
