#pragma once
#include "link/rs232.h"
#include "upgrade/bootframes.h"
#include "upgrade/devicegrid.h"
#include "upgrade/firmwareimage.h"
#include "upgrade/metablock.h"

#include <QString>

#include <array>
#include <functional>
#include <optional>
#include <vector>

// The firmware upgrade engine: programs devices on the serial link through
// their bootloaders. It knows no widgets: its log lines, the status panels
// and the progress go through an UpgradeSink, and the device grid is a
// table model of its own that the upgrade page shows.
//
// Main thread only. Every wait goes through RunWait: short ones are plain
// sleeps of the clock seam, longer ones and the pacing of program frames
// pump the window's messages, so the window never freezes.
namespace pv {

class Modbus;

// What the engine shows.
class UpgradeSink {
public:
    virtual ~UpgradeSink() = default;
    // One line of the upgrade log (red: RichEditAddRed, else MemoAdd).
    virtual void logLine(const QString &line, bool red) = 0;
    // Received bytes, as LogRxHex writes them.
    virtual void logRx(const quint8 *bytes, int count) = 0;
    // Status-bar panels 8 and 9.
    virtual void statusPanel(int index, const QString &text) = 0;
    // The firmware page's progress bar, 0 to 100.
    virtual void progress(int percent) = 0;
    // One line of the link's event log (List_Event).
    virtual void eventLine(const QString &) {}
    // Received bytes that belong in the upgrade log itself, as LogRxHex
    // writes them (the Wi-Fi and bridge step replies).
    virtual void upgradeRx(const quint8 *bytes, int count) { logRx(bytes, count); }
};

class NullUpgradeSink : public UpgradeSink {
public:
    void logLine(const QString &, bool) override {}
    void logRx(const quint8 *, int) override {}
    void statusPanel(int, const QString &) override {}
    void progress(int) override {}
};

class upgradeTool {
public:
    static constexpr int kDevices = 254; // entries 1..253 used
    struct Version {
        qint32 Major = 0;
        qint32 Minor = 0;
    };
    using VersionTable = std::array<Version, 256>; // by processor code

    // Step waits, in ms (the gap before each write is the serial link's,
    // Modbus::kSerialGapMs).
    static constexpr int kRetryStepMs = 50;
    static constexpr int kReplyWaitMs = 120;
    static constexpr int kRetryResumeMs = 500;
    static constexpr int kTailWaitMs = 5000;

    upgradeTool();

    // ---- the engine's data
    HexInfo ImageInfo;
    Modbus *Link = nullptr;
    Tcomm Port;
    std::array<quint8, kDevices> DevId{};
    std::array<qint32, kDevices> GridRow{};
    std::array<quint8, kDevices> Selected{};
    std::array<quint8, kDevices> StepOk{};
    std::array<quint8, kDevices> Upgraded{};
    qint32 CurrentId = 0;
    qint32 FailCount = 0;
    qint32 AttemptCount = 0;
    qint32 ForeignCount = 0;
    qint32 Route = 0;
    std::array<qint32, kDevices> BaudIdx{};
    std::array<qint32, kDevices> BootVersion{};
    quint8 BypassPid = 0;
    qint32 LastDoneId = 0;
    quint8 ViaDataLogger = 0;
    qint32 TxLen = 0;
    std::array<qint32, kDevices> AppRunning{};
    std::vector<VersionTable> HwVersion = std::vector<VersionTable>(kDevices);
    std::vector<VersionTable> SwVersion = std::vector<VersionTable>(kDevices);
    std::array<std::array<char, 17>, kDevices> SerialNumber{};
    std::array<std::array<char, 11>, kDevices> ModelName{};
    std::array<qint32, kDevices> ProductId{};
    std::array<qint32, kDevices> RetryCount{};
    quint32 RetryAddress = 0;
    qint32 BytesSent = 0;
    // Information commands a device answered in this load (5: all of them).
    std::array<quint8, kDevices> InfoRead{};
    // Set by the window's close: the run ends at its next wait.
    quint8 StopRequested = 0;
    // A write or read of the port failed since the run began (an adapter
    // unplugged): the run ends at once.
    bool PortLost = false;

    // Grid_Dev.
    DeviceGridModel Grid;

    // Where the lines go (not owned; nullptr shows nothing).
    void SetSink(UpgradeSink *sink) { m_sink = sink; }
    UpgradeSink &Sink() const;

    // ---- service frames and the serial exchange (bootexchange.cpp)
    // The request in Port.TxBuf (TxLen bytes), up to attempts times. 0 a
    // CRC-correct reply is in Port.RxBuf; 1 none, the port failed, or the
    // link runs on Modbus TCP (mode 7), where no service frame can travel.
    int SendRecv(int attempts, int badCrcPauseMs);
    // Listens without sending. 0 done (ForeignCount: polls that got bytes);
    // 1 the port failed.
    int DrainRx(int polls, int pauseMs);
    // The finders over the last read: 0 found.
    int IsSelectProcessorReply(int address);
    int IsBankSelectReply(int address);
    int IsBankCloseReply(int address, quint16 pcChecksum);
    int IsDoneReply(int address);
    // Builds a request into Port.TxBuf and sets TxLen.
    void BuildRequest(quint8 b0, quint8 b1, quint8 code, const quint8 *data, int n);
    // An addressed request to a device (its address and Route).
    void BuildAddressed(int address, quint8 code, const quint8 *data = nullptr, int n = 0);
    void BuildBroadcast(quint8 code, const quint8 *data = nullptr, int n = 0);
    bool Known(int address) const { return address >= 1 && address <= 253 && DevId[size_t(address)] == address; }

    // ---- device table and information (devicetable.cpp)
    int InitDeviceTable();
    int ReadModes();
    int GetInformation();
    int ShowInformation();
    int ToggleDevice(int gridRow);
    int CheckDevice(const HexInfo &image, int address);
    int SelectOutdated();
    // Known, read in full this load, and not marked unselectable (major 255).
    bool Selectable(int address) const;
    // The bus check after an information read: the share of its attempts
    // that got a CRC-correct reply, in per cent (0 when none was counted).
    // Empty when the quality is above 80 %, else the refusal to show.
    QString Rs485Refusal() const;

    // ---- bootloader steps (bootsteps.cpp)
    int EnterBoot1(int address);
    int EnterBoot2(int address);
    int EnterBootloader(int address, int baudRate);
    int EnterBootloaderAll(int baudRate);
    int SelectProcessor(int address, int processor);
    int SelectProcessorEach(int processor);
    int SelectBank(int address, quint32 startAddress);
    int SelectBankEach(quint32 startAddress);
    int CloseBank(int address, HexInfo image);
    int CloseBankEach(HexInfo image);
    int SendDone(int address, HexInfo image);
    int SendDoneEach(HexInfo image);
    int ReadInternalProgress(int &percent);
    // The same request to a device named here.
    int ReadInternalProgressOf(int address, int &percent);

    // ---- serial procedures (procedures.cpp); info and image are the run's
    // copies, which the BIN procedure changes.
    int RunSteps(int id, HexInfo &info, const FirmwareImage &image);
    int BootProcedure(HexInfo &info, const FirmwareImage &image);
    int V02Procedure(HexInfo &info, const FirmwareImage &image);
    int V03Procedure(HexInfo &info, const FirmwareImage &image);
    int BinProcedure(HexInfo &info, const FirmwareImage &image);
    // What a binary image's run programs with: processor 9 at 0x80000000 in
    // 128-byte rows.
    static void BinValues(HexInfo &info);
    // 0 the device reported expected (major x 100 + minor) for processor.
    int CheckSoftwareVersion(int id, int expected, int processor);
    // Every wait of the engine: plain up to 250 ms, pumped beyond. 1 when
    // the run is to stop (the window closed); then it returns at once.
    int RunWait(int ms);

    // ---- the runs of the start button (upgraderun.cpp). Each works on its
    // own copy of the image's info and returns the status, 0 completed, 1
    // uncertain, 2 failed, or -1 when it refused to start (its message
    // shown, nothing sent). The caller shows the result and saves the log.
    static constexpr int kNotStarted = -1;
    int ProgramFirmware(HexInfo info, const FirmwareImage &image);
    int ProgramLoggerFirmware(HexInfo info, const FirmwareImage &image);
    int ProgramBinary(HexInfo info, const FirmwareImage &image);
    // The data logger's device address (HR 60891) at the link's rate: 1 to
    // 253, 0 when no valid reply or an address outside that range, -1 the
    // transport failed.
    int ReadLoggerAddress(int tries);
    // The data logger at 19200, 38400 and 57600 baud, for an image of its
    // processor: 0 found (the table's only device, selected, Route 0x35); 1
    // not found (an empty table); -1 the transport failed.
    int FindLogger();

    // ---- program loop (programloop.cpp)
    int SendProgram16(quint32 address, quint32 nextAddress, const quint8 *data, int n);
    int SendProgram32(quint32 address, quint32 nextAddress, const quint8 *data, int n);
    // The row to resume at (1 or more), 0 nothing to honour, -1 an address
    // past the image; the bytes of the last read are searched.
    int HandleRetryRequest(int firstForm, const FirmwareImage &image);
    int ProgramImage(int firstForm, const HexInfo &info, const FirmwareImage &image);

    // ---- Wi-Fi and bridge (tcpsteps.cpp, tcpprocedures.cpp): one device,
    // the bootloader at the address id, over slot id of the link's TCP
    // client. 0 success, 1 failure, unless told otherwise.
    enum class TcpLink { Wifi, Bridge };
    // The Wi-Fi host of the run (the start button copies Modbus::WifiIp).
    QString WifiHost;
    int TcpCheckPid(int id);
    int TcpEnterBoot1(int id);
    int TcpEnterBoot2(int id);
    int TcpSelectProcessor(int id, int processor);
    int TcpSelectBank(int id, quint32 startAddress);
    int TcpCloseBank(int id, const HexInfo &info);
    int TcpSendDone(int id);
    // 0 with the percentage, 1 with percent unchanged.
    int TcpReadInternalProgress(int id, int &percent);
    // 0 the device acknowledged this very block.
    int WifiSendProgram(int id, quint32 address, quint32 nextAddress, const quint8 *data, int n);
    // The bridge's form: 0 accepted (12 34), 1 a retry request (its address
    // in RetryAddress), -1 failure.
    int BridgeSendProgram(int id, quint32 address, quint32 nextAddress, const quint8 *data, int n);
    // The program loops: acknowledged blocks on Wi-Fi, paced blocks with the
    // bridge's upgrade mode around them on the bridge.
    int WifiProgramImage(int id, const HexInfo &info, const FirmwareImage &image);
    int BridgeProgramImage(int id, const HexInfo &info, const FirmwareImage &image);
    // The procedures: 0 finished, 1 a step failed, 10 programmed but the end
    // of the device's internal process not seen.
    int WifiProcedure(HexInfo &info, const FirmwareImage &image);
    int BridgeProcedure(HexInfo &info, const FirmwareImage &image);
    // The start button's run on these links: at most three procedure runs.
    // Returns the serial run's status (0 completed, 1 uncertain, 2 failed).
    // A binary image takes the BIN values in the run's copy.
    int ProgramOverTcp(HexInfo info, const FirmwareImage &image, bool binary);
    // Bridge retry requests honoured in a run before the loop gives up.
    static constexpr int kBridgeRetryLimit = MaxRetriesPerDevice;

    // The grid's version text of a device's entry for a processor.
    static QString VersionCell(const Version &v) { return VersionText(v.Major, v.Minor); }

private:
    void log(const QString &line) { Sink().logLine(line, false); }
    void logRed(const QString &line) { Sink().logLine(line, true); }
    void logLines(const QList<LogLine> &lines);
    void logRead();
    // Wait, write, log, wait, read, log: one exchange of a step. 0 ran; 1
    // the port failed.
    int exchange(int beforeMs, int afterMs);
    // Reads and discards what waits at the port. 0 done; 1 the port failed.
    int drain();
    bool tcpMode() const;
    void setLinkBaud(int index);
    // Devices that the per-device steps walk.
    bool perDevice(int address, bool needStepOk) const;
    // The single-device steps' shape: drain, then up to 5 exchanges of the
    // broadcast in TxBuf, each judged by accept; failWaitMs after a miss.
    int singleStep(int address, int beforeMs, int afterMs, int failWaitMs, const std::function<bool()> &accept,
                   const QString &okLine, const QString &failLine, bool failRed);
    // The per-device steps' shape: one drain, then per device an addressed
    // request and up to 5 tries (tryOnce: 0 ran, 1 the port failed).
    int eachStep(quint8 code, const quint8 *data, int n, int failWaitMs, const std::function<int(int)> &tryOnce,
                 const std::function<bool(int)> &accept, const std::function<QString(int)> &okLine,
                 const std::function<QString(int)> &failLine, bool failRed);
    int enterStep(int address, int mode);
    void processorEffects(int address);
    void doneEffects(int address, const HexInfo &image);
    int enterAttempts(int address);
    // The retry check of the loop: reads when at least minBytes wait and
    // looks for requests. >= 1 the row, 0 none, -1 past the image, -2 the
    // port failed.
    int retryCheck(int firstForm, const FirmwareImage &image, int minBytes);
    // Both program loops: the wait, pumping messages, until paceUs have
    // passed since fromUs; and the progress of a block taken (status panels
    // 9 and 8, the progress bar) at its row of rows.
    static void paceUntil(qint64 fromUs, qint64 paceUs);
    void blockProgress(quint32 address, int block, int row, int rows);

    // The port's write of TxLen bytes and its read; a failure marks PortLost.
    int writeTx();
    int readPort();
    // Every run's start and end lines, and the end phase after the
    // procedures: the internal process, the version check, the grid.
    // The banner goes to the upgrade log (Wi-Fi, bridge) or the event log.
    int runStart(bool bannerInLog = false);
    int runEnd(int status, int startSeconds);
    int finishRun(int status, const HexInfo &info, bool showInformation);
    int waitInternalProcess();
    // A procedure's attempts as the serial run makes them.
    using Procedure = int (upgradeTool::*)(HexInfo &, const FirmwareImage &);
    int v2Attempts(Procedure procedure, int pauseMs, HexInfo &info, const FirmwareImage &image);
    int v03Attempts(HexInfo &info, const FirmwareImage &image);
    // The port is gone or the window closed.
    bool halted() const { return PortLost || StopRequested; }
    // Logs the red "Procedure Stop"; the failed status.
    int stopped();
    // One step of a procedure's chain: its banner (none when null), the
    // command, the wait after it and what follows that wait. The command
    // returns 0 done, above 0 failed (its error line, if any, is logged),
    // below 0 stopped (the reason is logged already, or there is none).
    struct Step {
        const char *line;
        std::function<int()> command;
        int waitMs = 0;
        std::function<void()> after = {};
        const char *error = nullptr;
    };
    // The steps in order until one fails or a wait is stopped: 0 all done, 1
    // not.
    int runChain(const std::vector<Step> &steps);
    int v2Devices(const char *line, bool bootOnly, HexInfo &info, const FirmwareImage &image);
    int eachSteps(HexInfo &info, const FirmwareImage &image, std::vector<Step> &steps);
    void bootBaud(const HexInfo &info);

    // ---- TCP exchange. Where a command's lines go.
    enum class TcpLines { Upgrade, Program, Event };
    // Sends TxBuf on slot id and gathers the reply into m_tcpRx by its
    // header and length byte within timeoutMs; bytes beyond it stay in
    // m_tcpLeft. Bytes left from an earlier exchange are dropped first. 0 a
    // reply (perhaps empty: the peer closed); 1 the send failed; 2 nothing
    // came in time.
    int tcpExchange(int id, int timeoutMs, TcpLines lines);
    // The next reply of the same exchange, from m_tcpLeft and the socket,
    // until the exchange's deadline; 0 or 2 as tcpExchange.
    int tcpGather(int id, TcpLines lines);
    void tcpFail(TcpLines lines, const char *text);
    void buildTcp(int id, quint8 code, const quint8 *data = nullptr, int n = 0);
    int tcpConnect(TcpLink link);
    // Connects again; a failure is told in the event log. 0 connected.
    int tcpReconnect(TcpLink link);
    int tcpProcedure(TcpLink link, HexInfo &info, const FirmwareImage &image);
    // Up to three tries of a step's command, each failure followed by a
    // reconnect and a pause; tell: the reconnect's lines in the event log;
    // reconnectEnds: a failed reconnect ends the attempts. 0 done, 1 every
    // try failed, -1 ended or stopped.
    int tcpAttempts(TcpLink link, const std::function<int()> &command, bool tell, bool reconnectEnds);
    int tcpProgramImage(int id, TcpLink link, const HexInfo &info, const FirmwareImage &image);
    int tcpSendBlock(int id, bool bridge, quint32 address, quint32 nextAddress, const quint8 *data, int n);
    // The bridge's upgrade mode on (1) or off (0); the reply is not judged.
    void bridgeUpgradeMode(int id, int on);
    // A retry request among bytes from the bridge: the row to resume at (>=
    // 1), 0 none, -1 the loop is to fail (past the image or too many).
    int bridgeRetryRow(const std::vector<quint8> &bytes, const FirmwareImage &image);
    // The internal-process polls of the Wi-Fi procedure.
    int tcpWaitDevice(TcpLink link, int polls, bool shown);
    std::vector<quint8> m_tcpRx;
    std::vector<quint8> m_tcpLeft;
    qint64 m_tcpDeadline = 0;
    // The block the Wi-Fi device acknowledged last in this loop.
    std::optional<quint32> m_lastAck;

    UpgradeSink *m_sink = nullptr;
};

// The one engine, alive as long as the program.
upgradeTool &UpgradeToolInstance();

} // namespace pv
