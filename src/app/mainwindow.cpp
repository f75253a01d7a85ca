#include "app/mainwindow.h"

#include <QCloseEvent>
#include <QShowEvent>

namespace pv {

TForm_Main *Form_Main = nullptr;

TForm_Main::TForm_Main(QWidget *parent) : QWidget(parent)
{
    setupUi(this);
}

TForm_Main::~TForm_Main() = default;

void TForm_Main::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_started || event->spontaneous())
        return;
    m_started = true;
    FormShow();
}

void TForm_Main::closeEvent(QCloseEvent *event)
{
    FormClose();
    QWidget::closeEvent(event);
}

void TForm_Main::FormShow()
{
    // The start-up sequence joins here with the previous-settings file and
    // the profile folders.
}

void TForm_Main::FormClose()
{
    // Stopping the cycle and saving the layout and previous settings join
    // here with the connection and the designer.
}

} // namespace pv
