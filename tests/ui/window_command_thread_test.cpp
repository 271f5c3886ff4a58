// A command runs off the window's thread: the window repaints and says it is
// busy, presses meanwhile are dropped rather than replayed, and Exit ends it
// safely. Driven by keys and clicks as an operator drives them; the presses
// come while the command runs, as the window's own message loop takes them.
#include <set>

#include <QTimer>

#include "operator_window.h"

namespace {

class CommandThreadTest : public OperatorWindowTest {
protected:
    // A card that takes a while to answer, so the presses land inside the poll.
    void startSlowCard(std::set<Fault> faults = {})
    {
        SimulatorOptions slow;
        slow.latencyMs = 300;
        slow.faults = std::move(faults);
        startCard(slow);
    }

    // Runs `act` once the card has the command's first request, from the
    // window's message loop: while the command runs, when the window keeps
    // its loop, or else after it. A request that never comes fails the test.
    void duringTheCommand(std::function<void()> act)
    {
        WhenCardHasFrames(card.get(), card->framesReceived().size() + 1, std::move(act), 1000);
    }

    static void WhenCardHasFrames(CardSimulator* card, std::size_t frames, std::function<void()> act, int tries)
    {
        QTimer::singleShot(5, [=] {
            if (card->framesReceived().size() >= frames)
                act();
            else if (tries > 0)
                WhenCardHasFrames(card, frames, act, tries - 1);
            else
                ADD_FAILURE() << "the card never had the request";
        });
    }

    QString busyLine() const
    {
        auto* busy = window->findChild<QLabel*>(QStringLiteral("busy"));
        return busy ? busy->text() : QString();
    }
};

}  // namespace

// 50 presses of Polling while a poll runs (Space at the focus and clicks on
// the button): one poll reaches the card, and the busy state was shown.
TEST_F(CommandThreadTest, FiftyPressesDuringAPollMakeOnePoll)
{
    startSlowCard();
    QString busyShown;
    bool pollButtonOff = false, pollItemOff = false, portListOff = false;
    duringTheCommand([&] {
        busyShown = busyLine();
        pollButtonOff = !child("B_POLL")->isEnabled();
        pollItemOff = !child<QAction>("READ1")->isEnabled();
        portListOff = !child("CB_COMPort")->isEnabled();
        for (int i = 0; i < 25; ++i) {
            press(Qt::Key_Space);
            QTest::mouseClick(child<QPushButton>("B_POLL"), Qt::LeftButton);
        }
    });
    poll();
    QTest::qWait(200);  // anything queued would be running by now

    EXPECT_EQ(card->requestsDealtWith(), 1);
    EXPECT_EQ(status(), "POLLING SUCCESS");
    EXPECT_EQ(busyShown, "Polling on COM1...");
    EXPECT_TRUE(pollButtonOff && pollItemOff && portListOff);
    // Afterwards the window takes commands again and says nothing of one.
    EXPECT_TRUE(child("B_POLL")->isEnabled());
    EXPECT_TRUE(busyLine().isEmpty());
    poll();
    EXPECT_EQ(card->requestsDealtWith(), 2);
}

// The window repaints while the command runs: a paint event reaches it
// between the press and the command's end.
TEST_F(CommandThreadTest, TheWindowRepaintsDuringAPoll)
{
    startSlowCard();
    struct PaintCount : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* event) override
        {
            paints += event->type() == QEvent::Paint;
            return false;
        }
    } counter;
    int paintsDuring = 0;
    bool stillRunning = false;
    duringTheCommand([&] {
        window->installEventFilter(&counter);
        window->update();
        QTest::qWait(50);
        paintsDuring = counter.paints;
        stillRunning = status().isEmpty();  // the result is not shown yet
        window->removeEventFilter(&counter);
    });
    poll();
    EXPECT_TRUE(stillRunning);
    EXPECT_GT(paintsDuring, 0);
    EXPECT_EQ(status(), "POLLING SUCCESS");
}

// Exit during Return Default on a card that stays silent: the exchange is let
// end (the request went out whole), its box is not shown over a closing
// window, and the window closes once it has ended.
TEST_F(CommandThreadTest, ExitDuringACommandLetsItEndThenCloses)
{
    startSlowCard({Fault::Silent});
    toggle();
    ASSERT_TRUE(state().PortOpen);
    bool exitedDuring = false;
    duringTheCommand([&] {
        exitedDuring = !busyLine().isEmpty();
        menuItem(Qt::Key_F, Qt::Key_X);  // File > EXIT
        // Refused for now: the command still runs and says so.
        EXPECT_TRUE(window->isVisible());
        EXPECT_TRUE(busyLine().startsWith("Exit once done: Return Default on COM1")) << busyLine().toStdString();
    });
    menuItem(Qt::Key_O, Qt::Key_R);  // Operation > Return Default
    EXPECT_TRUE(exitedDuring);
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(boxes.empty()) << boxes.front().text.toStdString();
    EXPECT_EQ(card->requestsDealtWith(), 1);
}
