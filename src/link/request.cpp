#include "link/modbus.h"

#include "common/waits.h"
#include "link/crc.h"
#include "platform/clock.h"
#include "platform/installsettings.h"
#include "platform/textfile.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <utility>

namespace pv {
namespace {

// Registers whose guard values must not stand in clear in the log: the
// store-settings command, the cloud unlock and the Wi-Fi keep-alive.
constexpr uint32_t kGuardedRegisters[] = {24665, 60567, 60515};

bool isGuardValue(uint32_t reg, uint16_t value)
{
    const InstallSettings &s = InstallSettings::get();
    if (value != s.saveGuardWord && value != s.serialGuardWord)
        return false;
    for (uint32_t r : kGuardedRegisters) {
        if (r == reg)
            return true;
    }
    return false;
}

// Two digits, each printed on its own, the way the log has always had them.
QString twoDigits(int v)
{
    return QString::number(v / 10 % 10) + QString::number(v % 10);
}

} // namespace

void Modbus::PrepareUserCmdLog(const QString &appDir)
{
    QString dir = appDir;
    if (!dir.isEmpty() && !dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    UserCmdLogPath = dir + QStringLiteral("ConfigLog/UserCMD_Log.txt");
    QDir().mkpath(QFileInfo(UserCmdLogPath).absolutePath());
    m_userLogFailReported = false;
}

void Modbus::writeUserCmdLog(uint32_t reg, uint16_t value, int functionCode)
{
    const QDateTime now = clock().localNow();
    const QDate d = now.date();
    const QTime t = now.time();
    QString line = QString::number(static_cast<quint16>(d.year())) + QLatin1Char('/') + twoDigits(d.month()) +
                   QLatin1Char('/') + twoDigits(d.day()) + QLatin1Char(' ') + twoDigits(t.hour()) +
                   QLatin1Char(':') + twoDigits(t.minute()) + QLatin1Char(':') + twoDigits(t.second()) +
                   QStringLiteral(" >> ");
    line += functionCode == 5 ? QStringLiteral("Write Coil") : QStringLiteral("Write HR");
    line += QString::number(reg) + QLatin1Char(':');
    line += isGuardValue(reg, value) ? QStringLiteral("*****") : QString::number(value);

    QString error;
    if (UserCmdLogPath.isEmpty())
        error = QStringLiteral("Cannot write UserCMD_Log.txt: no connection has set its path");
    else if (appendTextLine(UserCmdLogPath, line, &error))
        return;
    // The write still goes out; the user learns once per connection that
    // the record of it is missing.
    if (!m_userLogFailReported) {
        m_userLogFailReported = true;
        View().logLine(LinkLog::Event, error);
    }
}

uint32_t Modbus::Request(uint32_t reg, uint16_t valueOrQuantity, int functionCode)
{
    ExchangeGuard guard(*this);
    if (guard.refused())
        return 1;
    // Slave 0 addresses every inverter of the bus at once, and none of them
    // answers: a read there learns nothing and a write would change them
    // all. Nothing goes out; the caller sees a request without a reply.
    auto sendNothing = [this] {
        RxFrame.fill(0);
        RxLen = 0;
        ReplyOk = 0;
        return 0u;
    };
    if (SlaveId == 0)
        return sendNothing();
    // The wire carries the 1-based number less one in 16 bits. A number it
    // cannot carry is refused: cut to 16 bits it would name another register.
    if (reg < 1 || reg > kLastRegisterNumber) {
        View().logLine(LinkLog::Event, QStringLiteral("Register %1 cannot be addressed (1 to %2): nothing sent")
                                           .arg(reg)
                                           .arg(kLastRegisterNumber));
        return sendNothing();
    }

    const uint16_t wire = static_cast<uint16_t>(reg - 1);
    const uint8_t fc = static_cast<uint8_t>(functionCode);
    uint8_t *tx = Comm.TxBuf.data();
    tx[0] = SlaveId;
    tx[1] = fc;
    tx[2] = static_cast<uint8_t>(wire >> 8);
    tx[3] = static_cast<uint8_t>(wire & 0xFF);
    tx[4] = static_cast<uint8_t>(valueOrQuantity >> 8);
    tx[5] = static_cast<uint8_t>(valueOrQuantity & 0xFF);
    TxLen = AppendCrc16(tx, 6);

    m_expect = ReplyShape{};
    m_expect.strict = true;
    m_expect.slave = SlaveId;
    m_expect.function = fc;
    m_expect.quantity = valueOrQuantity;

    if (ConnMode == ModeTcp) {
        // The transaction identifier is the counter's last two decimal
        // digits, one per byte.
        const uint32_t n = static_cast<uint32_t>(MbapCounter);
        tx[0] = static_cast<uint8_t>((n % 100) / 10);
        tx[1] = static_cast<uint8_t>(n % 10);
        tx[2] = 0;
        tx[3] = 0;
        tx[4] = 0;
        tx[5] = 6;
        tx[6] = SlaveId;
        tx[7] = fc;
        tx[8] = static_cast<uint8_t>(wire >> 8);
        tx[9] = static_cast<uint8_t>(wire & 0xFF);
        tx[10] = static_cast<uint8_t>(valueOrQuantity >> 8);
        tx[11] = static_cast<uint8_t>(valueOrQuantity & 0xFF);
        TxLen = 12;
        m_expect.transactionId = static_cast<uint16_t>(tx[0] << 8 | tx[1]);
        MbapCounter = static_cast<int32_t>((n + 1) & 0x7FFFFFFF);
    }

    const bool serial = ConnMode == ModeSerial || ConnMode == ModeLogger;
    const bool socket = ConnMode == ModeWifi || ConnMode == ModeBridge || ConnMode == ModeTcp;
    if (!serial && !socket) {
        // No transport chosen: nothing goes out, so nothing is logged.
        RxLen = 0;
        ReplyOk = 0;
        return 0;
    }

    if (CmdCode != 0 && (functionCode == 5 || functionCode == 6))
        writeUserCmdLog(reg, valueOrQuantity, functionCode);

    if (serial) {
        try {
            if (transact() != 0)
                return 1;
        } catch (...) {
            // Longer than a plain sleep may be: the window keeps running,
            // and the guard still refuses any nested exchange.
            clock().pumpMs(1000);
            try {
                if (transact() != 0)
                    return 1;
            } catch (...) {
                return 1;
            }
        }
    } else if (transact() != 0) {
        return 1;
    }
    // The quiet after a Wi-Fi or Modbus TCP exchange has handled the
    // window's messages up to its end.
    if (ConnMode != ModeWifi && ConnMode != ModeTcp)
        clock().pumpMs(0);
    return 0;
}

uint32_t Modbus::CleanupRequest(uint32_t reg, uint16_t value, int functionCode)
{
    struct Restore {
        bool &flag;
        bool was;
        ~Restore() { flag = was; }
    } restore{m_cleanup, m_cleanup};
    m_cleanup = true;
    return Request(reg, value, functionCode);
}

uint32_t Modbus::RequestReplyFirst(uint32_t reg, uint16_t valueOrQuantity, int functionCode)
{
    const bool outer = std::exchange(m_replyFirst, true);
    const uint32_t r = Request(reg, valueOrQuantity, functionCode);
    m_replyFirst = outer;
    return r;
}

RetryOutcome Modbus::RequestRetry(uint32_t reg, uint16_t valueOrQuantity, int functionCode, int tries,
                                  int pauseMs)
{
    for (int i = 0; i < tries; ++i) {
        if (Request(reg, valueOrQuantity, functionCode) != 0)
            return RetryOutcome::LinkFailed;
        if (Accepted(functionCode))
            return RetryOutcome::Valid;
        // The pause is too long to freeze the window: it is pumped.
        DelayMs(pauseMs);
    }
    return RetryOutcome::NoValidReply;
}

} // namespace pv
