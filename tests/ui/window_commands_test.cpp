// The window's handlers wired to the shared command flow, end to end with the
// card simulator on a pseudo-terminal: what the operator sees of each command.
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QClipboard>
#include <QKeyEvent>
#include <QTimer>

#include <fstream>

#include "card_wait.h"
#include "scratch.h"
#include "operator_window.h"
#include "window_fixture.h"

namespace {

// The group a device belongs to, as the permission hint names it.
std::string GroupName(const std::string& device)
{
    struct stat info {};
    if (stat(device.c_str(), &info) != 0)
        return "?";
    // A group id without an entry in the group database gives null here; the hint then carries the
    // bare number, so group 1234 reads as '1234'.
    const struct group* entry = getgrgid(info.st_gid);
    return entry ? entry->gr_name : std::to_string(info.st_gid);
}

const QColor Blue(0, 0, 255);
const QColor Red(255, 0, 0);

// What a box must look like, compared field by field in expectOneBox. An empty title and a null
// one differ: "" expects a box without a title, nullptr expects the application's name.
struct ExpectedBox {
    const char* text;
    const char* title;  // nullptr: the application's name
    QMessageBox::Icon icon;
    bool owned;
};

const ExpectedBox OpenFailedBox{"Open COM Port Failed!", "", QMessageBox::NoIcon, true};
const ExpectedBox PortClosedBox{"The com port is closed\nPlease open the com port first", "Warning!",
                                QMessageBox::Warning, true};
const ExpectedBox NoReplyBox{"Relay Card No data Return!", "Error", QMessageBox::Critical, true};
const ExpectedBox KeyRefusedBox{"Input data error!\nPlease input the number:0~9", "Warning",
                                QMessageBox::Warning, false};

// Calls the handlers directly through buttons and actions, so no test here needs the keyboard
// focus, unlike the operator-driven tests. The usual shape is startCard, a command, then checks on
// the status line, the recorded boxes, the port state and what the card received.
class CardWindowTest : public SimulatedCardWindowTest {
protected:
    void SetUp() override
    {
        SimulatedCardWindowTest::SetUp();
        // Waits on the main thread are handed to answerWait. The hook captures the fixture, so it
        // may be called only while the fixture lives.
        mainThreadSleep = [this](int ms) { answerWait(ms); };
    }

    void TearDown() override
    {
        // Checks the boxes recorded since a test last cleared the list: a single OK button, and no
        // busy cursor while the box was up. Tests that loop over cases clear the list, so there
        // only the last case's boxes get here.
        for (const ShownBox& box : boxes) {
            EXPECT_EQ(box.buttons, QMessageBox::Ok) << box.text.toStdString();
            EXPECT_FALSE(box.busyCursor) << box.text.toStdString();
        }
        SimulatedCardWindowTest::TearDown();
    }

    // QPushButton::click does nothing on a disabled button, so a command that left its button
    // disabled would show up as a missing result in the next step.
    void click(const char* name) { child<QPushButton>(name)->click(); }
    void trigger(const char* name) { child<QAction>(name)->trigger(); }
    // Lets one table mix menu items and buttons: a name that belongs to a QAction is triggered,
    // any other is taken as a push button.
    void run(const char* control)
    {
        if (window->findChild<QAction*>(control))
            trigger(control);
        else
            click(control);
    }

    // Requests the card received, by protocol.
    int frames(bool text) const
    {
        int n = 0;
        // A frame starting with '~' counts as text and any other non-empty frame as Modbus; an
        // empty frame counts as neither. The comparison yields 0 or 1, which is added to the
        // count.
        for (const Bytes& frame : card->framesReceived())
            n += !frame.empty() && (frame[0] == '~') == text;
        return n;
    }

    void expectOneBox(const ExpectedBox& expected)
    {
        // Guards front() below against an empty list. A failure here leaves this helper but not
        // the calling test, which goes on with its own checks.
        ASSERT_EQ(boxes.size(), 1u);
        const ShownBox& box = boxes.front();
        EXPECT_EQ(box.text, expected.text);
        EXPECT_EQ(box.title, expected.title ? QString(expected.title) : QCoreApplication::applicationName());
        EXPECT_EQ(box.icon, expected.icon);
        EXPECT_EQ(box.owner, expected.owned ? window.get() : nullptr);
    }

    // setText sends no key events, so the key filter is bypassed and empty or out-of-range values
    // can reach the handler's own checks.
    void setEdits(const char* signal, const char* delay)
    {
        child<QLineEdit>("E_Signaltimesetting")->setText(signal);
        child<QLineEdit>("E_SDDelaytime")->setText(delay);
    }

    CardAnswerWait answerWait{card};
};

}  // namespace

TEST_F(CardWindowTest, PollOverTextFillsTheControlsHiddenOnesToo)
{
    startCard();
    // Relay 1 normally closed on source 5, time 7, delay 300, usage 2, and
    // summary bits that only hidden boxes show.
    card->setBlock({0x85, 0x01, 0x02, 0x03, 0x01, 0x07, 0x01, 0x2C, 0x02, 0x00, 0xFF, 0xFF, 0x00, 0x01});
    click("B_POLL");

    EXPECT_EQ(status(), "POLLING SUCCESS");
    EXPECT_EQ(statusColour(), Blue);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(frames(true), 1);
    EXPECT_EQ(frames(false), 0);
    // Polling opened the port by itself, as the toggle was not used, and has let it go again by
    // the time the click returns.
    EXPECT_FALSE(state().PortOpen);
    EXPECT_TRUE(busyDuringExchange);
    // The block's first byte, 0x85, holds two settings: the top bit gives Normal Close, and the
    // remaining 5 is the index in the status list.
    EXPECT_EQ(child<QComboBox>("CB_RL1_OpenClose")->currentText(), "Normal Close");
    EXPECT_EQ(child<QComboBox>("CB_RL1_Status")->currentIndex(), 5);
    EXPECT_EQ(child<QLineEdit>("E_Signaltimesetting")->text(), "7");
    // The delay takes two bytes, high byte first: 0x01 and 0x2C give 256 + 44 = 300.
    EXPECT_EQ(child<QLineEdit>("E_SDDelaytime")->text(), "300");
    EXPECT_EQ(child<QComboBox>("CB_INPUT")->currentText(), "Test until battery low");
    // Read high byte first, the last four bytes are the words 0xFFFF and 0x0001. Bit 0 is set in
    // both and bit 15 is clear in the second, which is what these three boxes check.
    EXPECT_TRUE(child<QCheckBox>("CB_STSUPS0_0")->isChecked());
    EXPECT_TRUE(child<QCheckBox>("CB_STSUPS1_0")->isChecked());
    EXPECT_FALSE(child<QCheckBox>("CB_STSUPS1_15")->isChecked());
}

TEST_F(CardWindowTest, PollFromTheMenuFallsBackToModbus)
{
    SimulatorOptions modbusOnly;
    modbusOnly.text = false;
    startCard(modbusOnly);
    card->setBlock({0x02, 0x81, 0x02, 0x03, 0x01, 0x03, 0x00, 0x1E, 0x01, 0x00, 0xFF, 0xFE, 0x80, 0x0C});
    trigger("READ1");

    EXPECT_EQ(status(), "POLLING SUCCESS");
    EXPECT_EQ(statusColour(), Blue);
    // One frame of each kind: the text request goes unanswered by this card, and the poll then
    // gets its block with a single Modbus request.
    EXPECT_EQ(frames(true), 1);
    EXPECT_EQ(frames(false), 1);
    // 0x02 has its top bit clear and selects index 2 for relay 1; 0x81 has it set, so relay 2
    // shows the second choice, index 1.
    EXPECT_EQ(child<QComboBox>("CB_RL1_Status")->currentIndex(), 2);
    EXPECT_EQ(child<QComboBox>("CB_RL2_OpenClose")->currentIndex(), 1);
    EXPECT_EQ(child<QComboBox>("CB_INPUT")->currentIndex(), 1);
    EXPECT_FALSE(state().PortOpen);
}

TEST_F(CardWindowTest, PollWithNoCardAnsweringShowsNoDataInRed)
{
    SimulatorOptions silent;
    silent.faults = {Fault::Silent};
    startCard(silent);
    click("B_POLL");
    EXPECT_EQ(status(), "No data Return!");
    EXPECT_EQ(statusColour(), Red);
    // A poll without an answer reports in the status line alone, whereas Return Default and the
    // time setting put up the no-reply box.
    EXPECT_TRUE(boxes.empty());
    EXPECT_FALSE(state().PortOpen);
}

TEST_F(CardWindowTest, EveryControlAndMenuItemWithoutAPortShowsItsBox)
{
    // No card is started, so no port can be opened. Commands that open the port themselves report
    // the failed opening; the last two work only on a port already held by the toggle and report
    // it closed.
    const struct {
        const char* control;
        ExpectedBox box;
    } cases[] = {
        {"B_POLL", OpenFailedBox},       {"READ1", OpenFailedBox},         {"B_UPDATA", OpenFailedBox},
        {"UpdataAll1", OpenFailedBox},   {"Button1", OpenFailedBox},       {"DEFAULT1", PortClosedBox},
        {"TIMESETTING1", PortClosedBox},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.control);
        boxes.clear();
        // Puts an old success on the status line, so that the empty status checked below proves
        // the command cleared it.
        window->setStatus(StatusColour::Blue, "POLLING SUCCESS");
        run(c.control);
        expectOneBox(c.box);
        // No earlier success stays beside the failure; the toggle still offers Open.
        EXPECT_EQ(status(), "");
        EXPECT_FALSE(state().PortOpen);
        EXPECT_TRUE(state().OpenOffered);
        EXPECT_EQ(child<QPushButton>("Button1")->text(), OpenCaption);
    }
}

// The open-failed box keeps its text and says beneath it why the port did not
// open, in the words the command-line tool uses. Permission is checked as
// uid 65534 when the tests run as root, who may open anything.
TEST_F(CardWindowTest, OpenFailedBoxSaysWhyBeneathItsText)
{
    startCard();
    const std::string pty = card->slavePath();
    const scratch::Folder folder("not-a-tty");
    const std::string fileTemplate = folder / "plain-file";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the window tries it. A plain file can be opened but refuses terminal settings, which gives
    // the ioctl message expected below.
    ASSERT_TRUE(std::ofstream(fileTemplate) << "not a tty");

    enum class Setup { None, HeldElsewhere, NoAccess };
    const struct {
        const char* cause;
        std::string device;
        Setup setup;
        std::string informative;
    } cases[] = {
        {"missing", "/dev/relaycard-no-such-tty", Setup::None, "No such device: /dev/relaycard-no-such-tty"},
        {"busy", pty, Setup::HeldElsewhere, pty + " is busy: another program holds it open"},
        {"permission", pty, Setup::NoAccess,
         "Permission denied on " + pty + ": its group '" + GroupName(pty) +
             "' may not open it either (mode 0000): ask an administrator for access"},
        {"not a serial port", fileTemplate, Setup::None,
         fileTemplate + " is not a serial port, or refused the line settings (Inappropriate ioctl for device)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cause);
        // Points the port the window opens at this case's device; the 1 replaces a value that is
        // already set.
        setenv("RELAYCARD_COM1", c.device.c_str(), 1);
        boxes.clear();
        // Declared outside the if, so that the device stays held through both clicks below.
        TRIComm otherProgram;
        if (c.setup == Setup::HeldElsewhere) {
            ASSERT_TRUE(otherProgram.Open(PortAddress::Device(c.device), 2400));
        }
        struct stat before {};
        if (c.setup == Setup::NoAccess) {
            ASSERT_EQ(stat(c.device.c_str(), &before), 0);
            // The mode is saved above for the way back. It must be changed before root is given
            // up, because uid 65534 does not own the device and could not change it.
            ASSERT_EQ(chmod(c.device.c_str(), 0), 0);
            if (geteuid() == 0) {
                ASSERT_EQ(seteuid(65534), 0);
            }
        }
        // No ASSERT may stand between giving up root and taking it back: its early return would
        // leave the rest of the test process running as uid 65534. The results are therefore
        // checked after the restore.
        for (const char* control : {"Button1", "B_POLL"})
            click(control);
        if (c.setup == Setup::NoAccess) {
            // Asks for the real user id, which is still 0 when root gave up only its effective id.
            // Root has to come back before the chmod, which restores the permission bits; 07777
            // masks off the file type that st_mode also holds.
            if (getuid() == 0) {
                ASSERT_EQ(seteuid(0), 0);
            }
            ASSERT_EQ(chmod(c.device.c_str(), before.st_mode & 07777), 0);
        }

        // One box from the toggle and one from the poll, both with the same cause beneath.
        ASSERT_EQ(boxes.size(), 2u);
        for (const ShownBox& box : boxes) {
            EXPECT_EQ(box.text, OpenFailedBox.text);
            EXPECT_EQ(box.title, "");
            EXPECT_EQ(box.icon, QMessageBox::NoIcon);
            EXPECT_EQ(box.informative.toStdString(), c.informative);
        }
        EXPECT_EQ(child<QPushButton>("Button1")->text(), OpenCaption);
        EXPECT_FALSE(state().PortOpen);
        EXPECT_TRUE(state().OpenOffered);
    }
    EXPECT_TRUE(card->framesReceived().empty());

    // Boxes about anything else have nothing beneath their text.
    boxes.clear();
    trigger("DEFAULT1");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].informative, "");
}

TEST_F(CardWindowTest, UpdateAllRefusesBadTimesBeforeSendingAnything)
{
    const ExpectedBox signalEmpty{"The input signal time is empty\nPlease input it first", "Warning!",
                                  QMessageBox::Warning, true};
    const ExpectedBox delayEmpty{"The shutdown delay time is empty\nPlease input it first", "Warning!",
                                 QMessageBox::Warning, true};
    const ExpectedBox signalRange{"The input signal time range must be in 1~9\nPlease input it again!",
                                  "Warning!", QMessageBox::Warning, true};
    const ExpectedBox delayRange{"The shutdown delay time range must be in 0~9999\nPlease input it again!",
                                 "Warning!", QMessageBox::Warning, true};
    // 2147483648 is one more than a 32-bit signed integer can hold, so the conversion fails before
    // any range is checked. The doubled quotes are part of the text.
    const ExpectedBox notANumber{"''2147483648'' is not a valid integer value", nullptr,
                                 QMessageBox::Critical, true};
    // The cases also fix the order of the checks: with both fields empty, or with 0 and 10000 both
    // out of range, the box is about the signal time, and the delay is not mentioned.
    const struct {
        const char* signal;
        const char* delay;
        ExpectedBox box;
    } cases[] = {
        {"", "", signalEmpty},        {"3", "", delayEmpty},           {"0", "10000", signalRange},
        {"10", "30", signalRange},    {"3", "10000", delayRange},      {"2147483648", "30", notANumber},
    };
    startCard();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.signal) + "/" + c.delay);
        boxes.clear();
        window->setStatus(StatusColour::Red, "left over");
        setEdits(c.signal, c.delay);
        click("B_UPDATA");
        expectOneBox(c.box);
        EXPECT_TRUE(status().isEmpty());
        EXPECT_FALSE(state().PortOpen);
        EXPECT_TRUE(card->framesReceived().empty());
    }
}

TEST_F(CardWindowTest, UpdateAllWritesTheControlsToTheCard)
{
    startCard();
    child<QComboBox>("CB_RL2_Status")->setCurrentIndex(8);
    setEdits("9", "9999");
    click("B_UPDATA");
    EXPECT_EQ(status(), "UPDATE SUCCESS");
    EXPECT_EQ(statusColour(), Blue);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(state().InputSignalTime, 9);
    EXPECT_EQ(state().ShutdownDelay, 9999);
    const Bytes block = card->block();
    // Index 8 with the top bit clear, so relay 2 goes out as normally open on source 8.
    EXPECT_EQ(block[1], 0x08);
    EXPECT_EQ(block[3], 0x03);  // the hidden relay 4 goes too
    EXPECT_EQ(block[5], 9);
    // 9999 is 0x270F, sent high byte first: 0x27 is 39, and 39 * 256 + 15 = 9999.
    EXPECT_EQ(block[6], 0x27);
    EXPECT_EQ(block[7], 0x0F);
    EXPECT_FALSE(state().PortOpen);
}

TEST_F(CardWindowTest, ToggleHoldsThePortUntilClosedOrAnotherPortIsChosen)
{
    startCard();
    auto* toggle = child<QPushButton>("Button1");
    // Tries the card's device with a second link. The opening fails while the window holds the
    // port, so this tests the device itself and not just the window's state.
    auto portFree = [this] {
        TRIComm other;
        return other.Open(PortAddress::Device(card->slavePath()), 2400);
    };

    click("Button1");
    EXPECT_EQ(toggle->text(), CloseCaption);
    EXPECT_TRUE(state().PortOpen);
    EXPECT_FALSE(state().OpenOffered);
    EXPECT_FALSE(portFree());

    click("Button1");
    EXPECT_EQ(toggle->text(), OpenCaption);
    EXPECT_FALSE(state().PortOpen);
    EXPECT_TRUE(state().OpenOffered);
    EXPECT_TRUE(portFree());

    click("Button1");
    // Choosing another port releases the held one without trying the new one; an attempt would
    // have put up the open-failed box, and the list of boxes stays empty.
    child<QComboBox>("CB_COMPort")->setCurrentIndex(1);  // COM2: not opened
    EXPECT_EQ(toggle->text(), OpenCaption);
    EXPECT_FALSE(state().PortOpen);
    EXPECT_TRUE(state().OpenOffered);
    EXPECT_TRUE(portFree());
    EXPECT_TRUE(boxes.empty());
}

TEST_F(CardWindowTest, PollReleasesThePortTheToggleHolds)
{
    startCard();
    click("Button1");
    ASSERT_TRUE(state().PortOpen);
    // The poll takes over the port and closes it when done, so the toggle must go back to offering
    // Open; otherwise its next press would try to close a port that is no longer held.
    click("B_POLL");
    EXPECT_EQ(status(), "POLLING SUCCESS");
    EXPECT_EQ(child<QPushButton>("Button1")->text(), OpenCaption);
    EXPECT_FALSE(state().PortOpen);
    EXPECT_TRUE(state().OpenOffered);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(CardWindowTest, ReturnDefaultAndTimeSettingOnTheHeldPort)
{
    const struct {
        const char* item;
        std::set<Fault> faults;
        const char* text;  // nullptr: the no-reply box instead
        QColor colour;
    } cases[] = {
        {"DEFAULT1", {}, "SET DEFAULT PASS", Blue},
        {"DEFAULT1", {Fault::RejectSets}, "SET DEFAULT FAIL", Red},
        {"DEFAULT1", {Fault::Silent}, nullptr, {}},
        {"TIMESETTING1", {}, "SET Shutdown Delay Time PASS", Blue},
        {"TIMESETTING1", {Fault::RejectSets}, "SET Shutdown Delay Time FAIL", Red},
        {"TIMESETTING1", {Fault::Silent}, nullptr, {}},
    };
    // All six cases share one opening of the port, so each command must also leave the link fit
    // for the next, even after a silent card.
    startCard();
    click("Button1");
    ASSERT_TRUE(state().PortOpen);
    const QString signalBefore = child<QLineEdit>("E_Signaltimesetting")->text();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.item) + (c.text ? c.text : " no reply"));
        // Replaces the earlier faults rather than adding to them: the fourth case passes an empty
        // set right after Silent and expects an answer again.
        card->setFaults(c.faults);
        boxes.clear();
        // Set afresh for each case, so that a false left by one command is not blamed on the next.
        busyDuringExchange = true;
        window->setStatus(StatusColour::Blue, "before");
        trigger(c.item);
        if (c.text) {
            EXPECT_TRUE(boxes.empty());
            EXPECT_EQ(status(), c.text);
            EXPECT_EQ(statusColour(), c.colour);
        } else {
            expectOneBox(NoReplyBox);
            EXPECT_EQ(status(), "");
        }
        EXPECT_TRUE(busyDuringExchange);
        // The port stays held and the settings shown stay as they were.
        EXPECT_TRUE(state().PortOpen);
        EXPECT_EQ(child<QLineEdit>("E_Signaltimesetting")->text(), signalBefore);
    }
}

// The adapter is pulled out while the toggle holds the port: each command
// shows the no-reply box, the status line is emptied, the toggle stays,
// and the toggle then closes and opens the port again as usual.
TEST_F(CardWindowTest, HeldPortWhoseDeviceGoesAway)
{
    startCard();
    click("Button1");
    ASSERT_TRUE(state().PortOpen);
    // A success first, so that the link is known to work and the status line has a text for the
    // failing command to clear.
    trigger("DEFAULT1");
    ASSERT_EQ(status(), "SET DEFAULT PASS");
    card->stop();
    // The second item runs after the first has already met the dead device. It must still give the
    // no-reply box, not the one for a closed port.
    for (const char* item : {"DEFAULT1", "TIMESETTING1"}) {
        SCOPED_TRACE(item);
        boxes.clear();
        trigger(item);
        expectOneBox(NoReplyBox);
        EXPECT_EQ(status(), "");
        EXPECT_TRUE(state().PortOpen);
        EXPECT_FALSE(state().OpenOffered);
        EXPECT_EQ(child<QPushButton>("Button1")->text(), CloseCaption);
    }
    // Two things are kept apart here: the link has closed its device, while the window's state
    // still counts the port as held. That is why the next press of the toggle closes and the one
    // after it opens.
    EXPECT_FALSE(comm.IsOpen()) << "the link let the device go";

    boxes.clear();
    click("Button1");
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(child<QPushButton>("Button1")->text(), OpenCaption);
    EXPECT_FALSE(state().PortOpen);
    startCard();  // plugged in again
    click("Button1");
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(state().PortOpen);
    EXPECT_EQ(child<QPushButton>("Button1")->text(), CloseCaption);
}

// Each key starts from "12" with the cursor at the end, so 5 gives "125" and backspace gives "1".
// Left arrow and Delete change nothing there but must not bring up the box, although Delete
// carries a character that is no digit.
TEST_F(CardWindowTest, KeyFilterLetsOnlyDigitsAndBackspaceIn)
{
    const struct {
        const char* what;
        Qt::Key key;
        QString text;
        Qt::KeyboardModifiers modifiers;
        const char* after;  // the edit's text afterwards, from "12" with the cursor at the end
        bool refused;
    } cases[] = {
        {"digit", Qt::Key_5, "5", Qt::NoModifier, "125", false},
        {"backspace", Qt::Key_Backspace, "\b", Qt::NoModifier, "1", false},
        {"letter", Qt::Key_A, "a", Qt::NoModifier, "12", true},
        {"space", Qt::Key_Space, " ", Qt::NoModifier, "12", true},
        {"enter", Qt::Key_Return, "\r", Qt::NoModifier, "12", true},
        {"ctrl+v", Qt::Key_V, "\x16", Qt::ControlModifier, "12", true},
        {"sign", Qt::Key_Minus, "-", Qt::NoModifier, "12", true},
        {"left arrow", Qt::Key_Left, "", Qt::NoModifier, "12", false},
        {"delete", Qt::Key_Delete, "\x7f", Qt::NoModifier, "12", false},
    };
    // Gives Ctrl+V something to paste: if the filter let it through, the edit would read "1277"
    // instead of "12".
    QGuiApplication::clipboard()->setText("77");
    window->show();
    for (const char* name : {"E_Signaltimesetting", "E_SDDelaytime"}) {
        auto* edit = child<QLineEdit>(name);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(name) + ": " + c.what);
            boxes.clear();
            edit->setFocus();
            edit->setText("12");
            edit->end(false);
            // Sent straight to the edit with its text spelled out, so the control characters
            // arrive exactly as the table gives them.
            QTest::sendKeyEvent(QTest::Click, edit, c.key, c.text, c.modifiers);
            EXPECT_EQ(edit->text(), c.after);
            if (c.refused) {
                expectOneBox(KeyRefusedBox);
            } else {
                EXPECT_TRUE(boxes.empty());
            }
        }
    }
}

// The default shower puts up a real QMessageBox; closing it with its OK
// button ends the command.
TEST_F(CardWindowTest, RealMessageBoxIsOwnedModalAndClosedByOk)
{
    // An empty function brings back the default shower, so this test looks at the real box instead
    // of the recorded ones.
    SetMessageBoxShower({});
    window->show();
    QString seenText;
    QWidget* seenOwner = nullptr;
    bool seenModal = false;
    // Once the box is up: the window's loop turns while the command runs.
    WhenModal<QMessageBox>([&](QMessageBox* box) {
        seenText = box->text();
        seenOwner = box->parentWidget();
        seenModal = box->isModal();
        QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    });
    // The helper above had to be armed first, since trigger returns only after the box is closed.
    // By then the captured values are filled in.
    trigger("DEFAULT1");
    EXPECT_EQ(seenText, PortClosedBox.text);
    EXPECT_EQ(seenOwner, window.get());
    EXPECT_TRUE(seenModal);

    // The key-refused box has no owner and blocks no window.
    auto* edit = child<QLineEdit>("E_SDDelaytime");
    // Starts as true, so the check at the end fails if the timer never finds the box.
    bool modalSeen = true;
    QTimer::singleShot(0, [&] {
        QMessageBox* box = nullptr;
        // WhenModal looks at the active modal widget and cannot find a box that is not modal.
        // Without an owner this box is a top-level window, so it is searched for among those.
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* found = qobject_cast<QMessageBox*>(top); found && found->isVisible())
                box = found;
        // A failure leaves only the lambda; modalSeen then stays true and the test's later check
        // fails as well.
        ASSERT_NE(box, nullptr);
        modalSeen = box->isModal() || QApplication::activeModalWidget() != nullptr;
        box->button(QMessageBox::Ok)->click();
    });
    QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_X, "x", Qt::NoModifier);
    EXPECT_FALSE(modalSeen);
    // The refused x was not inserted: the edit still shows the delay it had when the window was
    // made.
    EXPECT_EQ(edit->text(), "30");
}
