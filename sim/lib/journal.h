#pragma once
#include "lib/faults.h"
#include "lib/registers.h"

#include <QByteArray>
#include <QList>
#include <QString>

// What the simulator saw and did, in order, for tests and benchmarks.
namespace pvsim {

struct JournalEntry {
    enum Kind {
        Received, // a whole frame arrived (bytes, baud on the pty, heardBy)
        Sent,     // bytes went out (a reply or part of one)
        Write,    // a register or coil write was applied (device, space, reg, value, previous)
        Dropped,  // bytes that formed no frame were discarded after a silence
        Note,     // anything else worth knowing: a rate change, a fault applied, a connection
    };
    Kind kind = Note;
    qint64 timeUs = 0; // simulator monotonic time (a frame received over TCP: its arrival)
    Endpoint endpoint = Endpoint::Pty;
    int connection = 0; // TCP connection number (0 on the pty)
    QByteArray bytes;
    int baud = 0;
    QList<int> heardBy; // device handles that heard a received frame
    int device = -1;
    int deviceId = 0;
    Space space = Space::Holding;
    int reg = 0;
    quint16 value = 0;
    quint16 previous = 0;
    QString text;

    // One line for people: "12.345678 pty rx 01 03 ... (9600 baud, heard by 0)".
    QString toString() const;
};

} // namespace pvsim
