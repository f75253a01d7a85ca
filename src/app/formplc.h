#pragma once
#include "forms/ui_plc.h"

#include <QDialog>

namespace pv {

// The data-logger scan dialog, shown modally when a connection opens on one
// of the two data-logger transports. Its scan controls join with the scan.
class TForm_PLC : public QDialog, public ui::TForm_PLC {
    Q_OBJECT
public:
    explicit TForm_PLC(QWidget *parent = nullptr);
    ~TForm_PLC() override;
};

extern TForm_PLC *Form_PLC;

} // namespace pv
