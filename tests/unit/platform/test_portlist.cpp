#include "platform/portlist.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <linux/serial.h>
#include <pty.h>
#include <unistd.h>

namespace {

// Sets PVCONSOLE_EXTRA_PORTS for one test and restores it afterwards.
class ExtraPorts {
public:
    explicit ExtraPorts(const QString &value)
        : m_had(qEnvironmentVariableIsSet("PVCONSOLE_EXTRA_PORTS")), m_old(qgetenv("PVCONSOLE_EXTRA_PORTS"))
    {
        qputenv("PVCONSOLE_EXTRA_PORTS", value.toLocal8Bit());
    }
    ~ExtraPorts()
    {
        if (m_had)
            qputenv("PVCONSOLE_EXTRA_PORTS", m_old);
        else
            qunsetenv("PVCONSOLE_EXTRA_PORTS");
    }

private:
    bool m_had;
    QByteArray m_old;
};

void touch(const QString &path, const QByteArray &content = QByteArray())
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(content);
}

TEST(PortList, ExtraPortsComeFirstOnceAndOnlyWhenTheyExist)
{
    int master = -1, slave = -1;
    char name[256] = {};
    ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    const QString pty = QString::fromLocal8Bit(name);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString link = dir.filePath("simport");
    ASSERT_TRUE(QFile::link(pty, link));
    const QString dangling = dir.filePath("gone");
    ASSERT_TRUE(QFile::link(dir.filePath("nothing-here"), dangling));

    ExtraPorts env(link + ":" + pty + "::" + dir.filePath("missing") + ":" + dangling + ":" + link);
    const QStringList ports = pv::listSerialPorts();
    ASSERT_GE(ports.size(), 2);
    EXPECT_EQ(ports.mid(0, 2), (QStringList{link, pty}));
    EXPECT_EQ(ports.count(link), 1);
    EXPECT_FALSE(ports.contains(dir.filePath("missing")));
    EXPECT_FALSE(ports.contains(dangling));
    QStringList unique = ports;
    EXPECT_EQ(unique.removeDuplicates(), 0);
    ::close(slave);
    ::close(master);
}

TEST(PortList, KeepsOnlyUartsThatExistAndOrdersByNumber)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString dev = root.filePath("dev");
    const QString sys = root.filePath("sys");
    // ttyS0, 2 and 10 have a UART; ttyS1 is a dead slot; ttyS3 has no sysfs
    // entry and no line settings (a plain file): not a port either.
    for (const char *n : {"ttyS0", "ttyS1", "ttyS2", "ttyS3", "ttyS10", "ttySX", "ttyUSB1", "ttyUSB0", "ttyACM0"})
        touch(dev + "/" + n);
    touch(sys + "/ttyS0/type", "4\n");
    touch(sys + "/ttyS1/type", "0\n");
    touch(sys + "/ttyS2/type", "4\n");
    touch(sys + "/ttyS10/type", "16\n");
    QDir().mkpath(dev + "/serial/by-id");
    ASSERT_TRUE(QFile::link("../../ttyUSB0", dev + "/serial/by-id/usb-Adapter_A-if00-port0"));
    ASSERT_TRUE(QFile::link("../../ttyUSB7", dev + "/serial/by-id/usb-Unplugged-if00-port0"));

    ExtraPorts env("");
    const QStringList expected = {
        dev + "/ttyS0",   dev + "/ttyS2",   dev + "/ttyS10",
        dev + "/ttyUSB0", dev + "/ttyUSB1", dev + "/ttyACM0",
        dev + "/serial/by-id/usb-Adapter_A-if00-port0",
    };
    EXPECT_EQ(pv::listSerialPorts(dev, sys), expected);
}

// Whether a ttyS node is offered: sysfs's type when it has one (the device
// is not even opened then), else the device's own TIOCGSERIAL answer, else a
// driver bound to it.
TEST(PortList, OffersATtySOnlyWhenTheKernelReportsAUartBehindIt)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString dev = root.filePath("dev");
    const QString sys = root.filePath("sys");
    struct Row {
        const char *name;
        const char *sysType;  // nullptr: sysfs has no type for it
        int deviceType;       // what the device answers (-1: takes no TIOCGSERIAL)
        bool driver;          // a driver bound in sysfs
        bool offered;
    };
    const Row rows[] = {
        {"ttyS0", "4\n", 0, true, true},     // sysfs says 16550A; the device is not asked
        {"ttyS1", "0\n", 4, true, false},    // a dead slot, though a driver is bound to it
        {"ttyS2", nullptr, 4, false, true},   // the device reports a 16550A
        {"ttyS3", nullptr, 0, true, false},   // the device reports PORT_UNKNOWN
        {"ttyS4", nullptr, -1, true, true},   // no answer, a driver is bound
        {"ttyS5", nullptr, -1, false, false}, // no answer, no driver: a tty, no UART
    };
    QStringList expected;
    QHash<QString, int> answers;
    for (const Row &row : rows) {
        const QString path = dev + "/" + row.name;
        touch(path);
        if (row.sysType)
            touch(sys + "/" + row.name + "/type", row.sysType);
        if (row.driver)
            ASSERT_TRUE(QDir().mkpath(sys + "/" + row.name + "/device/driver"));
        answers.insert(path, row.deviceType);
        if (row.offered)
            expected << path;
    }
    QStringList asked;
    const auto askDevice = [&](const QString &path) {
        asked << path;
        return answers.value(path);
    };

    ExtraPorts env("");
    EXPECT_EQ(pv::listSerialPorts(dev, sys, askDevice), expected);
    EXPECT_EQ(asked, (QStringList{dev + "/ttyS2", dev + "/ttyS3", dev + "/ttyS4", dev + "/ttyS5"}))
        << "a port that sysfs describes is not opened";
}

// The device's own answer: a pseudo-terminal takes line settings but is no
// UART, and a node that does not open is none either.
TEST(PortList, DeviceAnswerTellsAUartFromAnyTty)
{
    int master = -1, slave = -1;
    char name[256] = {};
    ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    EXPECT_EQ(pv::askUartType(QString::fromLocal8Bit(name)), -1);
    EXPECT_EQ(pv::askUartType("/nonexistent/ttyS0"), PORT_UNKNOWN);
    ::close(slave);
    ::close(master);
}

TEST(PortList, SystemListHoldsNoDeadUartSlots)
{
    ExtraPorts env("");
    for (const QString &p : pv::listSerialPorts()) {
        const QString name = QFileInfo(p).fileName();
        if (!name.startsWith("ttyS"))
            continue;
        QFile type("/sys/class/tty/" + name + "/type");
        if (type.open(QIODevice::ReadOnly)) {
            EXPECT_NE(type.readAll().trimmed(), "0") << p.toStdString();
        }
    }
}

TEST(PortList, EntriesTellThePortsApartAndKeepTheirPaths)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString dev = root.filePath("dev");
    const QString elsewhere = root.filePath("sim");
    for (const char *n : {"ttyUSB0", "ttyUSB1", "ttyXR0", "pts/3"})
        touch(dev + "/" + n);
    for (const char *n : {"a/bus", "b/bus", "c/other"})
        touch(elsewhere + "/" + n);
    QDir().mkpath(dev + "/serial/by-id");
    ASSERT_TRUE(QFile::link("../../ttyUSB0", dev + "/serial/by-id/usb-Maker_Model_SN0042-if00-port0"));
    ASSERT_TRUE(QFile::link("../../ttyXR0", dev + "/serial/by-id/usb-Other_Bridge_77-if00"));
    const QString byId = dev + "/serial/by-id/";

    struct Row {
        QString path;
        QString label; // empty: no entry of its own
    };
    const Row rows[] = {
        {dev + "/ttyUSB0", "ttyUSB0 (usb-Maker_Model_SN0042-if00-port0)"},
        {dev + "/ttyUSB1", "ttyUSB1"},                    // no by-id link names it
        {dev + "/pts/3", "pts/3"},                        // the device name under /dev
        {elsewhere + "/c/other", "other"},                // a path elsewhere: its file name
        {elsewhere + "/a/bus", elsewhere + "/a/bus"},     // alike names show their whole paths
        {elsewhere + "/b/bus", elsewhere + "/b/bus"},
        {byId + "usb-Maker_Model_SN0042-if00-port0", ""}, // its device is listed above
        {byId + "usb-Other_Bridge_77-if00", "usb-Other_Bridge_77-if00"},
    };
    QStringList paths;
    QList<pv::PortEntry> expected;
    for (const Row &row : rows) {
        paths << row.path;
        if (!row.label.isEmpty())
            expected.append({row.path, row.label});
    }
    const QList<pv::PortEntry> entries = pv::describeSerialPorts(paths, dev);
    ASSERT_EQ(entries.size(), expected.size());
    for (int i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].path, expected[i].path);
        EXPECT_EQ(entries[i].label, expected[i].label);
    }
}

} // namespace
