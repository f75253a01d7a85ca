// The data-log writers: the header of a new recording and one row per pass,
// both from the column catalogue. A row is on the disk when the writer
// returns; a row that cannot be written ends the recording at once with a
// message (the cycle goes on, the file keeps what it holds).

#include "app/mainwindow.h"
#include "app/executorblocks.h"

#include "platform/clock.h"
#include "platform/dialogs.h"
#include "tools/datalogcolumns.h"
#include "tools/datalogfile.h"

namespace pv {

int TForm_Main::WriteDataLogHeader(TForm_Main *window, const QString &fileName, QString *error)
{
    if (!window)
        return 1;
    const DataLogCatalogue &catalogue = DataLogBlocks();
    std::vector<int> blocks = VisibleDataLogBlocks(*window, catalogue);
    // The rows of this file take the same blocks, whatever the page shows later.
    window->DataLogHeaderFile = fileName;
    window->DataLogHeaderBlocks = blocks;
    return CreateFileWithLine(fileName, DataLogHeaderLine(*window, catalogue, blocks), error);
}

int TForm_Main::WriteDataLogRow(TForm_Main *window, const QString &fileName, int slaveId)
{
    if (!window)
        return 1;
    const DataLogCatalogue &catalogue = DataLogBlocks();
    // The header's blocks, so each row keeps the header's columns; a file
    // without a header of ours takes the blocks visible now.
    const std::vector<int> blocks = fileName == window->DataLogHeaderFile
                                        ? window->DataLogHeaderBlocks
                                        : VisibleDataLogBlocks(*window, catalogue);
    const QString line = DataLogRowLine(*window, catalogue, blocks, slaveId, clock().localNow().time());
    QString error;
    if (AppendLineToExistingFile(fileName, line, &error) == 0)
        return 0;
    window->StopDataRecording();
    ReportSaveFailure(window, fileName, error, QLatin1String(kDataLogWriteFailed));
    return 1;
}

} // namespace pv
