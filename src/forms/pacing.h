#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

class QTimer;
class QWidget;

namespace pv {

// Lets a job that would otherwise run on every exchange (painting, mostly)
// run at most every paceMs, on a wake-up the thread has anyway: at once when
// the pace has passed since it last ran, else when the thread next goes to
// sleep after that (its caches still warm from what it just did), though not
// in a wait for a peer's answer, which may come at once; and at the latest
// 2 x paceMs after it last ran, by a timer, the only wake-up of its own. The
// pace is on the clock seam; a clock that went back counts as time enough.
class PaceGate : public QObject {
    Q_OBJECT
public:
    // run does the job; it calls ran().
    PaceGate(QObject *parent, int paceMs, std::function<void()> run);

    bool due() const;
    // The job waits for its turn.
    void hold();
    bool held() const { return m_held; }
    // The job ran: the pace starts again.
    void ran();
    // A held job runs now.
    void runHeld();

private:
    void threadSleeps();

    int m_paceMs;
    std::function<void()> m_run;
    QTimer *m_latest;
    qint64 m_ranAtMs = 0;
    bool m_ranOnce = false;
    bool m_held = false;
};

// Paces the paints of one window while on: texts and values change at once
// (readers and tests read them as always), only their pixels wait their turn
// (PaceGate). User input in any window paints at once, so the feedback to a
// click or a key never waits. Off, every paint goes through, and one held is
// painted at once.
class PaintPacer : public QObject {
    Q_OBJECT
public:
    static constexpr int kPaceMs = 250;

    explicit PaintPacer(QWidget *window, int paceMs = kPaceMs);
    ~PaintPacer() override;

    void setOn(bool on);
    bool holding() const { return m_gate->held(); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    class InputWatch;
    void paintHeld();

    QPointer<QWidget> m_window;
    PaceGate *m_gate;
    InputWatch *m_input;
    bool m_on = false;
    bool m_painting = false;  // a paint of our own is being delivered
    bool m_inputCame = false; // since the last paint
};

} // namespace pv
