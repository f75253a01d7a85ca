#pragma once
// Rows of the setting tables through the generic handler, as tables of
// cases: what the user did, the window state, and the pending command (or
// the refusal and its message) that must come out.

#include "app/settings.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <span>

namespace settingrowstest {

using namespace pv::settings;

inline const SettingRow &row(const char *name)
{
    for (const auto table : AllRowTables())
        for (const SettingRow &r : table)
            if (qstrcmp(r.control, name) == 0)
                return r;
    ADD_FAILURE() << "no row for " << name;
    static const SettingRow none{};
    return none;
}

struct Form {
    int convention = 0, cosPhiSet = 0, variant = 0;
    operator FormState() const
    {
        FormState f;
        f.reactiveSignConvention = convention;
        f.cosPhiSet = cosPhiSet;
        f.reactivePowerMode = variant;
        return f;
    }
};

inline constexpr int kInd = 0, kCap = 1;

inline UserInput typed(const char *text, int list = kInd)
{
    UserInput in;
    in.text = QString::fromUtf8(text);
    in.auxIndex = list;
    return in;
}
// A radio button, check box or button: its state, and its second control's.
inline UserInput ticked(bool checked, int aux = 0)
{
    UserInput in;
    in.checked = checked;
    in.auxIndex = aux;
    return in;
}
inline UserInput chosen(int index, const char *text = "")
{
    UserInput in;
    in.index = index;
    in.text = QString::fromUtf8(text);
    return in;
}

// What the further controls a row reads show, in its order: list items by
// their index.
inline UserInput reading(std::initializer_list<int> items)
{
    UserInput in;
    for (const int index : items) {
        in.reads.emplace_back();
        in.reads.back().index = index;
    }
    return in;
}

struct Case {
    const char *control;
    UserInput in;
    Form form;
    std::optional<quint32> code; // nullopt: nothing queued
    quint32 reg = 0;
    int value = 0;
    const char *message = "";
    const char *label = nullptr;
};

// The command a row must queue, each field checked when the case gives it;
// without a code, nothing queued. message: the refusal's (or "").
struct Want {
    std::optional<quint32> code{};
    std::optional<quint32> reg{};
    std::optional<int> value{};
    std::optional<int> aux{};
    const char *message = "";
    const char *label = nullptr;
};

inline void ExpectPending(const Outcome &o, const Want &want)
{
    EXPECT_EQ(o.message, QString::fromUtf8(want.message));
    if (!want.code) {
        EXPECT_FALSE(o.queue);
        return;
    }
    ASSERT_TRUE(o.queue);
    EXPECT_EQ(o.cmd.code, *want.code);
    EXPECT_EQ(o.cmd.reg, want.reg);
    if (want.value) {
        EXPECT_EQ(o.cmd.value, quint16(*want.value));
    }
    if (want.aux) {
        EXPECT_EQ(o.cmd.aux, quint16(*want.aux));
    }
    if (want.label) {
        EXPECT_EQ(o.label, QString::fromLatin1(want.label));
    }
}

inline void ExpectOutcomes(std::span<const Case> cases)
{
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.control) + " " + c.in.text.toStdString());
        const Outcome o = Evaluate(row(c.control), c.in, c.form);
        EXPECT_EQ(o.queue, c.code.has_value());
        if (c.code && o.queue) {
            EXPECT_EQ(o.cmd.code, *c.code);
            EXPECT_EQ(o.cmd.reg, std::optional<quint32>(c.reg));
            ASSERT_TRUE(o.cmd.value.has_value());
            EXPECT_EQ(*o.cmd.value, quint16(c.value));
        }
        EXPECT_TRUE(o.message.contains(QLatin1String(c.message))) << qPrintable(o.message);
        if (!*c.message) {
            EXPECT_TRUE(o.message.isEmpty()) << qPrintable(o.message);
        }
        if (c.label) {
            EXPECT_EQ(o.label, QLatin1String(c.label));
        }
    }
}

} // namespace settingrowstest
