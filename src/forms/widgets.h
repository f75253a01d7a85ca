#pragma once
#include "forms/formdesc.h"

#include <QFrame>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QList>
#include <QScrollArea>

// The few controls of the window descriptions that Qt has no class for, and
// the edge-docking layout that the descriptions' align= asks for.
namespace pv {

// A panel: a raised (or lowered, or flat) frame with an optional caption
// drawn in its middle. Block panels of the pages are panels.
class VclPanel : public QFrame {
    Q_OBJECT
public:
    explicit VclPanel(QWidget *parent = nullptr);
    QString caption() const { return m_caption; }
    void setCaption(const QString &caption);
    void setBevel(PanelBevel bevel);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_caption;
};

// A picture with a canvas that code draws on (title gradients, tool-bar
// icons, animation frames). The picture is drawn at the top left, or scaled
// over the whole control when stretched.
class VclImage : public QWidget {
    Q_OBJECT
public:
    explicit VclImage(QWidget *parent = nullptr);
    const QImage &picture() const { return m_picture; }
    void setPicture(const QImage &picture);
    // The picture to draw on, grown to at least the control's size (new
    // pixels transparent); call update() after drawing.
    QImage &canvas();
    bool stretch() const { return m_stretch; }
    void setStretch(bool on);

signals:
    // A picture is a tool-bar button: a press and release inside it clicks.
    void clicked();
    void mouseEntered();
    void mouseLeft();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    QImage m_picture;
    bool m_stretch = false;
    bool m_pressed = false;
};

// Labels have no click of their own: this filter, a child of the label,
// turns a left press and release inside it into one.
class VclClickFilter : public QObject {
    Q_OBJECT
public:
    explicit VclClickFilter(QWidget *target);

signals:
    void clicked();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool m_pressed = false;
};

// A scroll box: its controls stand at fixed places on an inner surface, and
// the scroll range follows the extent of the visible ones.
class VclScrollBox : public QScrollArea {
    Q_OBJECT
public:
    explicit VclScrollBox(QWidget *parent = nullptr);
    // The surface that holds the box's controls.
    QWidget *surface() const { return m_surface; }
    // Recomputes the scroll range now instead of at the next event round.
    void updateRange();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void scheduleRange();
    QWidget *m_surface;
    bool m_rangePending = false;
};

// A label for a text that may be longer than the label (a text the peer
// sends whole, of any length): painted cut at the right edge with "…", and
// shown whole as its tooltip. The label's text stays whole: it is what the
// window reads back and copies.
class VclEllipsisLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;
    // All of the text, or as much as fits followed by "…".
    QString shownText() const;
    // Sets the tooltip to the whole text when it is cut, none otherwise;
    // called after each new text (vcl::setLabelCaption), resize and font
    // change.
    void followText();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    static constexpr int kShownKept = 64;
    // What each text shows in m_shownRoom pixels.
    mutable QHash<QString, QString> m_shown;
    mutable int m_shownRoom = -1;
};

class PaceGate;

// A status bar with a fixed number of text panels of fixed widths; the last
// one takes the rest of the width, and its width in the list is the least it
// keeps: on a bar too narrow for all of them the widest of the others give
// up room first, down to a common width. A text wider than its panel is
// shown cut with "…", and whole as its tooltip. A text set paced is shown
// together with the other paced texts at most every kPaceMs, the last one
// always within 2 x kPaceMs of its change (PaceGate).
class VclStatusBar : public QFrame {
    Q_OBJECT
public:
    enum class Paint { Now, Paced };
    static constexpr int kPaceMs = 250;

    explicit VclStatusBar(QWidget *parent = nullptr);
    void setPanels(const QList<int> &widths);
    int panelCount() const { return int(m_panels.size()); }
    // The label shows a paced text only once it is painted.
    QLabel *panel(int index) const;
    // The text last set, painted yet or not.
    QString panelText(int index) const;
    // What the panel shows of its label's text: all of it, or as much as
    // fits followed by "…".
    QString shownText(int index) const;
    // Out-of-range indices are ignored.
    void setPanelText(int index, const QString &text, Paint paint = Paint::Now);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void placePanels();
    void showPending();
    QList<VclEllipsisLabel *> m_panels;
    QList<int> m_widths;
    QList<QString> m_texts;
    QList<bool> m_pending;
    PaceGate *m_pace;
};

// Docks the controls of a container at its edges in the order they were
// added within each kind (top, bottom, left, right), and gives the rest to
// the client control. Docked controls keep their own height (top/bottom)
// or width (left/right); hidden ones take no room.
class VclAlignLayout : public QLayout {
    Q_OBJECT
public:
    explicit VclAlignLayout(QWidget *parent);
    ~VclAlignLayout() override;

    void addAligned(QWidget *widget, ControlAlign align);

    void addItem(QLayoutItem *item) override;
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    int count() const override { return int(m_items.size()); }
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect &rect) override;

private:
    struct Item {
        QLayoutItem *item;
        ControlAlign align;
    };
    QList<Item> m_items;
};

} // namespace pv
