#include "app/mainwindow.h"

namespace pv {

// Translates the captions of the window from the language table. The table
// and its lookup join here; until then the window stays English, as it does
// when the table is missing.
void TForm_Main::LanguageChange(int language)
{
    Q_UNUSED(language);
}

} // namespace pv
