#include "forms/exceptionbox.h"
#include "app/formmessage.h"
#include "app/formwait.h"

#include "forms/vcl.h"
#include "forms/widgets.h"
#include "platform/scripteddialogs.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace {

TEST(BusyDialog, EachTickShowsTheNextFrameAlone)
{
    pv::TForm_wait dlg;
    EXPECT_TRUE(dlg.Timer_Wait->isActive()) << "the animation runs from creation, shown or not";
    EXPECT_EQ(dlg.Timer_Wait->interval(), 1000);
    EXPECT_EQ(dlg.size(), QSize(300, 306));
    EXPECT_EQ(dlg.Image_Wait2->geometry(), QRect(20, 20, 257, 265));

    pv::VclImage *frames[] = {dlg.Image_Wait1, dlg.Image_Wait2, dlg.Image_Wait3};
    // One counter for the program: a dialog continues where it stands.
    const int start = pv::TForm_wait::TickCounter;
    for (int tick = 0; tick < 4; ++tick) {
        dlg.Timer_WaitTimer();
        const int shown = (start + tick) % 3;
        for (int f = 0; f < 3; ++f)
            EXPECT_EQ(pv::vcl::visible(frames[f]), f == shown) << "tick " << tick << " frame " << f;
    }
    EXPECT_EQ(pv::TForm_wait::TickCounter, start + 4);
}

TEST(ResultDialog, CloseButtonAndEscapeEachEndTheModalRun)
{
    pv::TForm_Message dlg;
    EXPECT_EQ(dlg.Label1->text(), "FIRMWARE UPGRADE");
    EXPECT_EQ(dlg.Label2->text(), "COMPLETED");
    // Both designed alike: centred, bold, green, 28 points, within the dialog.
    for (const QLabel *l : {dlg.Label1, dlg.Label2}) {
        SCOPED_TRACE(l->objectName().toStdString());
        EXPECT_EQ(pv::vcl::fontColor(l), pv::vcl::clGreen);
        EXPECT_TRUE(l->font().bold());
        EXPECT_EQ(l->font().pointSize(), 28);
        EXPECT_EQ(l->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
        EXPECT_TRUE(dlg.rect().contains(l->geometry())) << "the caption has the dialog's width to centre in";
        EXPECT_GE(l->height(), l->sizeHint().height()) << "not clipped";
    }
    EXPECT_FALSE(pv::vcl::visible(dlg.Button1));

    struct Way {
        const char *name;
        std::function<void()> press;
    };
    const Way ways[] = {
        {"Close", [&] { dlg.BitBtn1->click(); }},
        {"Escape",
         [&] {
             QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
             QCoreApplication::sendEvent(&dlg, &esc);
         }},
    };
    for (const Way &way : ways) {
        SCOPED_TRACE(way.name);
        QTimer::singleShot(0, &dlg, way.press);
        QTimer::singleShot(3000, &dlg, [&] { dlg.done(99); }); // never hang the suite
        EXPECT_NE(dlg.exec(), 99);
        EXPECT_FALSE(dlg.isVisible());
    }
}

TEST(ExceptionBox, AnExceptionFromAHandlerIsShownInOneBoxAndTheProgramGoesOn)
{
    pv::ScriptedDialogs dialogs;
    pv::ScopedDialogs scope(dialogs);

    // Connected the way the window connects its handlers: what a handler
    // throws is caught in its own frame, never unwound through the button's
    // signal emission.
    QPushButton button;
    int step = 0;
    int handled = 0;
    pv::vcl::onClick(&button, &button, [&] {
        ++step;
        if (step == 1)
            throw std::runtime_error("Access violation at address 0");
        if (step == 2)
            throw 42; // not a standard exception: an empty message
        ++handled;
    });
    auto click = [&] {
        return pv::DeliverShowingExceptions([&] {
            button.click();
            return true;
        });
    };

    EXPECT_TRUE(click()) << "nothing escapes the click";
    ASSERT_EQ(dialogs.shown().size(), 1u);
    EXPECT_EQ(dialogs.shown()[0].text, "Access violation at address 0");
    EXPECT_EQ(dialogs.shown()[0].icon, pv::MessageIcon::Error);

    EXPECT_TRUE(click());
    ASSERT_EQ(dialogs.shown().size(), 2u);
    EXPECT_EQ(dialogs.shown()[1].text, "");

    // The next event is handled as usual, with no further box.
    EXPECT_TRUE(click());
    EXPECT_EQ(handled, 1);
    EXPECT_EQ(dialogs.shown().size(), 2u);
}

// An object whose handler of one event kind throws, delivered the way the
// console's application object delivers every event: QApplication::notify
// inside the guard.
class Throwing : public QObject {
public:
    int received = 0;
    bool event(QEvent *e) override
    {
        if (e->type() == QEvent::User) {
            ++received;
            if (received == 1)
                throw std::logic_error("no control Label_X of class QLabel");
            return true;
        }
        return QObject::event(e);
    }
};

TEST(ExceptionBox, CatchesWhatEscapesTheEventDispatch)
{
    pv::ScriptedDialogs dialogs;
    pv::ScopedDialogs scope(dialogs);
    Throwing target;
    auto deliver = [&] {
        QEvent e(QEvent::User);
        return pv::DeliverShowingExceptions([&] { return QCoreApplication::instance()->notify(&target, &e); });
    };
    EXPECT_FALSE(deliver());
    EXPECT_EQ(dialogs.texts(), QStringList{"no control Label_X of class QLabel"});
    EXPECT_TRUE(deliver());
    EXPECT_EQ(target.received, 2);
    EXPECT_EQ(dialogs.shown().size(), 1u);
}

} // namespace
