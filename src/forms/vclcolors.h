/*
 * Gives the palette as plain 32-bit numbers and turns a colour's textual name into its number. The
 * constants also fill one table, which colorFromName searches, so a constant can be found by name
 * only if it has a row there too.
 */
#pragma once
#include <QString>
#include <QtGlobal>
#include <optional>

// Colour values as the window descriptions and the inverter pages give them:
// 0x00BBGGRR (blue in the high byte), and system colours with the top bit set
// and the system colour index in the low byte.
namespace pv::vcl {

inline constexpr quint32 clBlack = 0x000000;
// The low byte is red: 0x000080 is red at half strength, while 0x800000 below is half-strength
// blue.
inline constexpr quint32 clMaroon = 0x000080;
inline constexpr quint32 clGreen = 0x008000;
inline constexpr quint32 clOlive = 0x008080;
inline constexpr quint32 clNavy = 0x800000;
inline constexpr quint32 clPurple = 0x800080;
inline constexpr quint32 clTeal = 0x808000;
inline constexpr quint32 clGray = 0x808080;
inline constexpr quint32 clSilver = 0xC0C0C0;
inline constexpr quint32 clRed = 0x0000FF;
inline constexpr quint32 clLime = 0x00FF00;
inline constexpr quint32 clYellow = 0x00FFFF;
inline constexpr quint32 clBlue = 0xFF0000;
inline constexpr quint32 clFuchsia = 0xFF00FF;
inline constexpr quint32 clAqua = 0xFFFF00;
inline constexpr quint32 clWhite = 0xFFFFFF;

// Plain colours leave the top byte zero, so the two kinds can't collide: clWindow is 0xFF000005,
// clWhite 0x00FFFFFF.
inline constexpr quint32 clSystemColor = 0xFF000000;
inline constexpr quint32 clWindow = clSystemColor | 5;
inline constexpr quint32 clWindowText = clSystemColor | 8;
inline constexpr quint32 clHighlight = clSystemColor | 13;
inline constexpr quint32 clHighlightText = clSystemColor | 14;
inline constexpr quint32 clBtnFace = clSystemColor | 15;
inline constexpr quint32 clGrayText = clSystemColor | 17;
inline constexpr quint32 clBtnText = clSystemColor | 18;

struct NamedColor {
    const char *name;
    quint32 value;
};

// Names and values are paired by hand, so a new constant needs its own row here. Row order doesn't
// matter, as no name occurs twice.
inline constexpr NamedColor kNamedColors[] = {
    {"clBlack", clBlack},     {"clMaroon", clMaroon},         {"clGreen", clGreen},
    {"clOlive", clOlive},     {"clNavy", clNavy},             {"clPurple", clPurple},
    {"clTeal", clTeal},       {"clGray", clGray},             {"clSilver", clSilver},
    {"clRed", clRed},         {"clLime", clLime},             {"clYellow", clYellow},
    {"clBlue", clBlue},       {"clFuchsia", clFuchsia},       {"clAqua", clAqua},
    {"clWhite", clWhite},     {"clWindow", clWindow},         {"clWindowText", clWindowText},
    {"clHighlight", clHighlight}, {"clHighlightText", clHighlightText},
    {"clBtnFace", clBtnFace}, {"clGrayText", clGrayText},     {"clBtnText", clBtnText},
};

// The match is exact and case-sensitive: "clRed" gives 0x0000FF, "clred" gives nullopt. An unknown
// name can't be reported as 0, because that is clBlack.
inline std::optional<quint32> colorFromName(QStringView name)
{
    for (const NamedColor &c : kNamedColors)
        if (name == QLatin1StringView(c.name))
            return c.value;
    return std::nullopt;
}

} // namespace pv::vcl
