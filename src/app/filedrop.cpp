#include "app/mainwindow.h"

namespace pv {

// Files dropped on the window: a firmware image goes to the upgrade page,
// whose loader joins here.
void TForm_Main::OnDropFiles(const QStringList &files)
{
    Q_UNUSED(files);
}

} // namespace pv
