// The logic-country table: which country codes the connected inverter
// accepts, named from the logic-country file, and the two country boxes
// that offer them ordered by first character.

#include "app/logiccountry.h"
#include "app/mainwindow.h"

#include "app/executorblocks.h"
#include "forms/vcl.h"
#include "platform/cappedfile.h"
#include "platform/codepage.h"

#include <QComboBox>

namespace pv {

namespace {

constexpr uint32_t kFlagsRegister = 41269;
constexpr int kFlagWords = 20;
constexpr int kFlagTries = 5;
const QString kNoFile = QStringLiteral("NONE");
const QString kEndOfList = QStringLiteral("END");

// A name with fewer characters (a line end alone) is not offered.
constexpr int kOfferedMinLength = 2;

void refill(QComboBox *box, const QStringList &names)
{
    if (!box)
        return;
    box->clear();
    for (const QString &name : names)
        box->addItem(CountryDisplayName(name));
    vcl::setItemIndex(box, -1);
}

} // namespace

QString TForm_Main::CountryNameShown(int code) const
{
    if (code < 0 || code >= kCountryCodes)
        return QStringLiteral("Unknown (%1)").arg(code);
    return CountryDisplayName(CountryNameTable[size_t(code)]);
}

int TForm_Main::LoadLogicIdFile(const QString &folder)
{
    const QString path = folder + u'/' + QString::fromLatin1(kLogicCountryFile);
    const CappedRead file = readCappedFile(path, filecap::kLogicCountries);
    const QString why = file.read() ? textFileProblem(file.bytes) : file.reason;
    if (file.status != CappedRead::Status::Missing && !why.isEmpty()) {
        // The names read before stay.
        ReportCommandLine(this, refusedReadMessage(path, why));
        return 1;
    }
    for (QString &name : CountryNameTable)
        name.clear();
    if (!file.read()) {
        CountryNameTable[0] = kNoFile;
        return 0;
    }
    const QStringList pieces = SplitLogicCountryFile(file.bytes);

    LogicCountryCount = 0;
    int p = 0;
    for (int n = 0; n < int(pieces.size()); ++n) {
        if (n < kCountryFlags && LogicCountryFlags[size_t(n)] == 1) {
            CountryNameTable[size_t(n)] = pieces[n];
            ++LogicCountryCount;
        }
        if (CountryNameTable[size_t(n)].size() >= kOfferedMinLength)
            LogicIdIndex[size_t(p++)] = n;
    }
    LogicIdIndexCount = p;
    return 0;
}

bool TForm_Main::readCountryFlags()
{
    Modbus &link = ModbusLink;
    if (link.RequestRetry(kFlagsRegister, kFlagWords, 4, kFlagTries) != RetryOutcome::Valid)
        return false;
    for (int w = 0; w < kFlagWords; ++w) {
        const quint16 word = link.ReplyWord(w);
        for (int b = 0; b < 16; ++b)
            LogicCountryFlags[size_t(16 * w + b)] = (word >> b) & 1;
    }
    return true;
}

int TForm_Main::LoadLogicCountries(int mode)
{
    Modbus &link = ModbusLink;
    bool read = false;
    if (mode == 1) {
        // Only an inverter that took its new ID and speed answers where the
        // link now is.
        for (int e = 0; e < Modbus::kScanEntries && !read; ++e) {
            if (link.ScanSetOk[size_t(e)] != 1)
                continue;
            link.SlaveId = uint8_t(link.ScanId[size_t(e)]);
            read = readCountryFlags();
        }
    } else {
        read = readCountryFlags();
    }
    if (!read)
        return 1;
    LoadLogicIdFile(AppDir + QString::fromLatin1(kLogicCountryFolder));

    // The kept names in code order; item i belongs to code LogicIdIndex[i].
    QStringList items;
    for (const QString &name : CountryNameTable) {
        if (name == kEndOfList)
            break;
        if (name.size() >= kOfferedMinLength)
            items << name;
    }

    // Ordered by first character only, '0' to 'y'; within one character the
    // code order stays. Names starting elsewhere are not offered.
    for (QString &name : SortedCountryNames)
        name.clear();
    SortedCountryIndex.fill(0);
    int k = 0;
    QStringList sorted;
    for (char16_t c = u'0'; c <= u'y'; ++c) {
        for (int i = 0; i < int(items.size()); ++i) {
            if (items[i].at(0) != QChar(c))
                continue;
            SortedCountryNames[size_t(k)] = items[i];
            SortedCountryIndex[size_t(k)] = LogicIdIndex[size_t(i)];
            sorted << items[i];
            ++k;
        }
    }

    refill(Combo_AutoID_SetCountry, sorted);
    refill(Combo_Country, sorted);
    return 0;
}

} // namespace pv
