#pragma once
#include <QJsonArray>
#include <QJsonDocument>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

// Reads a CSV file with Python's own reader, which nobody here wrote: the
// rows as lists of fields; empty with *problem when Python failed.
inline QList<QStringList> readCsvWithPython(const QString &path, QString *problem)
{
    QProcess py;
    py.start(QStringLiteral("/usr/bin/python3"),
             {QStringLiteral("-c"),
              QStringLiteral("import csv, json, sys\n"
                             "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
                             "    print(json.dumps(list(csv.reader(f))))\n"),
              path});
    if (!py.waitForFinished(20000) || py.exitCode() != 0) {
        *problem = QString::fromUtf8(py.readAllStandardError());
        return {};
    }
    QList<QStringList> rows;
    for (const QJsonValue &row : QJsonDocument::fromJson(py.readAllStandardOutput()).array()) {
        QStringList fields;
        for (const QJsonValue &field : row.toArray())
            fields << field.toString();
        rows << fields;
    }
    return rows;
}
