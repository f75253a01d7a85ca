#include "app/mainwindow.h"

// What closing the window saves of the chosen profile. Both writers act only
// in layout-edit mode, which the profile choice switches on; the page-layout
// and profile-options writers of the designer take these two places.
namespace pv {

void TForm_Main::SaveCurrentPageLayout()
{
    // Outside layout-edit mode nothing of a page is saved.
}

int TForm_Main::SaveMonitorSet(TForm_Main *window, const QString &path, int flag)
{
    Q_UNUSED(window);
    Q_UNUSED(path);
    Q_UNUSED(flag);
    // Nothing is written yet; the caller does not test the result.
    return 1;
}

} // namespace pv
