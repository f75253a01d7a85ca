#pragma once
#include "forms/ui_wait.h"

#include <QDialog>

class QTimer;

namespace pv {

// The busy dialog: a three-frame animation shown while a long command runs.
// Borderless, with only its frames drawn; its timer runs for the dialog's
// whole life, shown or not.
class TForm_wait : public QDialog, public ui::TForm_wait {
    Q_OBJECT
public:
    explicit TForm_wait(QWidget *parent = nullptr);
    ~TForm_wait() override;

    // 1,000 ms, running from creation.
    QTimer *Timer_Wait = nullptr;
    // Ticks so far, one counter for the program; it picks the frame.
    static int TickCounter;

    void FormShow();
    // Shows frame TickCounter mod 3 alone, then counts the tick.
    void Timer_WaitTimer();

protected:
    void showEvent(QShowEvent *event) override;
};

extern TForm_wait *Form_wait;

// The busy dialog up for a scope, down however the scope ends.
class BusyDialog {
public:
    BusyDialog()
    {
        if (Form_wait)
            Form_wait->show();
    }
    ~BusyDialog()
    {
        if (Form_wait)
            Form_wait->hide();
    }
    BusyDialog(const BusyDialog &) = delete;
    BusyDialog &operator=(const BusyDialog &) = delete;
};

} // namespace pv
