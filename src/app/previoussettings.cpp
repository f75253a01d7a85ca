#include "app/mainwindow.h"

#include "app/executorblocks.h"
#include "common/convert.h"
#include "common/valuehelpers.h"
#include "forms/vcl.h"
#include "platform/cappedfile.h"
#include "platform/fdwait.h"
#include "platform/inifile.h"

#include <QLineEdit>

#include <cerrno>
#include <vector>

// The previous-settings file carries the scan range, the language, the
// data-logger addresses, the hidden-tabs flag and the inverters found on the
// bus from one run to the next. It belongs to the installation: the program
// reads and updates it, never creates it.
namespace pv {

namespace {

// IDs kept in the file; an inverter at 254 is neither stored nor restored.
constexpr int kFirstStoredId = 1;
constexpr int kLastStoredId = 253;
// Baud indices 1 (9600) to 5 (115200); 0 is "not found".
constexpr int kLastBaudIndex = 5;

QString idKey(int id)
{
    return QStringLiteral("ID%1").arg(id);
}

} // namespace

int TForm_Main::LoadPreviousSet(TForm_Main *window, const QString &path)
{
    const IniFile ini(path, filecap::kProfileFile);
    if (!ini.exists())
        return 1;
    if (const QString refused = ini.refusal(); !refused.isEmpty()) {
        ReportCommandLine(window, refused);
        return 2;
    }
    TForm_Main &w = *window;
    Modbus &link = w.ModbusLink;

    vcl::setText(w.Edit_StartID, ini.readString(QStringLiteral("Search"), QStringLiteral("StartID")));
    vcl::setText(w.Edit_EndID, ini.readString(QStringLiteral("Search"), QStringLiteral("EndID")));

    // Values edited by hand are taken only where they mean something: a
    // language outside the three reads as English.
    const int language = StrToIntOrZero(ini.readString(QStringLiteral("Language"), QStringLiteral("Set")));
    w.Language = language >= 0 && language <= 2 ? language : 0;
    w.HideTab = StrToIntOrZero(ini.readString(QStringLiteral("Search"), QStringLiteral("HideTab")));

    QLineEdit *const ipEdits[] = {w.Edit_PLC_IP1, w.Edit_PLC_IP2, w.Edit_PLC_IP3, w.Edit_PLC_IP4};
    for (int i = 0; i < 4; ++i)
        vcl::setText(ipEdits[i], ini.readString(QStringLiteral("PLC"), QStringLiteral("IP%1").arg(i + 1)));

    for (int id = kFirstStoredId; id <= kLastStoredId; ++id) {
        int baud = StrToIntOrZero(ini.readString(QStringLiteral("InvExist"), idKey(id)));
        // A baud index the port has no rate for marks no inverter.
        if (baud < 0 || baud > kLastBaudIndex)
            baud = 0;
        link.InvExist[id] = baud;
        link.InvIdList[id] = baud > 0 ? id : 0;
    }
    CompactIdTable(w.FoundList, link.InvIdList, link.InvExist);
    return 0;
}

int TForm_Main::SavePreviousSet(TForm_Main *window, const QString &path, QString *reason)
{
    IniFile ini(path, filecap::kProfileFile);
    if (!ini.exists()) {
        if (reason)
            *reason = errnoText(ENOENT);
        return 1;
    }
    const TForm_Main &w = *window;
    const Modbus &link = w.ModbusLink;

    // Every changed key in one replace of the file, so a kill during the
    // save at close leaves the old file or the new one. A key that already
    // reads as its value is left alone, byte for byte.
    std::vector<IniFile::Entry> changed;
    auto put = [&](const QString &section, const QString &key, const QString &value) {
        if (!ini.valueExists(section, key) || ini.readString(section, key) != value)
            changed.push_back({section, key, value});
    };

    put(QStringLiteral("Language"), QStringLiteral("Set"), QString::number(w.Language));
    put(QStringLiteral("Search"), QStringLiteral("StartID"), vcl::text(w.Edit_StartID));
    put(QStringLiteral("Search"), QStringLiteral("EndID"), vcl::text(w.Edit_EndID));
    const QLineEdit *const ipEdits[] = {w.Edit_PLC_IP1, w.Edit_PLC_IP2, w.Edit_PLC_IP3, w.Edit_PLC_IP4};
    for (int i = 0; i < 4; ++i)
        put(QStringLiteral("PLC"), QStringLiteral("IP%1").arg(i + 1), vcl::text(ipEdits[i]));
    for (int id = kFirstStoredId; id <= kLastStoredId; ++id) {
        const int baud = link.InvIdList[id] == id ? link.InvExist[id] : 0;
        put(QStringLiteral("InvExist"), idKey(id), QString::number(baud));
    }
    if (changed.empty() || ini.writeStrings(changed))
        return 0;
    if (reason)
        *reason = ini.lastReason();
    return 2;
}

} // namespace pv
