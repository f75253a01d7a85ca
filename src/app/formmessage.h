#pragma once
#include "forms/ui_message.h"

#include <QDialog>

namespace pv {

// The firmware upgrade's result dialog. The upgrade sets its labels and
// shows it modally; "Close" or the Escape key ends the modal run.
class TForm_Message : public QDialog, public ui::TForm_Message {
    Q_OBJECT
public:
    explicit TForm_Message(QWidget *parent = nullptr);
    ~TForm_Message() override;

    void FormShow();
    void BitBtn1Click();

protected:
    void showEvent(QShowEvent *event) override;
};

extern TForm_Message *Form_Message;

} // namespace pv
