#pragma once
#include "common/foundlist.h"
#include "link/linknotices.h"
#include "link/linkview.h"
#include "link/mysock.h"
#include "link/replycheck.h"
#include "link/rs232.h"
#include "platform/stopask.h"

#include <QString>

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

// The protocol object: everything that belongs to the link with the
// inverters. It owns the serial port and the TCP client, the transmit and
// receive frames, the current slave address, the pending-command slot, the
// tables of found inverters, the Auto-ID table, the transport mode and the
// link counters. One instance lives in the main window; it reaches the
// window only through a LinkView.
//
// Main thread only, except the pending-command slot and the gateway reply,
// which the gateway's client threads share under GatewayLock.
namespace pv {

// Calibration points kept between the halves of a calibration (every field
// as the executor stored it).
struct DcCalibPoint {
    int32_t MeterLowV = 0, MeterLowI = 0, MeterLowP = 0;
    int32_t AdcLowV = 0, AdcLowI = 0, AdcLowP = 0;
};
struct AcCalibPoint {
    int32_t MeterLowV = 0, MeterLowV2 = 0, MeterLowI = 0, MeterLowP = 0;
    int32_t AdcLowV = 0, AdcLowV2 = 0, AdcLowI = 0, AdcLowP = 0;
};
struct BusCalibPoint {
    int32_t MeterLow = 0, AdcLow = 0;
};

// What a request retried until a valid reply came to.
enum class RetryOutcome {
    Valid,        // a reply was accepted
    LinkFailed,   // the port or socket failed, or the exchange was refused
    NoValidReply, // every try went unanswered or was refused by the device
};

class Modbus {
public:
    static constexpr int kFrameSize = 8192;
    static constexpr int kScanEntries = 32;

    // Transport modes (ConnMode).
    enum : int32_t {
        ModeNone = 0,
        ModeSerial = 1, // RS-485 on a serial port
        ModeWifi = 2,   // the inverter's access point, RTU in TCP
        ModeLogger = 5, // data logger on a serial port
        ModeBridge = 6, // Bluetooth bridge program, RTU in TCP on loopback
        ModeTcp = 7,    // data logger on Modbus TCP
    };
    // The access point and the bridge each lead to one inverter, which they
    // answer for at this address; their own commands go to it too.
    static constexpr uint8_t kOneDeviceAddress = 255;

    // Fixed waits of the exchanges.
    static constexpr int kSerialGapMs = 30;   // before every serial write
    static constexpr int kLoggerExtraMs = 100; // data logger on the serial port
    static constexpr int kConnectWaitMs = 50;
    static constexpr int kAfterExchangeMs = 200; // Wi-Fi and Modbus TCP
    static constexpr int kWifiWaitS = 6;
    static constexpr int kBridgeWaitS = 6;
    static constexpr int kTcpWaitS = 1;
    static constexpr int kRetrySleepMs = 500;
    // The highest 1-based register or coil number a request can carry.
    static constexpr uint32_t kLastRegisterNumber = 65536;
    // After a serial exchange without an accepted reply, what arrives is
    // dropped until the line has been this quiet (at most kSettleMaxMs).
    static constexpr int kSettleQuietMs = 200;
    static constexpr int kSettleMaxMs = 2000;
    // How long a request without a reply may still be answered: a reply of
    // its shape within this time cannot be told from its reply.
    static constexpr int kLateReplyMs = 3000;

    Modbus();
    ~Modbus() = default;
    Modbus(const Modbus &) = delete;
    Modbus &operator=(const Modbus &) = delete;

    // ---- state, in the order the link has always kept it
    Tcomm Comm;
    std::array<uint8_t, kFrameSize> RxFrame{};
    std::array<uint8_t, kFrameSize> GatewayReply{};
    uint8_t SlaveId = 0;
    // The pending-command slot (writers hold GatewayLock).
    uint32_t CmdRegister = 0;
    uint16_t CmdValue = 0;
    uint16_t CmdAux = 0;
    uint32_t CmdCode = 0;
    uint32_t CmdValue32 = 0;
    // Per slave ID 0..255.
    IdTable InvIdList{};
    IdTable InvExist{}; // baud index at which the inverter answered
    std::array<uint32_t, kIdTableSize> InvDevInfo{};
    IdTable InvFlagA{};
    IdTable InvFlagB{};
    // Auto-ID scan table.
    std::array<std::array<char, 17>, kScanEntries> ScanSn{};
    std::array<int32_t, kScanEntries> ScanId{};
    std::array<int32_t, kScanEntries> ScanBaud{};
    std::array<uint8_t, kScanEntries> ScanSetOk{};
    int32_t ScanCount = 0;
    QString WifiIp;
    uint8_t ReplyOk = 0;
    int32_t ScanEndId = 32;
    int32_t ScanStartId = 0;
    // Link counters.
    int32_t TxCount = 0;
    int32_t FailStreak = 0;
    // Exchanges in a row without an accepted reply, silent or refused: the
    // stale mark's count.
    int32_t StaleStreak = 0;
    int32_t CrcErrCount = 0;
    int32_t NoRxCount = 0;
    int32_t NoConCount = 0;
    LyrClient TcpClient;
    int32_t ConnMode = ModeNone;
    // Wi-Fi and the bridge: the address stays kOneDeviceAddress whatever the
    // tree selects.
    bool OneDeviceTransport() const { return ConnMode == ModeWifi || ConnMode == ModeBridge; }
    QString ComPortName;
    std::array<DcCalibPoint, 12> CalibInput{};
    std::array<AcCalibPoint, 3> CalibOutput{};
    std::array<BusCalibPoint, 2> CalibBus{};
    int32_t CalibInputIndex = 0;
    int32_t CalibOutputIndex = 0;
    int32_t CalibBusIndex = 0;
    // The channel the last gain-calibration selection chose; kNoCalibChannel
    // until one ran (0 is output 1, so it cannot stand for none).
    static constexpr int32_t kNoCalibChannel = -1;
    int32_t CalibChannel = kNoCalibChannel;
    // The slave whose low points the records hold (-1: none yet).
    int32_t CalibRecordsOf = -1;
    std::array<char, 16> PlcIp{}; // zero-terminated
    QString UserCmdLogPath;
    int32_t GatewayReplyLen = 0;
    int32_t TxLen = 0;
    int32_t RxLen = 0;
    std::array<int32_t, 732> DayEnergyBuf{};
    std::array<int32_t, 240> MonthEnergyBuf{};
    std::array<int32_t, 4> CloneCounters{};
    std::array<int32_t, 7> CloneSerial{};
    // The buffers hold one complete read (every page, the counters and the
    // serial): only then does a write send them.
    bool CloneHeld = false;
    int32_t MbapCounter = 0;
    // Serialises the pending-command slot and the gateway reply between the
    // main thread and the gateway's client threads.
    std::mutex GatewayLock;
    // The slot's code, read and set under GatewayLock (0: nothing pending).
    uint32_t PendingCode()
    {
        std::lock_guard<std::mutex> lock(GatewayLock);
        return CmdCode;
    }
    void SetPendingCode(uint32_t code)
    {
        std::lock_guard<std::mutex> lock(GatewayLock);
        CmdCode = code;
    }

    // ---- requests (request.cpp)
    // Builds the request for SlaveId in the form of the transport, logs a
    // write made for a pending command, runs the exchange. 0 when the
    // exchange ran (test the reply with Accepted); 1 when the port or socket
    // failed, or when called during another exchange (refused, nothing
    // touched). Nothing is sent to slave 0 (every inverter at once): such a
    // request returns 0 without a reply.
    uint32_t Request(uint32_t reg, uint16_t valueOrQuantity, int functionCode);
    // Request until one reply is accepted, at most tries times, with a
    // pumped pause of pauseMs after each miss. A transport failure ends it
    // at once, without a pause; no try at all (tries 0) is NoValidReply.
    RetryOutcome RequestRetry(uint32_t reg, uint16_t valueOrQuantity, int functionCode, int tries,
                              int pauseMs = kRetrySleepMs);
    // The clean-up exchange of a closing connection (the bridge's stop
    // write): made even while a close has asked long work to stop, since
    // the close itself asks for it, and its reply waited for at most
    // kCleanupWaitMs, so that the close keeps its time.
    static constexpr int kCleanupWaitMs = 500;
    uint32_t CleanupRequest(uint32_t reg, uint16_t value, int functionCode);
    // Request, except that a Wi-Fi or Modbus TCP exchange returns on its
    // reply and owes the quiet after it: KeepQuiet keeps it, or else the next
    // exchange does before it sends. What the caller does with the reply
    // (its labels, and their painting within the quiet) is then not added to
    // the time from the reply to the next request.
    uint32_t RequestReplyFirst(uint32_t reg, uint16_t valueOrQuantity, int functionCode);
    // Keeps the quiet an exchange owes, handling the window's messages until
    // its end (exchanges asked for meanwhile are refused); nothing when none
    // is owed.
    void KeepQuiet();
    // The acceptance rule of every caller: the reply echoes the function
    // code and passed its checks. Data words start at RxFrame[3].
    bool Accepted(int functionCode) const { return ReplyOk == 1 && RxFrame[1] == functionCode; }
    // Word k of the last reply's data (register k of a read, high byte
    // first). Meaningful only after an accepted reply that long.
    uint16_t ReplyWord(int k) const { return DataWord(RxFrame.data() + 3, k); }
    // The user-command log below the program folder: sets UserCmdLogPath,
    // creates its folder and re-arms the one report of a failed append.
    // Called when a connection opens.
    void PrepareUserCmdLog(const QString &appDir);

    // ---- exchanges and link health (transact.cpp)
    // The exchange of the frame in Comm.TxBuf (length TxLen) on the current
    // transport, then the counters, the re-opening of a silent serial port
    // and the "??" rule. 0 ran; 1 transport failure.
    uint32_t Transact();
    uint32_t TransactCom();
    int TransactWifi();
    int TransactBle();
    int TransactTcp();
    // The bridge's upgrade mode on or off on the slot's connection; neither
    // the send nor the echo (waited for replyMs) is judged. An "off" that
    // could not be sent is sent again by BridgeConnected.
    void WriteBridgeUpgradeMode(int slot, bool on, int replyMs);
    // A new connection to the bridge on the slot: before anything else, the
    // "upgrade mode off" a failed send left due.
    void BridgeConnected(int slot);
    int LogTx();
    int LogRx();
    int LogTxRaw();
    int LogRxRaw();
    // Opens the serial port by name; "COM Open" in panel 4 and ConnMode 1.
    // 0 opened, 1 not.
    uint32_t OpenCom(const QString &portName);
    // Applies a baud index to the port and shows the rate in panel 1.
    uint32_t SetBaud(int baudIndex);
    // 1 when the last two bytes of the reply hold the CRC of the bytes
    // before them, low byte first.
    uint8_t CheckReplyCrc() const;

    // ---- the older series' frame (stxframe.cpp)
    // Sends 02 05 SlaveId 02 class item CRC-16/ARC 03 (TxLen 9) on the
    // current transport and leaves the reply in RxFrame; the wait for it
    // ends when the L + 7 bytes its byte 3 announces have come, or at the
    // time-out. ReplyOk says only that its CRC held: StxReplyData
    // (stxframe.h) tells a reply that counts. 1 on a transport failure;
    // else 0 once the window's messages are handled, whatever came.
    int32_t SendStxCommand(uint8_t classByte, uint8_t itemByte);

    // ---- discovery (discovery.cpp)
    // Probes one address with the service frame; a find fills InvIdList,
    // InvExist (baudIndex) and InvDevInfo. 0 found; 1 no find, port failure
    // or a transport without the probe.
    uint32_t ProbeId(int id, int baudIndex);
    // Clears the ID tables and probes ScanStartId..ScanEndId (never outside
    // 1..254) as the transport allows. 1 when an inverter was found.
    uint32_t ScanIds();
    // Sets the rate (RS-485) or carrier (data logger) of one Auto-ID table
    // entry from the 0-based choice, with its log line. 0 when the device
    // confirmed the write (or the mode has no link speed); 1 when not.
    uint32_t SetLinkSpeed(int entry, int choice);

    // ---- Auto ID by serial number (autoid.cpp); raw frames on the serial
    // port, logged in the commissioning log, outside the link counters.
    // The scan broadcast. 0 written; 1 the port failed.
    uint32_t AutoIdScanBroadcast();
    // Waits the bus's answer time, then enters the new serial numbers of the
    // scan answers into the scan table with code as their speed. 0; -1 when
    // the port failed.
    int QueryIdRaw(int code);
    // Empties the serial numbers and IDs; speeds and results stay. 0.
    uint32_t ClearScanTable();
    // The serial query for one serial number. 0 written; 1 the port failed.
    uint32_t SendSerialQuery(const std::array<char, 17> &serial);
    // One answer to a serial query: its ID (above 0), 0 none, -1 port failure.
    int ReadSerialReply(const std::array<char, 17> &serial);
    // The current ID of the device with this serial number, up to 3 tries:
    // the ID, 0 when none answered, -1 when the port failed.
    int QueryIdBySerial(const std::array<char, 17> &serial);
    // Gives every entry with an ID of 1..249 that ID and then the speed of
    // choice; ScanSetOk[entry] is 1 only when both were confirmed. 0 every
    // entry handled; 1 the port failed (the rest not handled).
    uint32_t SetId(int choice);
    // The model names of the entries with an ID of 1..249 (8 holding
    // registers from 44032), empty without an accepted reply. 0; 1 on a
    // transport failure.
    uint32_t ReadScanModelNames(std::array<QString, kScanEntries> *names = nullptr);
    // The data logger's carrier register, always at slave 1; the slave ID in
    // force stays. 0 confirmed; 1 not.
    uint32_t WriteLoggerCarrier(int carrier, int tries);

    // ---- clock synchronisation (clocksync.cpp)
    // Sets the current slave's clock (HR 784/785), respectively the power
    // meter's (HR 3584/3585), to the PC's local time. 0 set and read back;
    // 1 transport failure; 2 the device did not confirm it.
    int32_t SyncInverterClock();
    int32_t SyncInverterClock2();

    // ---- energy-history clone (energyclone.cpp)
    // The current slave's day and month history, counters and serial into
    // the clone buffers; progress in the view (clone label, event log).
    // Every reply must be accepted and whole; the buffers change only when
    // all were. 0 read (CloneHeld); 1 transport failure; 2 a reply missing,
    // refused or short (problem names it, the buffers as they were).
    int32_t ReadEnergyHistory(QString &problem);
    // The held read into the current slave: the day transfer, counters,
    // serial and store command, then the month transfer. Each write must be
    // echoed; at the first that is not, the open transfer is closed and
    // nothing more is sent. 0 written; 1 transport failure; 2 refused or
    // nothing held (problem names it).
    int32_t WriteEnergyHistory(QString &problem);

    // ---- temperature-difference check (tempcheck.cpp)
    // Checks the selected inverter id, writing its progress line by line to
    // view and its report line to line. 0 ran; 1 transport failure; 2 no
    // probe word for id; 3 a model the check does not judge (line untouched
    // on 1 to 3).
    int32_t RunTempDiffCheck(int id, const std::function<void(const QString &)> &view, QString &line);

    // The data logger's address (at most 15 characters are kept).
    void SetPlcIp(const QString &address);
    QString PlcAddress() const;

    // The window, or a view that shows nothing. Not owned.
    void SetView(LinkView *view) { m_view = view; }
    LinkView &View() const;
    // What the link has said of its failures: a new connection says
    // everything afresh; its close says the counts of lines held back.
    void ResetLinkNotices();
    void EndLinkNotices();
    // Exchanges in a row without a reply from one ID after which the serial
    // link says so.
    static constexpr int kSilentRunToSay = 10;
    // True while an exchange is in flight (a nested one is refused).
    bool Busy() const { return m_busy; }

private:
    // Holds the one exchange that may be in flight; a second is refused.
    class ExchangeGuard {
    public:
        // Also refused while the stop check is set: work that a close waits
        // for makes no new exchange (the close's own clean-up excepted).
        explicit ExchangeGuard(Modbus &m) : m_link(m), m_owner(!m.m_busy && (m.m_cleanup || !StopAsked()))
        {
            if (m_owner)
                m.m_busy = true;
        }
        ~ExchangeGuard()
        {
            if (m_owner)
                m_link.m_busy = false;
        }
        ExchangeGuard(const ExchangeGuard &) = delete;
        ExchangeGuard &operator=(const ExchangeGuard &) = delete;
        bool refused() const { return !m_owner; }

    private:
        Modbus &m_link;
        bool m_owner;
    };

    uint32_t transact();
    uint32_t transactCom();
    int transactSocket(int mode);
    // The quiet time after a Wi-Fi or Modbus TCP exchange, counted from the
    // exchange's end (its reply's arrival, or the failure that ended it), so
    // that what the console does meanwhile is not added to it: owed, and
    // kept at once unless the request came from RequestReplyFirst.
    void quietAfterExchange();
    qint64 m_exchangeEndUs = 0;
    qint64 m_quietUntilUs = 0; // the end of the quiet owed; 0 when none is
    bool m_replyFirst = false;
    // TransactWifi, TransactBle, TransactTcp: one socket exchange of a frame
    // built outside Request, never nested, held to no reply shape.
    int transactSocketAlone(int mode);
    bool reopenPort();
    // Collects a reply on the slot within waitMs; false when nothing came in
    // time or the socket failed. *arrivedUs: the clock's reading when the
    // bytes collected last had arrived.
    bool receiveReply(int slot, int waitMs, int *count, qint64 *arrivedUs);
    // The length the collected bytes have to reach (0: take what came).
    int collectTarget(const uint8_t *bytes, int have) const;
    int serialExpectedLength() const;
    void countExchange();
    // Every value shown no longer looks current.
    void markStale();
    // The serial run of silent exchanges to one ID, said at its tenth.
    void followSilence();
    // The link is gone (the port failed, the peer is away): said once, and
    // every value shown no longer looks current.
    void linkLost(const QString &why);
    // Connects the slot to host:port within kConnectWaitMs and says how it
    // went. False when no socket could be built.
    bool connectSlot(int slot, int mode, const QString &host, const QString &port);
    // A serial request still without its reply, which may come late.
    struct Unanswered {
        qint64 sentMs = 0;
        std::array<uint8_t, 8> frame{};
        int replyLength = 0;
        // True when bytes[0..len) could be this request's reply, normal or
        // exception.
        bool couldBeAnsweredBy(const uint8_t *bytes, int len) const;
    };
    // One write and read of the serial exchange, with its checks.
    uint32_t serialRound();
    // The accepted reply has the shape of an unanswered request that asked
    // something else.
    bool replyOwnerInDoubt();
    // Notes the request of a strict serial exchange without an accepted
    // reply (unless its own reply came, spoilt or in doubt on a line
    // without late replies).
    void rememberUnanswered(bool inDoubt);
    void forgetOldUnanswered();
    // Notes bytes that arrived outside their own exchange, and removes the
    // requests whose replies they plainly are.
    void claimLateReplies(const uint8_t *bytes, int len);
    void noteLateReply();
    // Bytes came outside their exchange within kLateReplyMs.
    bool lineCarriesLateReplies() const;
    void writeUserCmdLog(uint32_t reg, uint16_t value, int functionCode);
    void showErrorPanels(bool withNoCon);
    QString frameLine(const char *dir, const uint8_t *bytes, int count) const;

    LinkView *m_view = nullptr;
    bool m_busy = false;
    bool m_cleanup = false; // CleanupRequest's exchange is under way
    bool m_bridgeUpgradeOffDue = false;
    ReplyShape m_expect;
    // The exchange is the older series' frame: its reply announces its length.
    bool m_stxReply = false;
    // The last serial exchange brought no accepted reply: the line may still
    // carry a late one.
    bool m_lineUnsettled = false;
    std::deque<Unanswered> m_unanswered;
    // When bytes last came outside their exchange.
    bool m_lateSeen = false;
    qint64 m_lateSeenMs = 0;
    bool m_userLogFailReported = false;
    LinkNotices m_notices;
    int m_silentId = 0;
    int m_silentRun = 0;
    QString m_peer; // "host:port" of the socket connected last
};

} // namespace pv
