// The temperature-difference report: a file of its own in the data-log
// folder, one header line, then one line per checked inverter.

#include "app/mainwindow.h"

#include "link/tempcheck.h"
#include "tools/datalogfile.h"

namespace pv {

int TForm_Main::WriteDiffTReportHeader(TForm_Main *, const QString &fileName, QString *error)
{
    return CreateFileWithLine(fileName, QLatin1String(kTempDiffReportHeader), error);
}

} // namespace pv
