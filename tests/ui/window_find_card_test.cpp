// Find Card as the operator meets it: the port the window's toggle holds is
// searched too, ports without a card are listed with why, and every frame
// reaches the Activity Log.
#include <QListWidget>
#include <QRegularExpression>

#include "find_card_dialog.h"
#include "operator_window.h"

namespace {

const Bytes OddBlock = {0x85, 0x01, 0x02, 0x03, 0x01, 0x07, 0x01, 0x2C, 0x02, 0x00, 0xFF, 0xFF, 0x00, 0x01};

class FindCardTest : public OperatorWindowTest {
protected:
    // Operation > Find Card to its end; `results` sees the results when a
    // card answered, and Escape closes them.
    void findCard(std::function<void(FindCardDialog*)> results = {})
    {
        done = false;
        WhenModal<FindCardDialog>([&, results](FindCardDialog* dialog) {
            if (results)
                results(dialog);
            QTest::keyClick(dialog->windowHandle(), Qt::Key_Escape);
            done = true;
        }, 1500);
        menuItem(Qt::Key_O, Qt::Key_F);
        for (int tries = 0; tries < 1500 && !done && boxes.empty(); ++tries)
            QTest::qWait(10);
    }

    static QStringList findings(FindCardDialog* dialog)
    {
        QStringList lines;
        auto* list = dialog->findChild<QListWidget*>("findings");
        for (int i = 0; i < list->count(); ++i)
            lines << list->item(i)->text();
        return lines;
    }

    bool done = false;
};

}  // namespace

// The card on the port the hidden toggle holds answers through the held
// link, and the port is still held afterwards.
TEST_F(FindCardTest, ThePortTheToggleHoldsIsSearchedThroughItsLink)
{
    startCard();
    card->setBlock(OddBlock);
    toggle();
    ASSERT_TRUE(state().PortOpen);
    QStringList lines;
    findCard([&](FindCardDialog* dialog) { lines = findings(dialog); });
    ASSERT_TRUE(done) << (boxes.empty() ? "" : boxes[0].informative.toStdString());
    EXPECT_EQ(lines, QStringList{"COM1: text protocol, confirm 7 s, delay 300 s"});
    EXPECT_TRUE(state().PortOpen);
    EXPECT_EQ(child<QPushButton>("Button1")->text(), CloseCaption);
    // Still held: Return Default goes through it.
    menuItem(Qt::Key_O, Qt::Key_R);
    EXPECT_EQ(status(), "SET DEFAULT PASS");
}

// Where no card answered, the box says why on each port, as `scan` does.
TEST_F(FindCardTest, PortsWithoutACardAreListedWithTheirCause)
{
    SimulatorOptions silent;
    silent.faults = {Fault::Silent};
    startCard(silent);
    setenv("RELAYCARD_COM2", "/nonexistent/relaycard-test-port", 1);
    findCard();
    unsetenv("RELAYCARD_COM2");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].text.startsWith("No card answered on any of")) << boxes[0].text.toStdString();
    const QStringList causes = boxes[0].informative.split('\n');
    EXPECT_TRUE(causes.contains(
        "COM1: no card answered (text protocol at 2400 baud, Modbus RTU at 9600 baud)"))
        << boxes[0].informative.toStdString();
    const QStringList com2 = causes.filter(QRegularExpression("^COM2: "));
    ASSERT_EQ(com2.size(), 1) << boxes[0].informative.toStdString();
    EXPECT_FALSE(com2[0].contains("no card answered")) << "an open that failed says why";
}

// The search's frames, port by port, and what came of each reach the log.
TEST_F(FindCardTest, TheSearchsFramesReachTheActivityLog)
{
    startCard();
    card->setBlock(OddBlock);
    findCard();
    ASSERT_TRUE(done);
    menuItem(Qt::Key_V, Qt::Key_A);
    const QStringList lines = logLines();
    const QString device = QString::fromStdString(card->slavePath());
    EXPECT_FALSE(lines.filter(QRegularExpression(" OPEN " + QRegularExpression::escape(device) + ".*2400")).isEmpty())
        << lines.join('\n').toStdString();
    EXPECT_FALSE(lines.filter(QRegularExpression(" TX [0-9A-F]")).isEmpty()) << lines.join('\n').toStdString();
    EXPECT_FALSE(lines.filter(QRegularExpression(" RX [0-9A-F]")).isEmpty()) << lines.join('\n').toStdString();
    EXPECT_EQ(lines.filter("Find Card, COM1: text protocol at 2400 baud: RELAY1 5:").size(), 1)
        << lines.join('\n').toStdString();
}
