#pragma once
#include <QString>

// What the protocol object needs of the window, and nothing more: the link
// holds no widget code. The main window implements it; tests use a fake.
namespace pv {

// The log views the link writes to.
enum class LinkLog {
    Event,      // List_Event, the debug block's event log
    Commission, // List_CommissionEvent, the commissioning log
};

// The last status-bar panel: what the user must know of now (a failed
// write, the progress of an ID scan).
inline constexpr int kMessagePanel = 10;

class LinkView {
public:
    virtual ~LinkView() = default;

    // Sets the text of a status-bar panel (0 = the first).
    virtual void setStatusPanel(int index, const QString &text) = 0;
    // Every blue value label of the window shows "??" in red until its next
    // value brings its colour back.
    virtual void markValuesStale() = 0;
    // Every red value label shows "??" in blue (also those painted red for a
    // pending write).
    virtual void reviveValues() = 0;
    // One line into a log view (capped at 5,000 lines by the view).
    virtual void logLine(LinkLog log, const QString &line) = 0;
    // True while the debug block that holds the event log is on the page; the
    // frame log is written only then.
    virtual bool debugBlockShown() const = 0;
    // The progress of the energy-history clone ("Day: 64").
    virtual void setCloneProgress(const QString &) {}
    // True while no connection to the bridge's port may be made: the bridge
    // program has ended and its restart's back-off has not run out. Looked at
    // before each connect, so it must cost no system call.
    virtual bool bridgeConnectHeld() { return false; }
};

// A view that shows nothing (no window yet, tools, benchmarks).
class NullLinkView : public LinkView {
public:
    void setStatusPanel(int, const QString &) override {}
    void markValuesStale() override {}
    void reviveValues() override {}
    void logLine(LinkLog, const QString &) override {}
    bool debugBlockShown() const override { return false; }
};

} // namespace pv
