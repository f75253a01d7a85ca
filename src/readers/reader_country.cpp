// The country and region settings: country, display language, reclosure
// time, Modbus ID, RS-485 rate and start-up time. The country's name comes
// from the logic-country table, which is loaded again while it gives no
// usable name.

#include "readers/reader_country.h"

#include "app/logiccountry.h"
#include "app/mainwindow.h"
#include "forms/vcl.h"

#include <span>

namespace pv::readers {

namespace {

using UI = ui::TForm_Main;

const char *const kLanguages[] = {"English", "German", "French", "Italian", "Spanish", "Nederlands"};
const char *const kBaudRates[] = {"2400", "4800", "9600", "19200", "38400"};
// Up to 300 s the reclosure time is held in hundredths in HR 48154; above
// that in seconds in HR 48153.
constexpr int kReclosureSecondsAbove = 300;
constexpr int kUsableNameLength = 3;

// The name of a code as the table holds it (with its line end), for the check.
QString heldCountryName(const TForm_Main &w, int code)
{
    if (code == 0)
        return QStringLiteral("DEFAULT");
    if (code == 1)
        return QStringLiteral("CUSTOM");
    if (code < kCountryCodes)
        return w.CountryNameTable[size_t(code)];
    return w.CountryNameShown(code);
}

// What the label can show of any code: the held name, or the table's name
// once the table is loaded again.
QStringList countryTexts(const TForm_Main &w)
{
    QStringList texts = TextsOfEveryWord([&w](quint16 code) { return CountryDisplayName(heldCountryName(w, code)); });
    texts << TextsOfEveryWord([&w](quint16 code) { return w.CountryNameShown(code); });
    texts.removeDuplicates();
    return texts;
}

QStringList textsOf(std::span<const char *const> table)
{
    QStringList texts;
    for (const char *text : table)
        texts << QString::fromLatin1(text);
    return texts;
}

QString reclosureText(int seconds)
{
    return QStringLiteral("%1 sec").arg(seconds);
}

void showCountry(Pass &p, const Reply &r)
{
    TForm_Main &w = p.w;
    const int code = r.word(0);
    const QString held = heldCountryName(w, code);
    vcl::setCaption(w.Label_Country, CountryDisplayName(held));
    if (held.size() < kUsableNameLength || w.LogicCountryCount == 0) {
        // Its result is not used: a failed load is tried again next pass.
        w.LoadLogicCountries(0);
        vcl::setCaption(w.Label_Country, w.CountryNameShown(code));
    }
    PaintBlue(w, {&UI::Label_Country});
}

ReaderDesc makeCountry()
{
    ReaderDesc d = DescribeReader("ReadCountry", &UI::Group_Country, QStringLiteral("Country..."));
    d.steps.push_back(ReadHR(48161, 1).then(&showCountry));
    d.steps.push_back(ReadHR(48162, 1).then([](Pass &p, const Reply &r) {
        const int v = r.word(0);
        vcl::setCaption(p.w.Label_LanguageSelect, v < int(std::size(kLanguages)) ? QString::fromLatin1(kLanguages[v])
                                                                                  : QString());
        PaintBlue(p.w, {&UI::Label_LanguageSelect});
    }));
    d.steps.push_back(ReadHR(48154, 1).then([](Pass &p, const Reply &r) {
        p.count = r.word(0) / 100;
        p.flag = true;
    }));
    d.steps.push_back(ReadHR(48153, 1).then([](Pass &p, const Reply &r) {
        if (r.word(0) > kReclosureSecondsAbove)
            p.count = r.word(0);
        p.flag = true;
    }));
    d.steps.push_back(Run([](Pass &p) {
        vcl::setCaption(p.w.Label_ReclosureSet, reclosureText(p.count));
        if (p.flag)
            PaintBlue(p.w, {&UI::Label_ReclosureSet});
    }));
    d.steps.push_back(ReadHR(48163, 1).paint({RawField(0, &UI::Label_InverterID).paintBlue()}));
    d.steps.push_back(ReadHR(33821, 1).then([](Pass &p, const Reply &r) {
        const int v = r.word(0);
        if (v < int(std::size(kBaudRates)))
            vcl::setCaption(p.w.Label_Baudrate, QString::fromLatin1(kBaudRates[v]));
        PaintBlue(p.w, {&UI::Label_Baudrate});
    }));
    d.steps.push_back(ReadHR(33592, 1).paint(
        {Float2Field(0, &UI::Label_StartUpTime, " sec").paintBlue()}));
    d.painted = {
        {{&UI::Label_Country}, countryTexts},
        {{&UI::Label_LanguageSelect}, [] { return textsOf(kLanguages); }},
        {{&UI::Label_Baudrate}, [] { return textsOf(kBaudRates); }},
        // Hundredths of up to 300 s, or seconds above.
        {{&UI::Label_ReclosureSet}, [] { return TextsAtWordEnds([](quint16 v) { return reclosureText(v); }); }},
    };
    return d;
}

} // namespace

PV_READER(Country, makeCountry)

} // namespace pv::readers
