#pragma once
#include "forms/ui_plc.h"
#include "link/mysock.h"

#include <QDialog>

#include <array>

namespace pv {

class Modbus;

// The data-logger scan dialog: finds the power-line data loggers on the
// network (a range of addresses) or on the serial bus (IDs 240 to 249 at
// five rates), lists them, hands a chosen address to the main window's
// logger address edit and sets a logger's serial rate. The cycle is not
// running while it works, so it talks to the link directly.
class TForm_PLC : public QDialog, public ui::TForm_PLC {
    Q_OBJECT
public:
    explicit TForm_PLC(QWidget *parent = nullptr);
    ~TForm_PLC() override;

    // The layout for the transport mode in force, and the title.
    void FormShow();
    void FillDefaultScanRange();
    void Btn_Scan_QTX734_IPClick();
    void Btn_Scan_QTX734_COMClick();
    void Button_Select_IP_SNClick(QWidget *sender);
    void Button_Select_COM_IDClick();
    void Combo_BR_MasterToQTX734Change(QWidget *sender);

protected:
    void showEvent(QShowEvent *event) override;

private:
    Modbus *link() const;
    void log(const QString &line);
    // The network scan's own client; slot 1.
    LyrClient PlcScanClient;
    // The rate index each serial row's logger answered at (0: none).
    std::array<int, 10> m_rowBaud{};
    // The user has typed in the scan range: it stays until the user changes it.
    bool m_rangeTyped = false;
};

extern TForm_PLC *Form_PLC;

} // namespace pv
