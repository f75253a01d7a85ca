#pragma once
#include "readers/readerengine.h"

#include <QtGlobal>

// The derating records (reader_derating.cpp): for each of the eight kinds of
// derating, when its first twelve periods began and how long they lasted.
namespace pv::readers {

int ReadDeratingRecordsThermal(TForm_Main &w, Modbus &link, quint8 stop);
int ReadDeratingRecordsOpv(TForm_Main &w, Modbus &link, quint8 stop);
int ReadDeratingRecordsVin(TForm_Main &w, Modbus &link, quint8 stop);
int ReadDeratingRecordsOpvLo(TForm_Main &w, Modbus &link, quint8 stop);
int ReadDeratingRecordsPm(TForm_Main &w, Modbus &link, quint8 stop);
int ReadDeratingRecordsPf(TForm_Main &w, Modbus &link, quint8 stop);
int ReadDeratingRecordsRampUp(TForm_Main &w, Modbus &link, quint8 stop);
int ReadDeratingRecordsOthers(TForm_Main &w, Modbus &link, quint8 stop);

// The record area of the derating kind whose flag is bit n (1..8) of the
// derating-flag word: three words a record, start time low word first, then
// the duration in seconds.
constexpr uint32_t DeratingRecordArea(int n)
{
    return 21056 + 64 * uint32_t(n - 1);
}

constexpr int kDeratingRecordWords = 3;
// Record row of a read of a record area: its start time as the record
// blocks show it, and its duration in seconds.
QString DeratingRecordStart(const Reply &reply, int row);
// The start as shown, from the record's first two words (low word first).
QString DeratingStartText(quint32 time);
inline quint16 DeratingRecordSeconds(const Reply &reply, int row)
{
    return reply.word(kDeratingRecordWords * row + 2);
}

// Kind n, 1 (thermal) to 8 (others), in the order of the flag bits.
const ReaderDesc &DeratingRecordsReader(int n);

} // namespace pv::readers
