#pragma once
#include "forms/ui_main.h"

#include <QWidget>

namespace pv {

// The console's one main window. Its controls are the typed members of
// ui::TForm_Main, built from the descriptions under src/forms/main/; the
// state that the subsystems share joins this class as they land.
class TForm_Main : public QWidget, public ui::TForm_Main {
    Q_OBJECT
public:
    explicit TForm_Main(QWidget *parent = nullptr);
    ~TForm_Main() override;

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    // Start-up, run once when the window is first shown: tabs hidden until
    // a profile is chosen, previous settings, inverter tree, blocks
    // collapsed, profile box filled.
    void FormShow();
    // Close: stop the communication cycle, save the layout and the
    // previous settings.
    void FormClose();

    bool m_started = false;
};

// The main window, set by the program entry.
extern TForm_Main *Form_Main;

} // namespace pv
