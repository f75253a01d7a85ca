// The ID probe and the scan against a scripted pseudo-terminal peer (which
// replies it accepts, which range it probes), the clock arithmetic for fixed
// dates and zones, and the temperature-difference bands.

#include "unit/link/linktestkit.h"
#include "unit/link/ptylinktest.h"

#include "link/clocksync.h"
#include "link/crc.h"
#include "link/discovery.h"
#include "link/modbus.h"
#include "link/tempcheck.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

using namespace pv;
using linktest::Chunk;
using linktest::hex;
using linktest::withCrc;

namespace {

// Fake time; a wait on a descriptor waits up to a slice of real time for the
// peer, any other wait costs nothing. Silent probes pass at once.
class ProbeClock : public FakeClock {
public:
    void sleepMs(int ms) override { FakeClock::sleepMs(ms); }
    void pumpMs(int ms, int wakeFd = -1) override
    {
        if (wakeFd >= 0 && ms > 0) {
            const qint64 t0 = linktest::realMs();
            pollfd p{wakeFd, POLLIN, 0};
            if (::poll(&p, 1, std::min(ms, 30)) > 0) {
                FakeClock::pumpMs(int(std::min<qint64>(linktest::realMs() - t0, ms)), wakeFd);
                return;
            }
        }
        FakeClock::pumpMs(ms, wakeFd);
    }
};

QByteArray probeReply(int id, quint32 word)
{
    QByteArray r = hex("ffff");
    r.append(char(id));
    r.append(char(0x01));
    r.append(char(0x05));
    r.append(char(0x00));
    for (int i = 0; i < 4; ++i)
        r.append(char((word >> (8 * i)) & 0xFF));
    return withCrc(r);
}

TEST(ProbeFrame, IsTheServiceFrameWithCommandZero)
{
    uint8_t f[8] = {};
    ASSERT_EQ(BuildProbeFrame(f, 7), 8);
    const QByteArray got(reinterpret_cast<const char *>(f), 8);
    EXPECT_EQ(got, withCrc(hex("0700ffff0100"))) << got.toHex().constData();
}

using ProbePeer = linktest::PtyLinkTest<ProbeClock>;

TEST_F(ProbePeer, OnlyAReplyOfTheRightShapeForTheProbedIdIsAFind)
{
    constexpr quint32 kWord = 0x0319762A;
    struct Case {
        const char *what;
        QByteArray reply;
        bool found;
    };
    const QByteArray good = probeReply(9, kWord);
    QByteArray badCrc = good;
    badCrc[11] = char(badCrc[11] ^ 0x5A);
    QByteArray otherByte3 = good;
    otherByte3[3] = char(0x77);
    QByteArray wrongLength = good;
    wrongLength[4] = char(0x06);
    QByteArray wrongCommand = good;
    wrongCommand[5] = char(0x01);
    QByteArray wrongStart = good;
    wrongStart[0] = char(0xFE);
    const Case cases[] = {
        {"the inverter's reply", good, true},
        {"its CRC is not tested", badCrc, true},
        {"byte 3 is not tested", otherByte3, true},
        {"ten bytes without a CRC", good.left(10), true},
        {"another ID", probeReply(10, kWord), false},
        {"another length byte", wrongLength, false},
        {"another command", wrongCommand, false},
        {"not FF FF", wrongStart, false},
        {"cut short before the word ends", good.left(9), false},
        {"nothing", QByteArray(), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        link.InvIdList.fill(0);
        link.InvExist.fill(0);
        link.InvDevInfo.fill(0);
        link.FailStreak = 3;
        link.NoRxCount = 4;
        link.CrcErrCount = 5;
        link.RxLen = 17;
        link.ReplyOk = 1;
        link.RxFrame[0] = 0xAB;
        peer.clearRequests();
        const QByteArray reply = c.reply;
        peer.setScript([reply](const QByteArray &, int) { return std::vector<Chunk>{{reply, 0}}; });

        EXPECT_EQ(link.ProbeId(9, 2), c.found ? 0u : 1u);
        EXPECT_EQ(link.InvIdList[9], c.found ? 9 : 0);
        EXPECT_EQ(link.InvExist[9], c.found ? 2 : 0);
        EXPECT_EQ(link.InvDevInfo[9], c.found ? kWord : 0u);
        EXPECT_EQ(link.InvIdList[10], 0);
        // A miss costs the second try; a find ends at the first. The probe runs
        // on the fast clock, so the peer's thread may read both tries as one
        // chunk, or after the probe returned: count 8-byte frames, waiting in
        // real time until the expected ones are in.
        const int want = c.found ? 1 : 2;
        int bytes = 0;
        for (const qint64 end = linktest::realMs() + 2000;;) {
            bytes = 0;
            for (const QByteArray &r : peer.requests())
                bytes += int(r.size());
            if (bytes >= want * 8 || linktest::realMs() >= end)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_EQ(bytes, want * 8);
        EXPECT_EQ(view.panel(0), QStringLiteral("ID: 9"));
        // The probe is no polled exchange.
        EXPECT_EQ(link.FailStreak, 3);
        EXPECT_EQ(link.NoRxCount, 4);
        EXPECT_EQ(link.CrcErrCount, 5);
        EXPECT_EQ(link.RxLen, 17);
        EXPECT_EQ(link.ReplyOk, 1);
        EXPECT_EQ(link.RxFrame[0], 0xAB);
    }
}

TEST_F(ProbePeer, ScanProbesOnlyRealInverterAddressesAtThreeRates)
{
    // Every probed address answers, so the range is what the peer sees.
    peer.setScript([](const QByteArray &req, int) {
        return std::vector<Chunk>{{probeReply(quint8(req.at(0)), 100u + quint8(req.at(0))), 0}};
    });
    struct Case {
        int start, end;
        int first, last;
    };
    const Case cases[] = {
        {0, 3, 1, 3},       // an empty start edit: never the broadcast address
        {250, 300, 250, 254},
        {5, 4, 0, -1},      // an inverted range probes nothing
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << ".." << c.end);
        peer.clearRequests();
        link.InvIdList[200] = 200; // a stale find of an earlier scan
        link.InvFlagA.fill(0);
        link.ScanStartId = c.start;
        link.ScanEndId = c.end;
        const bool any = c.last >= c.first;
        EXPECT_EQ(link.ScanIds(), any ? 1u : 0u);

        std::multiset<int> probed;
        for (const QByteArray &r : peer.requests())
            probed.insert(quint8(r.at(0)));
        const int n = any ? c.last - c.first + 1 : 0;
        EXPECT_EQ(int(probed.size()), 3 * n);
        for (int id = c.first; id <= c.last; ++id)
            EXPECT_EQ(probed.count(id), 3u) << id;
        for (int id = 0; id <= 255; ++id) {
            const bool in = any && id >= c.first && id <= c.last;
            EXPECT_EQ(link.InvIdList[size_t(id)], in ? id : 0) << id;
            EXPECT_EQ(link.InvFlagA[size_t(id)], 1) << id;
            // The last rate that answered: 38400 baud.
            EXPECT_EQ(link.InvExist[size_t(id)], in ? 3 : 0) << id;
        }
        if (!any) {
            EXPECT_EQ(view.panel(0), QString());
        }
    }
}

// ---- clock arithmetic

TEST(ClockValue, IsLocalStandardTimeThreeSecondsAhead)
{
    // Wall-clock seconds as the device counts them: the local fields as if UTC.
    auto wall = [](QDate d, QTime t) { return quint32(QDateTime(d, t, Qt::UTC).toSecsSinceEpoch()); };
    struct Case {
        const char *tz;
        QDate date;
        QTime time;
        int standardMinusLocal; // seconds
    };
    const Case cases[] = {
        {"Europe/Berlin", QDate(2024, 1, 10), QTime(10, 0, 0), 0},
        {"Europe/Berlin", QDate(2024, 7, 10), QTime(10, 0, 0), -3600},
        // The last Sunday of March: 03:00 is already daylight time.
        {"Europe/Berlin", QDate(2024, 3, 31), QTime(1, 59, 59), 0},
        {"Europe/Berlin", QDate(2024, 3, 31), QTime(3, 0, 0), -3600},
        {"America/New_York", QDate(2024, 7, 4), QTime(23, 30, 0), -3600},
        {"Asia/Tokyo", QDate(2024, 7, 4), QTime(8, 0, 0), 0},
        {"UTC", QDate(2024, 7, 4), QTime(0, 0, 0), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.tz << " " << c.date.toString(Qt::ISODate).toStdString() << " "
                                        << c.time.toString().toStdString());
        linktest::ZoneScope zone(c.tz);
        const QDateTime now(c.date, c.time);
        EXPECT_EQ(ClockValueFor(now), wall(c.date, c.time) + quint32(c.standardMinusLocal + 3));
    }
}

TEST(ClockLag, CorrectsOnlyAnHourBehindComparedAcrossMidnight)
{
    struct Case {
        int pc, device;
        int lag;
        bool correct;
    };
    auto hms = TimeOfDaySeconds;
    const Case cases[] = {
        {hms(10, 0, 0), hms(9, 0, 3), 3597, true},
        {hms(10, 0, 0), hms(10, 0, 3), -3, false},
        {hms(10, 0, 0), hms(9, 0, 10), 3590, false},
        {hms(10, 0, 0), hms(9, 0, 9), 3591, true},
        {hms(10, 0, 0), hms(8, 59, 51), 3609, true},
        {hms(10, 0, 0), hms(8, 59, 50), 3610, false},
        // Daylight time just after midnight, the device still on yesterday.
        {hms(0, 30, 0), hms(23, 30, 3), 3597, true},
        {hms(23, 59, 59), hms(0, 0, 2), -3, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ClockLagSeconds(c.pc, c.device), c.lag) << c.pc << " " << c.device;
        EXPECT_EQ(NeedsDaylightCorrection(ClockLagSeconds(c.pc, c.device)), c.correct) << c.pc << " " << c.device;
    }
}

// ---- temperature bands

TEST(TempDiffBands, EachSpreadOutsideItsBandIsNamedInOrder)
{
    using M = TempDiffModel;
    struct Case {
        M model;
        TempReadings t; // AMB, RH, RL, SH, SL, TH, TL
        QStringList failures;
    };
    const Case cases[] = {
        // The bounds themselves pass.
        {M::A, {35, 60, 35, 52, 50, 45, 50}, {}},
        {M::A, {35, 60, 51, 63, 50, 47, 45}, {}},
        {M::A, {35, 61, 35, 52, 50, 45, 50}, {"RR>25"}},
        {M::A, {35, 60, 52, 51, 50, 48, 45}, {"RR<9", "SS<2", "TT>2"}},
        {M::A, {35, 60, 50, 64, 50, 44, 50}, {"SS>13", "TT<-5"}},
        {M::B, {35, 50, 0, 43, 0, 47, 0}, {"S-R<-6"}},
        {M::B, {35, 50, 0, 56, 0, 51, 0}, {"S-R>5", "T-S<-4"}},
        {M::B, {35, 50, 0, 44, 0, 57, 0}, {"T-S>8", "T-R>6"}},
        {M::B, {35, 50, 0, 48, 0, 45, 0}, {"T-R<-4"}},
        // The readings of the other model's bands do not matter.
        {M::B, {0, 50, -100, 50, 100, 50, 0}, {}},
        // Extreme readings do not wrap.
        {M::A, {0, 32767, -32768, 0, 0, 0, 0}, {"RR>25", "SS<2"}},
        {M::Unknown, {0, 99, 0, 0, 0, 0, 0}, {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(TempDiffFailures(c.model, c.t), c.failures) << c.failures.join(u' ').toStdString();
    EXPECT_EQ(TempDiffModelOf(52000298), M::A);
    EXPECT_EQ(TempDiffModelOf(0x031975CB), M::B);
    EXPECT_EQ(TempDiffModelOf(52000299), M::Unknown);
}

} // namespace
