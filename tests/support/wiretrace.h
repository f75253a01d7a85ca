#pragma once
// Test tooling, not shipped: what the simulated bus heard, as lines a test
// compares: one per request ("2 HR 824 := 0", "2 coil 24628 := ON",
// "2 read HR 60417 x1") with the plain waits between them ("wait 500").

#include "support/simclock.h"

#include "lib/simulator.h"

#include <QByteArray>
#include <QString>

#include <vector>

namespace wiretest {

// The clock shared with the simulator, from a fixed date, standing still
// between waits. Waits of their own length (plain sleeps, and pumped waits on
// no descriptor) are recorded with the number of frames the bus had heard by
// then, so they can be put between the frames.
class WaitRecordingClock : public testsupport::SimFakeClock {
public:
    explicit WaitRecordingClock(pvsim::Simulator &s) : SimFakeClock(s), sim(s) {}
    void sleepMs(int ms) override
    {
        record(ms);
        SimClock::sleepMs(ms);
    }
    void pumpMs(int ms, int wakeFd = -1) override
    {
        if (wakeFd < 0)
            record(ms);
        SimClock::pumpMs(ms, wakeFd);
    }
    int framesSeen() const
    {
        int n = 0;
        for (const pvsim::JournalEntry &e : sim.journal())
            n += e.kind == pvsim::JournalEntry::Received;
        return n;
    }
    struct Wait {
        int afterFrames, ms;
    };
    std::vector<Wait> waits;
    const pvsim::Simulator &sim;

private:
    void record(int ms)
    {
        // The link's own short gaps are not the sequences' waits.
        if (ms < 100)
            return;
        settle();
        waits.push_back({framesSeen(), ms});
    }
};

// What the bus heard, in order: onRequest(entry, n) for each request the
// simulator received (n counting them from 1), each after the recorded waits
// that came before it, from the wait at index firstWait on; onWait(wait) for
// those, and last for the waits after the last request.
template <class OnWait, class OnRequest>
void WalkHeard(const WaitRecordingClock &clk, size_t firstWait, OnWait onWait, OnRequest onRequest)
{
    int frames = 0;
    size_t next = firstWait;
    for (const pvsim::JournalEntry &e : clk.sim.journal()) {
        if (e.kind != pvsim::JournalEntry::Received)
            continue;
        for (; next < clk.waits.size() && clk.waits[next].afterFrames <= frames; ++next)
            onWait(clk.waits[next]);
        onRequest(e, ++frames);
    }
    for (; next < clk.waits.size(); ++next)
        onWait(clk.waits[next]);
}

// A request of at least six bytes as one line, its slave ID first.
inline QString FrameLine(const QByteArray &bytes)
{
    const auto b = reinterpret_cast<const uchar *>(bytes.constData());
    const int reg = (b[2] << 8 | b[3]) + 1;
    const int value = b[4] << 8 | b[5];
    switch (b[1]) {
    case 3:
    case 4:
        return QStringLiteral("%1 read %2 %3 x%4").arg(b[0]).arg(b[1] == 3 ? "HR" : "IR").arg(reg).arg(value);
    case 5:
        return QStringLiteral("%1 coil %2 := %3").arg(b[0]).arg(reg).arg(value == 0xFF00 ? "ON" : "OFF");
    case 6:
        return QStringLiteral("%1 HR %2 := %3").arg(b[0]).arg(reg).arg(value);
    }
    return QStringLiteral("%1 fc %2").arg(b[0]).arg(b[1]);
}

} // namespace wiretest
