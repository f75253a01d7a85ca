#pragma once
#include "lib/faults.h"

#include <QByteArray>

#include <vector>

namespace pvsim {

// An older-series reply spoilt by the faults that hit it: wrongslave puts
// another ID in byte 2 (`code`, or the ID + 1); overlength makes L claim
// `bytes` more bytes than the reply carries (default 4). The CRC is made
// afresh, so the fault is the only thing wrong. Other kinds act as on any
// reply.
QByteArray spoilLegacyReply(QByteArray frame, const std::vector<Fault> &hit);

} // namespace pvsim
