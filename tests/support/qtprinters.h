#pragma once
// Failure messages print Qt values as text. Without these, the test framework
// prints a string as a list of two-byte objects or a variant as raw bytes.
// Every test file gets this header through the build, so each test program
// prints a type one way.
#include <QByteArray>
#include <QChar>
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringView>
#include <QTime>
#include <QVariant>
#include <ostream>

QT_BEGIN_NAMESPACE
void PrintTo(const QString &s, std::ostream *os);
void PrintTo(QStringView s, std::ostream *os);
void PrintTo(QLatin1StringView s, std::ostream *os);
void PrintTo(const QByteArray &b, std::ostream *os);
void PrintTo(QChar c, std::ostream *os);
void PrintTo(const QVariant &v, std::ostream *os);
void PrintTo(const QDate &d, std::ostream *os);
void PrintTo(const QTime &t, std::ostream *os);
void PrintTo(const QDateTime &t, std::ostream *os);
QT_END_NAMESPACE
