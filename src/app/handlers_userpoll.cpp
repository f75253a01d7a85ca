// The setting handlers of the four user poll blocks: Enter in a row's value
// edit writes that row's coil or holding register, named by the row's type
// box and address edit and parsed as its block shows it.

#include "app/settings.h"
#include "common/convert.h"
#include "readers/reader_userpoll.h"

namespace pv::settings {

namespace {

using K = ControlKind;

// A holding-register row queues a register write, a coil row a coil write
// (the executor turns 1 into the ON value), when both edits parse (else
// nothing, with the reason); an input-register row or a row without a type
// empties the slot. The value label turns red whenever the slot was set.
Outcome pollWrite(const SettingRow &row, const UserInput &in, const FormState &)
{
    const UserInput none;
    const UserInput &type = in.reads.size() > 0 ? in.reads[0] : none;
    const UserInput &address = in.reads.size() > 1 ? in.reads[1] : none;
    const int function = MapModeIndex(type.index);
    Outcome o;
    o.cmd.code = function == 3 ? 6 : function == 1 ? 5 : 0;
    if (o.cmd.code != 0) {
        // What the user typed must name a register and fit its panel.
        const std::optional<quint32> reg = readers::ParsePollAddress(address.text, &o.message);
        const std::optional<quint16> value =
            reg ? readers::ParsePollValue(readers::UserPollShow(row.constant), function, in.text, &o.message)
                : std::nullopt;
        if (!value)
            return o;
        o.cmd.reg = *reg;
        o.cmd.value = *value;
    }
    o.queue = true;
    return o;
}

// Row s (block digit, row number) reads its type box and address edit; the
// block tells how its value is typed.
#define PV_POLL_READS(s) constexpr const char *const kReads##s[] = {"Combo_PollType" #s, "Edit_PollAddr" #s};
#define PV_POLL_ROW(s, block)                                                                                       \
    SettingRow{.control = "Edit_PollVal" #s, .kind = K::Edit, .event = Event::Enter, .constant = (block),          \
               .rule = Rule::Custom, .compute = &pollWrite, .reads = kReads##s}
#define PV_POLL_BLOCK_READS(g)                                                                                      \
    PV_POLL_READS(g##1) PV_POLL_READS(g##2) PV_POLL_READS(g##3) PV_POLL_READS(g##4) PV_POLL_READS(g##5)            \
    PV_POLL_READS(g##6) PV_POLL_READS(g##7) PV_POLL_READS(g##8) PV_POLL_READS(g##9) PV_POLL_READS(g##10)
#define PV_POLL_BLOCK(g)                                                                                            \
    PV_POLL_ROW(g##1, g), PV_POLL_ROW(g##2, g), PV_POLL_ROW(g##3, g), PV_POLL_ROW(g##4, g),                         \
        PV_POLL_ROW(g##5, g), PV_POLL_ROW(g##6, g), PV_POLL_ROW(g##7, g), PV_POLL_ROW(g##8, g),                     \
        PV_POLL_ROW(g##9, g), PV_POLL_ROW(g##10, g)

PV_POLL_BLOCK_READS(0)
PV_POLL_BLOCK_READS(1)
PV_POLL_BLOCK_READS(2)
PV_POLL_BLOCK_READS(3)

const SettingRow kRows[] = {PV_POLL_BLOCK(0), PV_POLL_BLOCK(1), PV_POLL_BLOCK(2), PV_POLL_BLOCK(3)};

#undef PV_POLL_BLOCK
#undef PV_POLL_BLOCK_READS
#undef PV_POLL_ROW
#undef PV_POLL_READS

static_assert(std::size(kRows) == readers::kUserPollBlocks * readers::kUserPollRows);

} // namespace

std::span<const SettingRow> UserPollRows()
{
    return kRows;
}

} // namespace pv::settings
