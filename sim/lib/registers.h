#pragma once
#include <QByteArray>
#include <QList>
#include <QString>

#include <map>
#include <optional>
#include <tuple>

// What a simulated device holds behind its registers, as loaded from a data
// file: sparse coil, holding- and input-register maps plus the paged windows
// and clocks that make some registers depend on others. Register numbers are
// 1-based like the console's; the wire carries the number minus one.
namespace pvsim {

enum class Space { Coil, Holding, Input };

const char *spaceName(Space space); // "coil", "hr", "ir"
bool parseSpace(const QString &text, Space *space);

// One sparse map per space. Coils hold 0 or 1.
class RegisterMap {
public:
    bool has(Space space, int reg) const;
    std::optional<quint16> value(Space space, int reg) const;
    void set(Space space, int reg, quint16 value);
    // True when any register of [first, first + count) is present.
    bool anyIn(Space space, int first, int count) const;
    const std::map<int, quint16> &all(Space space) const { return m_maps[int(space)]; }

private:
    std::map<int, quint16> m_maps[3];
};

// A window of registers whose contents depend on a page number written to a
// holding register (the select). With `modulo` the page is the select's
// value modulo it; with `echo` the window's first register reads back the
// page unless the page's data gives it.
struct WindowDef {
    int select = 0;
    Space space = Space::Input;
    int first = 0;
    int count = 0;
    int modulo = 0;
    bool echo = false;

    bool contains(Space s, int reg) const { return s == space && reg >= first && reg < first + count; }
};

// A device clock: seconds since 1970 on the device's wall clock in two
// holding registers, high word first, and six calendar fields (year, month,
// day, hour, minute, second) that read it back.
struct ClockDef {
    int high = 0;
    int low = 0;
    Space fieldSpace = Space::Input;
    int firstField = 0;
};

// select register, page, space, register
using PageKey = std::tuple<int, int, int, int>;

struct DeviceSpec {
    QString name;
    QString file;
    int id = 1;
    int baud = 9600;
    int carrier = 3;
    bool viaLogger = false; // reached only through the data logger's power line
    bool legacy = false;    // the older series: STX frames only, no Modbus
    QByteArray serial;      // the 16 bytes the Auto-ID frames carry
    quint32 deviceWord = 0; // the ID probe's reply word
    RegisterMap registers;
    QList<WindowDef> windows;
    QList<ClockDef> clocks;
    std::map<PageKey, quint16> pages;
    std::map<std::pair<int, int>, QByteArray> legacyValues; // (class, item) -> data
};

} // namespace pvsim
