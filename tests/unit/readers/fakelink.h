#pragma once
// A scripted link for the reader tests: register contents, the paged window
// behind HR 800, a pending command, and per-request faults (transport
// failure, failed checks, wrong function code, a short reply). Every request
// is recorded.

#include "readers/readerengine.h"

#include "e2e/readers/showblocks.h"

#include "app/mainwindow.h"
#include "forms/vcl.h"
#include "forms/widgets.h"

#include <QByteArray>
#include <QLabel>
#include <QString>
#include <gtest/gtest.h>

#include <QtGlobal>

#include <functional>
#include <map>
#include <span>
#include <set>
#include <vector>

namespace readertest {

struct Asked {
    int reg, valueOrCount, fc;
    bool operator==(const Asked &o) const { return reg == o.reg && valueOrCount == o.valueOrCount && fc == o.fc; }
};
inline std::ostream &operator<<(std::ostream &os, const Asked &a)
{
    return os << "{" << a.reg << " " << a.valueOrCount << " fc" << a.fc << "}";
}

class FakeLink : public pv::readers::ReaderLink {
public:
    std::map<int, quint16> hr, ir;
    std::map<int, bool> coils;
    // Page -> (input register -> value) of the window IR 1056..1071; a page
    // echoes itself in IR 1056 unless a value for 1056 is given.
    std::map<int, std::map<int, quint16>> pages;
    bool pending = false;
    // 1-based request numbers that fail in transport, get a reply whose
    // checks failed, get another function code, or a reply one byte short.
    std::set<int> transportFails, checkFails, wrongFunction, shortReplies;
    std::vector<Asked> asked;

    void setHr(int reg, std::vector<quint16> words)
    {
        for (quint16 w : words)
            hr[reg++] = w;
    }
    void setIr(int reg, std::vector<quint16> words)
    {
        for (quint16 w : words)
            ir[reg++] = w;
    }
    void setPage(int page, int reg, std::vector<quint16> words)
    {
        for (quint16 w : words)
            pages[page][reg++] = w;
    }
    std::vector<Asked> reads() const
    {
        std::vector<Asked> out;
        for (const Asked &a : asked)
            if (a.fc <= 4)
                out.push_back(a);
        return out;
    }

    uint32_t request(uint32_t reg, uint16_t v, int fc) override
    {
        asked.push_back({int(reg), v, fc});
        const int n = int(asked.size());
        m_frame.assign(3, 0);
        m_ok = false;
        if (transportFails.count(n))
            return 1;
        m_frame[0] = 1;
        m_frame[1] = quint8(wrongFunction.count(n) ? fc + 1 : fc);
        if (fc == 3 || fc == 4) {
            for (int k = 0; k < v; ++k) {
                const quint16 w = value(fc, int(reg) + k);
                m_frame.push_back(quint8(w >> 8));
                m_frame.push_back(quint8(w & 0xFF));
            }
        } else if (fc == 1) {
            for (int k = 0; k < (v + 7) / 8; ++k) {
                quint8 b = 0;
                for (int i = 0; i < 8 && 8 * k + i < v; ++i)
                    b |= quint8(coils[int(reg) + 8 * k + i] ? 1 << i : 0);
                m_frame.push_back(b);
            }
        } else {
            if (fc == 6)
                hr[int(reg)] = v;
            if (fc == 5)
                coils[int(reg)] = v == 0xFF00;
            m_frame.resize(6, 0);
        }
        m_frame[2] = quint8(m_frame.size() - 3);
        if (shortReplies.count(n)) {
            m_frame[2] = quint8(m_frame[2] - 1);
            m_frame.pop_back();
        }
        m_frame.push_back(0); // where the CRC would be
        m_frame.push_back(0);
        m_ok = !checkFails.count(n);
        return 0;
    }
    bool accepted(int fc) const override { return m_ok && m_frame.size() > 1 && m_frame[1] == fc; }
    const uint8_t *frame() const override { return m_frame.data(); }
    int frameLength() const override { return int(m_frame.size()); }
    bool commandPending() const override { return pending; }

private:
    quint16 value(int fc, int reg)
    {
        if (fc == 4 && reg >= 1056 && reg <= 1071) {
            const int page = hr[800];
            const auto &p = pages[page];
            const auto it = p.find(reg);
            if (it != p.end())
                return it->second;
            return reg == 1056 ? quint16(page) : 0;
        }
        auto &space = fc == 3 ? hr : ir;
        const auto it = space.find(reg);
        return it == space.end() ? 0 : it->second;
    }
    std::vector<quint8> m_frame = std::vector<quint8>(3, 0);
    bool m_ok = false;
};

// A text as the registers that hold it: two characters a word, the first
// in the high byte; an odd length ends in a zero low byte.
inline std::vector<quint16> hiFirst(const char *s)
{
    const QByteArray b(s);
    std::vector<quint16> out;
    for (int i = 0; i < b.size(); i += 2)
        out.push_back(quint16(quint8(b[i]) << 8 | (i + 1 < b.size() ? quint8(b[i + 1]) : 0)));
    return out;
}

// A label with the text a reader is to leave in it.
struct Shown {
    pv::readers::LabelRef label;
    QString text;
};

// Puts "old" in red into the labels, so that what a reader paints (or
// leaves) shows.
inline void MarkOld(pv::TForm_Main &w, const std::vector<Shown> &shown)
{
    for (const Shown &s : shown) {
        pv::vcl::setCaption(w.*s.label, QStringLiteral("old"));
        pv::vcl::setFontColor(w.*s.label, pv::vcl::clRed);
    }
}

// Each label shows its text, or instead another (after a bad reply: "old"
// where the read never painted, "??" where it had), and still the red of
// MarkOld: for the readers that set no colour.
inline void ExpectShownUncoloured(const pv::TForm_Main &w, const std::vector<Shown> &shown,
                                  const char *instead = nullptr)
{
    for (const Shown &s : shown) {
        const QLabel *l = w.*s.label;
        EXPECT_EQ(pv::vcl::caption(l), instead ? QString::fromUtf8(instead) : s.text) << qPrintable(l->objectName());
        EXPECT_EQ(pv::vcl::fontColor(l), pv::vcl::clRed) << qPrintable(l->objectName()) << ": no colour is set";
    }
}

// A window for the readers that set no colour: mark() its labels old before
// a reader runs, expectShown() what they show after it.
class UncolouredTest : public ::testing::Test {
protected:
    void mark(const std::vector<Shown> &shown) { MarkOld(w, shown); }
    void expectShown(const std::vector<Shown> &shown, const char *instead = nullptr)
    {
        ExpectShownUncoloured(w, shown, instead);
    }
    pv::TForm_Main w;
};

// A window and a scripted link with the start-up scales, for reader tests:
// run() shows only the given blocks and runs the reader once.
class ReaderFixture : public ::testing::Test {
protected:
    void SetUp() override { SetStartScales(w); }
    int run(const pv::readers::ReaderDesc &d, std::initializer_list<pv::VclPanel *> blocks)
    {
        ShowOnlyBlocks(w, blocks);
        link.asked.clear();
        return pv::readers::RunReader(d, w, link, 0);
    }

    pv::TForm_Main w;
    FakeLink link;
};

// A reader's requests in order when its block is shown, its progress text,
// nothing while it is hidden, and the end of the cycle at a transport
// failure of its first request.
struct RequestOrder {
    const pv::readers::ReaderDesc &d;
    pv::VclPanel *block;
    const char *progress;
    std::vector<Asked> asked;
};

inline void ExpectRequestOrders(pv::TForm_Main &w, FakeLink &link, std::span<const RequestOrder> orders,
                                const std::function<void(FakeLink &)> &script = {})
{
    auto run = [&](const RequestOrder &o, bool shown) {
        for (pv::VclPanel *p : w.findChildren<pv::VclPanel *>())
            if (pv::vcl::tag(p) != 0)
                pv::vcl::setVisible(p, false);
        if (shown)
            pv::vcl::setVisible(o.block, true);
        link.asked.clear();
        return pv::readers::RunReader(o.d, w, link, 0);
    };
    for (const RequestOrder &o : orders) {
        SCOPED_TRACE(o.d.name);
        if (script)
            script(link);
        ASSERT_EQ(run(o, true), 0);
        EXPECT_EQ(link.asked, o.asked);
        EXPECT_EQ(w.StatusBar->panelText(2), o.progress);
        EXPECT_EQ(run(o, false), 0);
        EXPECT_TRUE(link.asked.empty()) << "hidden: nothing";
        link.transportFails = {1};
        EXPECT_EQ(run(o, true), 1) << "a transport failure ends the cycle";
        link.transportFails.clear();
    }
}

} // namespace readertest
