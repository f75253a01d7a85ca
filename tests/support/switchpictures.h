#pragma once
// Test tooling, not shipped: pictures in the window's string-switch images,
// as start-up would load them, so a test can see which one is shown.

#include "app/mainwindow.h"
#include "forms/widgets.h"

#include <QImage>

namespace testsupport {

// On: green; off: grey.
inline void SetSwitchPictures(pv::TForm_Main &w)
{
    QImage on(60, 20, QImage::Format_ARGB32);
    on.fill(Qt::green);
    QImage off(60, 20, QImage::Format_ARGB32);
    off.fill(Qt::gray);
    w.Image_StringSwitchON->setPicture(on);
    w.Image_StringSwitchOFF->setPicture(off);
}

} // namespace testsupport
