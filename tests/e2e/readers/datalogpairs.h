#pragma once
// Test tooling, not shipped: the data log's header and one row for the
// blocks on the page, written as the recorder writes them and read back by
// Python's csv module, as "column=value" lines (the named columns after the
// four fixed ones).

#include "app/mainwindow.h"
#include "tools/datalogcolumns.h"

#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QTime>

#include <gtest/gtest.h>

namespace readertest {

inline QStringList DataLogPairsByPython(pv::TForm_Main &w)
{
    const pv::DataLogCatalogue &catalogue = pv::DataLogBlocks();
    const std::vector<int> blocks = pv::VisibleDataLogBlocks(w, catalogue);
    QTemporaryDir dir;
    EXPECT_TRUE(dir.isValid());
    QFile file(dir.filePath("log.csv"));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write((pv::DataLogHeaderLine(w, catalogue, blocks) + "\r\n" +
                pv::DataLogRowLine(w, catalogue, blocks, 1, QTime(12, 0, 0)) + "\r\n")
                   .toUtf8());
    file.close();
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import csv,sys\n"
                                 "rows=list(csv.reader(open(sys.argv[1],newline='',encoding='utf-8')))\n"
                                 "for name,value in zip(rows[0][4:],rows[1][4:]):\n    if name:\n"
                                 "        print(name+'='+value)\n"),
                  file.fileName()});
    EXPECT_TRUE(python.waitForFinished(10000));
    return QString::fromUtf8(python.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}

} // namespace readertest
