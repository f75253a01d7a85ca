#include "app/formplc.h"

namespace pv {

TForm_PLC *Form_PLC = nullptr;

TForm_PLC::TForm_PLC(QWidget *parent) : QDialog(parent)
{
    setupUi(this);
    setAttribute(Qt::WA_QuitOnClose, false);
}

TForm_PLC::~TForm_PLC() = default;

} // namespace pv
