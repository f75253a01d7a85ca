#pragma once
// How the readers show a register: signed, unsigned, or (bit fields, text
// tables, revisions, words signed by the window's power sign) neither for
// certain. Tests compare what is written, and what another reader shows,
// with it.

#include "readers/readers.h"

#include <map>
#include <optional>
#include <string>

namespace fieldkinds {

enum class Shown { Signed, Unsigned };

inline std::optional<Shown> shownAs(const pv::readers::Field &f)
{
    using pv::readers::Text;
    using pv::readers::Value;
    if (f.mask != 0)
        return std::nullopt;
    if (f.value == Value::Signed || f.text == Text::CosPhi || f.text == Text::QPercent || f.text == Text::QofPPoint)
        return Shown::Signed;
    const bool number = f.text == Text::Int || f.text == Text::TimesScale || f.text == Text::Scaled
                        || f.text == Text::Float1 || f.text == Text::Float2 || f.text == Text::Float3;
    if (f.value == Value::Word && number)
        return Shown::Unsigned;
    return std::nullopt;
}

// Register of the function's space: each way a reader shows it, with the
// name of a reader that shows it so.
using ShownKinds = std::map<quint32, std::map<Shown, std::string>>;

inline ShownKinds shownKinds(int function)
{
    ShownKinds shown;
    for (const pv::readers::ReaderDesc *d : pv::readers::AllReaders())
        for (const pv::readers::Step &st : d->steps) {
            if (st.kind != pv::readers::Step::Kind::Read || st.function != function || st.target || st.page != 0)
                continue;
            for (const pv::readers::Field &f : st.fields)
                if (const auto k = shownAs(f))
                    shown[st.reg + quint32(f.word)].emplace(*k, d->name);
        }
    return shown;
}

inline const char *kindName(Shown k)
{
    return k == Shown::Signed ? "signed" : "unsigned";
}

} // namespace fieldkinds
