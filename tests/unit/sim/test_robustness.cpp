// Bad input from a peer or a file never crashes the simulator or stops it
// answering the next good frame.

#include "rawlink.h"

#include "lib/datafile.h"
#include "lib/device.h"
#include "lib/frames.h"
#include "lib/simulator.h"

#include <gtest/gtest.h>

#include <random>

using namespace pvsim;

namespace {

// The length runs from 0 to maxLength inclusive. With an empty alphabet any byte may come, and the
// modulo by its size is not reached.
QByteArray randomBytes(std::mt19937 &rng, int maxLength, const QByteArray &alphabet = QByteArray())
{
    const int n = int(rng() % uint32_t(maxLength + 1));
    QByteArray b(n, '\0');
    for (int i = 0; i < n; ++i)
        b[i] = alphabet.isEmpty() ? char(rng() & 0xFF) : alphabet.at(int(rng() % uint32_t(alphabet.size())));
    return b;
}

} // namespace

TEST(Robustness, FrameScannersOnRandomBytes)
{
    // A fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 rng(4711);
    // Starts that steer the scanners into each of their branches.
    const QByteArray starts[] = {QByteArray(), QByteArray::fromHex("55AA"), QByteArray::fromHex("55BB"),
                                 QByteArray::fromHex("AA55"), QByteArray::fromHex("0205"),
                                 QByteArray::fromHex("0100FFFF"), QByteArray::fromHex("0110"),
                                 QByteArray::fromHex("00010000")};
    // The 8 is the number of entries in starts and has to change with it. Both scanners see the
    // same bytes.
    for (int i = 0; i < 20000; ++i) {
        const QByteArray b = starts[i % 8] + randomBytes(rng, 40);
        for (const FrameScan s : {scanRtuStream(b), scanMbapStream(b)}) {
            if (s.status == FrameScan::Complete) {
                // A length of 0 would keep a caller at the same spot for ever, and one beyond the
                // buffer would take bytes that have not arrived.
                EXPECT_GT(s.length, 0);
                EXPECT_LE(s.length, b.size());
            }
        }
    }
}

TEST(Robustness, DevicesAnswerRandomPdusInModbusForm)
{
    DeviceSpec devSpec;
    QString error;
    ASSERT_TRUE(loadDeviceFile(QStringLiteral(PVCONSOLE_SIM_DATA_DIR "/inverter-3p.txt"), &devSpec, &error));
    Device device(devSpec, 0, 0);
    Logger logger({});
    BridgeControl bridge;
    std::mt19937 rng(99);
    for (int i = 0; i < 20000; ++i) {
        QByteArray pdu = randomBytes(rng, 7);
        // On odd passes the code is forced into 1 to 6; even passes keep whatever byte came.
        if (!pdu.isEmpty() && (i & 1))
            pdu[0] = char(1 + rng() % 6); // mostly the supported codes
        // The three hosts answer through the same interface and keep their state from pass to
        // pass, so later requests meet registers that earlier ones changed.
        for (RegisterHost *host : std::initializer_list<RegisterHost *>{&device, &logger, &bridge}) {
            const Outcome o = serveModbus(*host, pdu, qint64(i) * 1000);
            if (pdu.isEmpty()) {
                EXPECT_FALSE(o.answered);
                continue;
            }
            ASSERT_GE(o.pdu.size(), 2);
            const int fc = quint8(pdu.at(0));
            if (quint8(o.pdu.at(0)) & 0x80) {
                EXPECT_EQ(o.pdu.size(), 2) << "an exception is function + 0x80 and a code";
                // The bit is set by OR and not added, so a request code that already has it, such
                // as 0x83, comes back as 0x83.
                EXPECT_EQ(quint8(o.pdu.at(0)), (fc | 0x80) & 0xFF);
            } else if (fc == 1 || fc == 3 || fc == 4) {
                EXPECT_EQ(o.pdu.size(), 2 + quint8(o.pdu.at(1)));
            } else {
                EXPECT_EQ(o.pdu, pdu) << "writes echo";
            }
        }
    }
}

TEST(Robustness, DataFileParserOnRandomLines)
{
    std::mt19937 rng(7);
    // Letters, digits and signs from the description format make it likelier that lines get past
    // the first check than with random bytes.
    const QByteArray alphabet("hr ir coil window page clock legacy include serial 0123456789x*:\"lo-#\n\t");
    for (int i = 0; i < 5000; ++i) {
        DeviceSpec devSpec;
        QString error;
        const QString text = QString::fromLatin1(randomBytes(rng, 80, alphabet));
        // Random text may happen to be valid, so success is accepted. A refusal must begin with
        // the source name passed in, here "r".
        if (!parseDeviceText(text, QStringLiteral("r"), QStringLiteral("/nonexistent"), &devSpec, &error)) {
            EXPECT_TRUE(error.startsWith(QStringLiteral("r:"))) << qPrintable(error);
        }
    }
}

TEST(Robustness, NoiseOnTheLinksThenAGoodFrame)
{
    Simulator sim;
    DeviceSpec devSpec;
    QString error;
    ASSERT_TRUE(parseDeviceText(QStringLiteral("id 1\nbaud 9600\nhr 100 5\n"), QStringLiteral("t"), QString(), &devSpec,
                                &error));
    sim.addDevice(devSpec);
    const QString pty = sim.openPty();
    const int wifi = sim.listenWifi(0, 0);
    const int tcp = sim.listenModbusTcp(0);
    sim.start();

    std::mt19937 rng(3);
    // Wire address 0x0063 is register 100, which holds 5. The same request is used on the
    // pseudo-terminal and the wifi port.
    QByteArray good(QByteArray::fromHex("010300630001"));
    good = appendCrc(good);
    simtest::PtyClient p(pty);
    p.setBaud(9600);
    for (int i = 0; i < 20; ++i)
        p.send(randomBytes(rng, 300));
    // Replies to the noise must be read away first, or they would be taken for the seven bytes of
    // the good answer.
    p.read(0, 300, 100); // whatever the noise drew out
    EXPECT_EQ(p.exchange(good, 7), appendCrc(QByteArray::fromHex("0103020005")));

    simtest::TcpClient w(wifi);
    w.send(randomBytes(rng, 2000));
    w.read(0, 300, 100);
    w.send(good);
    EXPECT_EQ(w.read(7), appendCrc(QByteArray::fromHex("0103020005")));

    simtest::TcpClient t(tcp);
    // The header announces 255 bytes after the length field, and at most 101 follow, so this
    // connection is left waiting for the rest.
    t.send(QByteArray::fromHex("0001000000FF01") + randomBytes(rng, 100)); // claims more than comes
    t.read(0, 300, 100);
    // The first client is still open with its unfinished frame. A second connection must be
    // answered all the same.
    simtest::TcpClient t2(tcp);
    t2.send(QByteArray::fromHex("000700000006010300630001"));
    // The transaction number 7 comes back. The length 5 covers unit, function, byte count and one
    // word, which makes 6 + 5 = 11 bytes.
    EXPECT_EQ(t2.read(11), QByteArray::fromHex("0007000000050103020005"));
}
