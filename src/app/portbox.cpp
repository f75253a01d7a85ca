/*
 * Fills a combo box with serial ports and gives back the path of the chosen one. The list last
 * offered is kept as a property on the box itself, so a repeated call with the same paths rebuilds
 * nothing.
 */
#include "app/portbox.h"

#include "platform/portlist.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QScrollBar>

namespace pv {

QString chosenPort(const QComboBox *box)
{
    const QVariant path = box->currentData();
    // A row added without a path (a test's, say) opens what it shows.
    return path.isValid() ? path.toString() : box->currentText();
}

void offerPorts(QComboBox *box, const QStringList &paths)
{
    static const char *const kOffered = "pvOfferedPorts";
    // An unset property marks a box that has not stored a list yet, which is when the tooltip
    // handler is connected.
    if (!box->property(kOffered).isValid())
        QObject::connect(box, &QComboBox::currentIndexChanged, box, [box] { box->setToolTip(chosenPort(box)); });
    // Read before clear(), which drops the selection.
    const QString current = chosenPort(box);
    if (box->property(kOffered).toStringList() != paths || box->count() == 0) {
        box->setProperty(kOffered, paths);
        const QList<PortEntry> entries = describeSerialPorts(paths);
        box->clear();
        for (const PortEntry &entry : entries) {
            box->addItem(entry.label, entry.path);
            box->setItemData(box->count() - 1, entry.path, Qt::ToolTipRole);
        }
        QAbstractItemView *view = box->view();
        view->setMinimumWidth(view->sizeHintForColumn(0) + 2 * view->frameWidth()
                              + view->verticalScrollBar()->sizeHint().width());
        // An empty box would look like one whose choice is still to be made.
        box->setPlaceholderText(entries.isEmpty() ? QStringLiteral("No port") : QString());
    }
    // A path no longer offered gives -1, and the first row takes its place.
    const int keep = box->findData(current);
    box->setCurrentIndex(keep >= 0 ? keep : (box->count() > 0 ? 0 : -1));
    box->setToolTip(chosenPort(box));
}

} // namespace pv
