// The communication cycle: pass after pass of the poll-group readers, the
// pending command at the end of each pass, the status bar, and the end step.

#include "app/mainwindow.h"

#include "common/waits.h"
#include "platform/clock.h"
#include "platform/installsettings.h"
#include "platform/shell.h"
#include "platform/stopask.h"

#include <QApplication>
#include <QString>

#include <algorithm>

namespace pv {

namespace {
constexpr uint32_t kKeepAliveRegister = 60515;
constexpr uint32_t kBridgeModeRegister = 101;
constexpr uint32_t kBridgeReadyRegister = 102;
constexpr int kBridgeFirstRetryMs = 500, kBridgeLastRetryMs = 8000;
} // namespace

void TForm_Main::RequestCycleRestart()
{
    if (CycleRunning())
        m_restartRequested = true;
}

int TForm_Main::CommLoop()
{
    // One cycle, never nested: a second entry from a handler that runs
    // inside a pass becomes a restart of the running one.
    if (CycleRunning()) {
        RequestCycleRestart();
        return 0;
    }
    CycleScope scope(*this);
    do {
        m_restartRequested = false;
        CloseRequested = 0;
        KeepPortOpen = 0;
        PollRoundCounter = 0;
        m_firstReader = 0;
        try {
            if (ModbusLink.ConnMode == Modbus::ModeBridge)
                waitBridgeReady();
            runCycle();
        } catch (...) {
            // The end step still runs, so the window is usable again, then
            // the error is shown by the application's handler.
            m_restartRequested = false;
            if (KeepPortOpen != 1)
                ClosePortCleanup();
            throw;
        }
    } while (m_restartRequested);

    CloseStringSwitchWait();
    // Neither the user's close nor a tool that keeps the port: the link
    // failed under the cycle. What is shown stays, but no longer looks fresh.
    if (CloseRequested == 0 && KeepPortOpen != 1)
        MarkValuesNotLive();

    if (KeepPortOpen == 1)
        return 0;
    ClosePortCleanup();
    return 1;
}

void TForm_Main::waitBridgeReady()
{
    // The bridge program was started when the connection opened; it says
    // ready in its register 102 once its radio link stands. Only an accepted
    // reply counts: a silent or garbled one keeps the poll going.
    Modbus &link = ModbusLink;
    DelayMs(1000);
    for (;;) {
        if (link.Request(kBridgeReadyRegister, 1, 3) != 0)
            break;
        if (link.Accepted(3) && (link.ReplyWord(0) & 0xFF) == 1)
            break;
        if (CloseRequested == 1 || m_restartRequested)
            break;
        DelayMs(500);
    }
    link.Request(kBridgeModeRegister, 2, 6);
}

bool TForm_Main::bridgeEnded()
{
    if (const QString end = shell().endedCompanion(); !end.isEmpty()) {
        if (!m_bridgeGone) {
            logLine(LinkLog::Event, QStringLiteral("Bridge program ended (%1); starting it again").arg(end));
            m_bridgeBackoffMs = kBridgeFirstRetryMs;
        }
        m_bridgeGone = m_bridgeToStart = true;
        m_bridgeRetryAtMs = clock().monotonicMs() + m_bridgeBackoffMs;
        ModbusLink.TcpClient.CloseAll();
    }
    return m_bridgeGone;
}

bool TForm_Main::bridgeConnectHeld()
{
    // Only the back-off's own tries reach the port while the program is gone.
    return bridgeEnded() && clock().monotonicMs() < m_bridgeRetryAtMs;
}

bool TForm_Main::bridgeGone()
{
    Modbus &link = ModbusLink;
    if (!bridgeEnded())
        return false;
    // Waits out the back-off handling the window's messages; a close ends it
    // (looked at four times a second, well within the 2 s a close has, and
    // cheap while the program stays away).
    while (clock().monotonicMs() < m_bridgeRetryAtMs && CloseRequested != 1 && !m_restartRequested && !StopAsked())
        DelayMs(int(std::clamp<qint64>(m_bridgeRetryAtMs - clock().monotonicMs(), 10, 250)));
    if (CloseRequested == 1 || m_restartRequested)
        return true;
    if (m_bridgeToStart)
        m_bridgeToStart = !shell().restartCompanion();
    // Set once the try is over: it must not be held back itself.
    const qint64 nextTryAtMs = clock().monotonicMs() + m_bridgeBackoffMs;
    const bool ready =
        link.Request(kBridgeReadyRegister, 1, 3) == 0 && link.Accepted(3) && (link.ReplyWord(0) & 0xFF) == 1;
    m_bridgeRetryAtMs = nextTryAtMs;
    m_bridgeBackoffMs = std::min(2 * m_bridgeBackoffMs, kBridgeLastRetryMs);
    if (!ready)
        return true;
    m_bridgeGone = false;
    link.Request(kBridgeModeRegister, 2, 6);
    logLine(LinkLog::Event, QStringLiteral("Bridge program running again"));
    return false;
}

int TForm_Main::runCycle()
{
    while (runPass() == 0) {
    }
    return 0;
}

// 0: the pass completed and the next one follows; 1: the cycle ends (or
// restarts when a restart was asked for).
int TForm_Main::runPass()
{
    Modbus &link = ModbusLink;
    if (link.ConnMode == Modbus::ModeWifi
        && link.Request(kKeepAliveRegister, InstallSettings::get().saveGuardWord, 6) != 0)
        return 1;

    // Without a selected inverter (none known yet) nothing is polled; the
    // passes still serve the window and the pending command, the scan among
    // them, which selects the first inverter it finds.
    // A pending command makes the rest of the pass return at once, so that it
    // runs at the pass end. The next pass begins with the first reader it made
    // wait: a gateway client that keeps the slot busy would otherwise keep
    // every block after the first reader of a pass from ever being read.
    const bool bridge = link.ConnMode == Modbus::ModeBridge;
    const bool bridgeAway = bridge && bridgeGone();
    if (link.SlaveId != 0 && !PollReaders.empty() && !bridgeAway) {
        const size_t count = PollReaders.size();
        const size_t first = m_firstReader % count;
        size_t next = 0;
        bool waited = false;
        for (size_t k = 0; k < count; ++k) {
            // A bridge program that ends mid-pass ends the pass: each reader
            // left would connect to its empty port at once, past the back-off.
            if (k > 0 && bridge && bridgeEnded())
                break;
            const size_t i = (first + k) % count;
            if (!waited && link.PendingCode() != 0) {
                waited = true;
                next = i;
            }
            const quint8 stop = (CloseRequested == 1 || m_restartRequested) ? 1 : 0;
            if (PollReaders[i](link, stop) != 0)
                return 1;
        }
        m_firstReader = next;
    }
    // A string switched while the wiring view is not on the page.
    CloseStringSwitchWait();
    if (m_restartRequested)
        return 1;

    QApplication::processEvents();
    clock().sleepMs(10);

    if (int32_t(link.PendingCode()) > 0 && ExecuteCommand(this) != 0)
        return 1;

    if (ReportingActive == 1) {
        ++ReportRowCount;
        setStatusPanel(9, QStringLiteral("Report: %1").arg(ReportRowCount));
        WriteDataLogRow(this, DataLogFileName, link.SlaveId);
    }
    if (CloseRequested == 1) {
        // Recording ends with the cycle, and the page tabs come back.
        if (ReportingActive == 1)
            StopDataRecording();
        return 1;
    }
    if (m_restartRequested)
        return 1;
    link.SetPendingCode(0);
    ModbusGateway.PassEnded();
    RefreshLockPanel();
    ++PollRoundCounter;
    return 0;
}

void TForm_Main::RefreshLockPanel()
{
    QString a;
    if (ReactiveSignConvention == 0)
        a = QStringLiteral("Ind+ ");
    else if (ReactiveSignConvention == 1)
        a = QStringLiteral("Ind- ");
    if (CosPhiSet == 0)
        a += QStringLiteral("1%");
    else if (CosPhiSet == 1)
        a += QStringLiteral("0.1%");
    const QString b = WritePermission == 1 ? QStringLiteral("Lock") : QStringLiteral("Unlock");
    setStatusPanel(8, a + QStringLiteral(" , ") + b);
}

} // namespace pv
