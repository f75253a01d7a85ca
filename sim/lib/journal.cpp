/*
 * Formats one journal entry as a line of text: time, endpoint and connection first, then a part
 * that depends on the entry's kind. Only the fields that belong to that kind are printed, and the
 * entry is not changed.
 */
#include "lib/journal.h"

#include <QStringList>

namespace pvsim {

QString JournalEntry::toString() const
{
    // The microseconds are padded to six digits, so 1000042 prints as 1.000042 and not 1.42.
    QString head = QStringLiteral("%1.%2 %3")
                       .arg(timeUs / 1000000)
                       .arg(timeUs % 1000000, 6, 10, QLatin1Char('0'))
                       .arg(QLatin1String(endpointName(endpoint)));
    // Connection 0 means no TCP connection and prints nothing; a missing baud rate is left out the
    // same way below.
    if (connection)
        head += QStringLiteral("#%1").arg(connection);
    const QString hex = QString::fromLatin1(bytes.toHex(' ').toUpper());
    switch (kind) {
    case Received: {
        QStringList heard;
        for (int h : heardBy)
            heard << QString::number(h);
        QString s = head + QStringLiteral(" rx ") + hex;
        if (baud)
            s += QStringLiteral(" (%1 baud)").arg(baud);
        return s + QStringLiteral(" heard by [%1]").arg(heard.join(QLatin1Char(',')));
    }
    case Sent:
        return head + QStringLiteral(" tx ") + hex;
    case Write:
        return head + QStringLiteral(" write device %1 (id %2) %3 %4 := %5 (was %6)")
                          .arg(device)
                          .arg(deviceId)
                          .arg(QLatin1String(spaceName(space)))
                          .arg(reg)
                          .arg(value)
                          .arg(previous);
    case Dropped:
        return head + QStringLiteral(" dropped ") + hex + (text.isEmpty() ? QString() : QStringLiteral(" (") + text + QStringLiteral(")"));
    case Note:
        return head + QStringLiteral(" note ") + text;
    }
    return head;
}

} // namespace pvsim
