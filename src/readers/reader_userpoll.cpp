// The user poll blocks. Each row is read afresh from its controls on every
// pass, so a changed address or type takes effect at the block's next read.

#include "readers/reader_userpoll.h"

#include "app/mainwindow.h"
#include "app/settings.h"
#include "common/convert.h"
#include "forms/vcl.h"
#include "link/modbus.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

#include <array>

namespace pv::readers {
namespace {

using F = ui::TForm_Main;

#define PV_ROW(s) UserPollRowRefs{&F::Combo_PollType##s, &F::Edit_PollAddr##s, &F::Label_PollVal##s, &F::Edit_PollVal##s}
#define PV_BLOCK(g)                                                                                          \
    std::array<UserPollRowRefs, kUserPollRows>{PV_ROW(g##1), PV_ROW(g##2), PV_ROW(g##3), PV_ROW(g##4),       \
                                               PV_ROW(g##5), PV_ROW(g##6), PV_ROW(g##7), PV_ROW(g##8),       \
                                               PV_ROW(g##9), PV_ROW(g##10)}
const std::array<std::array<UserPollRowRefs, kUserPollRows>, kUserPollBlocks> kUserPollRowRefs = {
    PV_BLOCK(0), PV_BLOCK(1), PV_BLOCK(2), PV_BLOCK(3)};
#undef PV_BLOCK
#undef PV_ROW

constexpr BlockRef kBlocks[kUserPollBlocks] = {&F::Group_Poll01, &F::Group_Poll02, &F::Group_Poll03,
                                               &F::Group_Poll04};

bool readsSomething(int function)
{
    return function == 1 || function == 3 || function == 4;
}

// One row: the type box gives the function code, the address edit the
// 1-based number; a row naming neither is skipped and keeps its label.
Step rowStep(int block, int row)
{
    const UserPollRowRefs &refs = UserPollRow(block, row);
    const PollShow show = UserPollShow(block);
    auto paint = [refs](Pass &p, const QString &text) {
        QLabel *label = p.w.*refs.value;
        vcl::setCaption(label, text);
        vcl::setFontColor(label, vcl::clBlue);
    };
    Step s = ReadHR(0, 1);
    s.at([refs, paint](Pass &p, uint32_t &reg, int &function) {
        function = MapModeIndex(vcl::itemIndex(p.w.*refs.type));
        if (!readsSomething(function))
            return false;
        const QString text = vcl::text(p.w.*refs.addr);
        // Empty, 0 or below names no register: the row keeps its label.
        const std::optional<qint64> whole = settings::ParseWhole(text, nullptr);
        if (text.trimmed().isEmpty() || (whole && *whole <= 0))
            return false;
        // What the write refuses is not read either: a larger number must
        // never read the register its low 16 bits would name.
        const std::optional<quint32> address = ParsePollAddress(text, nullptr);
        if (!address) {
            paint(p, QStringLiteral("Error"));
            return false;
        }
        reg = *address;
        p.count = function; // the decoder needs to know a coil from a word
        return true;
    });
    s.then([paint, show](Pass &p, const Reply &r) { paint(p, PollValueText(show, p.count, r)); });
    s.otherwise([paint](Pass &p) { paint(p, QStringLiteral("Error")); });
    return s;
}

ReaderDesc makeUserPollReader(int block)
{
    static const char *const names[] = {"ReadPoll01", "ReadPoll02", "ReadPoll03", "ReadPoll04"};
    ReaderDesc d = DescribeReader(names[block], kBlocks[block], QStringLiteral("Poll0%1...").arg(block + 1));
    for (int r = 0; r < kUserPollRows; ++r)
        d.steps.push_back(rowStep(block, r));
    return d;
}

} // namespace

const UserPollRowRefs &UserPollRow(int block, int row)
{
    return kUserPollRowRefs[size_t(block)][size_t(row)];
}

PollShow UserPollShow(int block)
{
    return block < 2 ? PollShow::Unsigned : block == 2 ? PollShow::Signed : PollShow::Hex;
}

QString PollValueText(PollShow show, int function, const Reply &r)
{
    if (function == 1)
        return QString::number(r.byte(0));
    switch (show) {
    case PollShow::Unsigned:
        return QString::number(r.word(0));
    case PollShow::Signed:
        return QString::number(r.signedWord(0));
    case PollShow::Hex:
        return QStringLiteral("%1").arg(r.word(0), 4, 16, QLatin1Char('0')).toUpper();
    }
    return QString();
}

const ReaderDesc &UserPollReader(int block)
{
    static const std::array<ReaderDesc, kUserPollBlocks> readers = {
        makeUserPollReader(0), makeUserPollReader(1), makeUserPollReader(2), makeUserPollReader(3)};
    return readers[size_t(block)];
}

PV_READER_CALL(Poll01, UserPollReader, 0)
PV_READER_CALL(Poll02, UserPollReader, 1)
PV_READER_CALL(Poll03, UserPollReader, 2)
PV_READER_CALL(Poll04, UserPollReader, 3)

std::optional<quint32> ParsePollAddress(const QString &text, QString *message)
{
    const std::optional<qint64> address = settings::ParseWhole(text, message);
    if (!address)
        return std::nullopt;
    // The link's own rule: from 1 on (0 would reach the wire as 65535) to
    // the last register a request can carry.
    if (*address < 1 || *address > qint64(Modbus::kLastRegisterNumber)) {
        if (message)
            *message = settings::OutOfRangeMessage(double(*address), 1, double(Modbus::kLastRegisterNumber));
        return std::nullopt;
    }
    return quint32(*address);
}

std::optional<quint16> ParsePollValue(PollShow show, int function, const QString &text, QString *message)
{
    if (show == PollShow::Hex) {
        // The hexadecimal panel takes what it shows: up to four digits.
        QString t = text.trimmed();
        if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
            t = t.mid(2);
        bool ok = !t.isEmpty() && t.size() <= 8;
        for (qsizetype i = 0; ok && i < t.size(); ++i)
            ok = QStringView(u"0123456789abcdefABCDEF").contains(t[i]);
        const quint32 v = ok ? t.toUInt(&ok, 16) : 0;
        if (!ok) {
            if (message)
                *message = text.trimmed().isEmpty()
                               ? settings::NotANumberMessage(text)
                               : QStringLiteral("'%1' is not a hexadecimal number").arg(text.trimmed().left(40));
            return std::nullopt;
        }
        if (v > 0xFFFF || (function == 1 && v > 1)) {
            if (message)
                *message = QStringLiteral("%1 is out of range (0 to %2)")
                               .arg(text.trimmed().toUpper(), function == 1 ? QStringLiteral("1") : QStringLiteral("FFFF"));
            return std::nullopt;
        }
        return quint16(v);
    }
    const std::optional<qint64> v = settings::ParseWhole(text, message);
    if (!v)
        return std::nullopt;
    // A coil is switched by 0 or 1; a register takes what its panel shows,
    // by the check the setting rows make.
    if (function == 1) {
        if (*v < 0 || *v > 1) {
            if (message)
                *message = settings::OutOfRangeMessage(double(*v), 0, 1);
            return std::nullopt;
        }
        return quint16(*v);
    }
    const settings::WordKind kind = show == PollShow::Unsigned ? settings::WordKind::Unsigned : settings::WordKind::Signed;
    return settings::FitWord(*v, kind, double(*v), 1, message);
}

void CleanUserPollBlock(TForm_Main &w, int block)
{
    for (int r = 0; r < kUserPollRows; ++r) {
        const UserPollRowRefs &refs = UserPollRow(block, r);
        vcl::setText(w.*refs.addr, QString());
        vcl::setItemIndex(w.*refs.type, -1);
        vcl::setText(w.*refs.edit, QString());
    }
}

} // namespace pv::readers
