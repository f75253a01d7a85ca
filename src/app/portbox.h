#pragma once
#include <QString>
#include <QStringList>

class QComboBox;

// The serial port box of the top bar. Each row shows what tells its port
// apart and keeps the whole path, which is what opens; the box's tooltip and
// each row's give the path, and the drop-down is as wide as its widest row.
namespace pv {

// Offers the ports (paths) in the box, keeping the one chosen when it is
// still offered; a box showing these ports already is left as it is. With
// none, the box reads "No port" and nothing is chosen.
void offerPorts(QComboBox *box, const QStringList &paths);

// The path of the port chosen, empty when none is.
QString chosenPort(const QComboBox *box);

} // namespace pv
