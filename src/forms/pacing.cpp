#include "forms/pacing.h"

#include "platform/clock.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <algorithm>

namespace pv {

PaceGate::PaceGate(QObject *parent, int paceMs, std::function<void()> run)
    : QObject(parent), m_paceMs(paceMs), m_run(std::move(run)), m_latest(new QTimer(this))
{
    m_latest->setSingleShot(true);
    m_latest->setTimerType(Qt::PreciseTimer);
    connect(m_latest, &QTimer::timeout, this, &PaceGate::runHeld);
    // Emitted each time the thread's event loop is about to wait.
    if (QAbstractEventDispatcher *d = QAbstractEventDispatcher::instance(thread()))
        connect(d, &QAbstractEventDispatcher::aboutToBlock, this, &PaceGate::threadSleeps, Qt::DirectConnection);
}

bool PaceGate::due() const
{
    const qint64 since = clock().monotonicMs() - m_ranAtMs;
    return !m_ranOnce || since < 0 || since >= m_paceMs;
}

void PaceGate::hold()
{
    if (m_held)
        return;
    m_held = true;
    const qint64 left = m_ranAtMs + 2 * m_paceMs - clock().monotonicMs();
    m_latest->start(int(std::clamp<qint64>(left, 0, 2 * m_paceMs)));
}

void PaceGate::ran()
{
    m_held = false;
    m_latest->stop();
    m_ranOnce = true;
    m_ranAtMs = clock().monotonicMs();
}

void PaceGate::runHeld()
{
    if (m_held)
        m_run();
}

void PaceGate::threadSleeps()
{
    if (m_held && !waitingForData() && due())
        m_run();
}

// Input reaches other windows first (a menu, a dialog) and may change the
// paced one: every window's input counts.
class PaintPacer::InputWatch : public QObject {
public:
    explicit InputWatch(PaintPacer *pacer) : QObject(pacer), m_pacer(pacer) {}

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::InputMethod:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TabletPress:
        case QEvent::TabletRelease:
        case QEvent::TabletMove:
        case QEvent::DragMove:
        case QEvent::Drop:
            m_pacer->m_inputCame = true;
            // Held, the window asks for no paint of its own: the input's
            // changes are painted with what waits, right after the input.
            if (m_pacer->m_gate->held() && m_pacer->m_window)
                QCoreApplication::postEvent(m_pacer->m_window, new QEvent(QEvent::UpdateRequest),
                                            Qt::LowEventPriority);
            break;
        default:
            break;
        }
        return false;
    }

private:
    PaintPacer *m_pacer;
};

PaintPacer::PaintPacer(QWidget *window, int paceMs)
    : QObject(window), m_window(window), m_gate(new PaceGate(this, paceMs, [this] { paintHeld(); })),
      m_input(new InputWatch(this))
{
    window->installEventFilter(this);
}

PaintPacer::~PaintPacer()
{
    // The window may be going (this is its child): nothing is painted now.
    if (m_on)
        if (QCoreApplication *app = QCoreApplication::instance())
            app->removeEventFilter(m_input);
}

void PaintPacer::setOn(bool on)
{
    if (on == m_on)
        return;
    m_on = on;
    if (on) {
        QCoreApplication::instance()->installEventFilter(m_input);
        return;
    }
    if (QCoreApplication *app = QCoreApplication::instance())
        app->removeEventFilter(m_input);
    m_gate->runHeld();
}

bool PaintPacer::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_window || event->type() != QEvent::UpdateRequest)
        return false;
    if (m_on && !m_painting && !m_inputCame && !m_gate->due()) {
        // The window's paint manager keeps what is to be painted, and asks
        // again only once it has painted: the gate delivers the paint.
        m_gate->hold();
        return true;
    }
    m_inputCame = false;
    m_gate->ran();
    return false;
}

void PaintPacer::paintHeld()
{
    if (!m_window) {
        m_gate->ran();
        return;
    }
    QEvent request(QEvent::UpdateRequest);
    m_painting = true;
    QCoreApplication::sendEvent(m_window, &request);
    m_painting = false;
}

} // namespace pv
