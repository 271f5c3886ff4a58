// The window's first port, COM1, can be this machine's console or a
// session's controlling terminal: frames sent there would land on someone's
// screen. The operator meets it through the COM Port list, the boxes and
// Find Card, with real terminals and a card simulator beside them.
#include <filesystem>
#include <fstream>

#include <QAbstractItemView>

#include "find_card_dialog.h"
#include "operator_window.h"
#include "own_terminal.h"
#include "scratch.h"

namespace {

void Picture(QWidget* widget, const QString& name)
{
    if (const char* folder = getenv("RELAYCARD_TEST_PICTURES"))
        widget->grab().save(QString::fromLocal8Bit(folder) + "/" + name + ".png");
}

// What a box said, and the key that answered it.
struct Said {
    QString title, text, informative;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    bool defaultNo = false;
};

// Rows: the console (named by the kernel's console list), and a terminal
// that a session of its own holds as its controlling terminal.
class OwnTerminalTest : public OperatorWindowTest, public testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        OperatorWindowTest::SetUp();
        terminal = std::make_unique<OwnTerminal>(GetParam());
        ASSERT_GE(terminal->master(), 0);
        ASSERT_FALSE(folder.path().empty());
        const std::string sys = folder / "sys";
        std::filesystem::create_directories(sys + "/class/tty/console");
        // The console is the row's terminal only in the console row.
        std::ofstream(sys + "/class/tty/console/active")
            << "tty0 " << (GetParam() ? "ttyS63" : terminal->slave().substr(5)) << "\n";
        why = GetParam() ? "it is the controlling terminal of session "
                         : "it is this machine's console (" + sys + "/class/tty/console/active names " +
                               terminal->slave().substr(5) + ")";
        startCard();
        setenv("RELAYCARD_COM2", card->slavePath().c_str(), 1);
        setenv("RELAYCARD_COM1", terminal->slave().c_str(), 1);
        setenv("RELAYCARD_SYSFS", sys.c_str(), 1);
        recording = SetMessageBoxShower({});  // real boxes, answered by keys
    }
    void TearDown() override
    {
        OperatorWindowTest::TearDown();
        unsetenv("RELAYCARD_COM2");
        unsetenv("RELAYCARD_SYSFS");
        terminal.reset();
    }

    // Runs `act` and answers the box it brings up with `key`.
    Said answered(const std::function<void()>& act, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
                  const QString& picture = QString())
    {
        Said said;
        bool came = false;
        WhenModal<QMessageBox>([&](QMessageBox* box) {
            said = {box->windowTitle(), box->text(), box->informativeText(), box->icon(),
                    box->defaultButton() == box->button(QMessageBox::No)};
            if (!picture.isEmpty())
                Picture(box, picture);
            came = true;
            QTest::keyClick(box->windowHandle(), key, modifiers);
        });
        act();
        for (int tries = 0; tries < 500 && !came; ++tries)
            QTest::qWait(10);
        EXPECT_TRUE(came) << "no box came up";
        return said;
    }

    // The operator opens the list from the keyboard and picks the item it
    // is on, the chosen one.
    void pickChosenPort()
    {
        focus("CB_COMPort");
        press(Qt::Key_F4);
        QWidget* popup = QApplication::activePopupWidget();
        ASSERT_NE(popup, nullptr) << "the list did not open";
        QTest::keyClick(popup->windowHandle(), Qt::Key_Return);
        ASSERT_EQ(QApplication::activePopupWidget(), nullptr);
    }

    QString named() const
    {
        return QStringLiteral("COM1 (%1)").arg(QString::fromStdString(terminal->slave()));
    }

    std::unique_ptr<OwnTerminal> terminal;
    scratch::Folder folder{"sysfs"};
    std::string why;
    MessageBoxShower recording;  // the fixture's, which records boxes and questions
};

}  // namespace

// Not chosen, it is never opened: Polling and the toggle are refused with a
// box that says why, and Find Card leaves it out. Picked in the list, it is
// opened only after a Yes (No, the default, sends nothing), which holds
// until another port is chosen.
TEST_P(OwnTerminalTest, ItIsOpenedOnlyWhenPickedAndAgreedTo)
{
    // The list greys it and says why on hover.
    focus("CB_COMPort");
    press(Qt::Key_F4);
    QComboBox* ports = child<QComboBox>("CB_COMPort");
    const QString tip = ports->itemData(0, Qt::ToolTipRole).toString();
    EXPECT_TRUE(tip.startsWith("Opens " + QString::fromStdString(terminal->slave()) +
                               "\nOpened only when chosen: " + QString::fromStdString(why)))
        << tip.toStdString();
    EXPECT_EQ(ports->itemData(0, Qt::ForegroundRole).value<QColor>(), QColor(Qt::gray));
    EXPECT_FALSE(ports->itemData(1, Qt::ForegroundRole).isValid());
    QTest::keyClick(QApplication::activePopupWidget()->windowHandle(), Qt::Key_Escape);
    EXPECT_TRUE(ports->toolTip().contains(QString::fromStdString(why))) << ports->toolTip().toStdString();

    // The list's first item, never chosen: refused, nothing sent.
    const Said refused = answered([&] { poll(); }, Qt::Key_Return, Qt::NoModifier,
                                  GetParam() ? "" : "own-terminal-refused");
    EXPECT_EQ(refused.title, "Polling");
    EXPECT_EQ(refused.icon, QMessageBox::Warning);
    EXPECT_TRUE(refused.text.startsWith(named() + " is used by this computer itself: " + QString::fromStdString(why)))
        << refused.text.toStdString();
    EXPECT_EQ(refused.informative, "Nothing was sent. Choose the card's port in the COM Port list: a port this "
                                   "computer uses is opened only when chosen there.");
    EXPECT_EQ(terminal->received(), "");
    EXPECT_EQ(status(), "");
    EXPECT_EQ(answered([&] { toggle(); }, Qt::Key_Return).title, "Open COM Port");
    EXPECT_FALSE(state().PortOpen);
    EXPECT_EQ(terminal->received(), "");

    // Find Card leaves it out and finds the card beside it.
    bool searched = false;
    QString notOn;
    WhenModal<FindCardDialog>([&](FindCardDialog* dialog) {
        searched = true;
        notOn = dialog->findChild<QLabel*>("failuresHeading")->text() + "\n" +
                dialog->findChild<QPlainTextEdit*>("failures")->toPlainText();
        QTest::keyClick(dialog->windowHandle(), Qt::Key_Escape);
    }, 1500);
    menuItem(Qt::Key_O, Qt::Key_F);
    for (int tries = 0; tries < 1500 && !searched; ++tries)
        QTest::qWait(10);
    EXPECT_TRUE(searched);
    EXPECT_TRUE(notOn.contains("COM1: skipped: " + QString::fromStdString(why))) << notOn.toStdString();
    EXPECT_TRUE(notOn.startsWith("Not searched:\n") || notOn.startsWith("No card on, or not searched:\n"))
        << notOn.toStdString();
    EXPECT_EQ(terminal->received(), "");
    menuItem(Qt::Key_V, Qt::Key_A);  // View > Activity Log
    EXPECT_FALSE(logLines().filter("Find Card, COM1: skipped: " + QString::fromStdString(why)).isEmpty())
        << logLines().join('\n').toStdString();

    // Picked: a question, No by default.
    pickChosenPort();
    const Said asked = answered([&] { poll(); }, Qt::Key_Return, Qt::NoModifier,
                                GetParam() ? "" : "own-terminal-question");
    EXPECT_EQ(asked.icon, QMessageBox::Question);
    EXPECT_TRUE(asked.defaultNo);
    EXPECT_EQ(asked.text, refused.text);
    EXPECT_EQ(asked.informative, "Open COM1 all the same?");
    EXPECT_EQ(terminal->received(), "");

    // Yes: the frames go there, and the next command asks no more.
    answered([&] { poll(); }, Qt::Key_Y, Qt::AltModifier);
    EXPECT_EQ(status(), "No data Return!");
    EXPECT_FALSE(terminal->received().empty());
    SetMessageBoxShower(recording);
    poll();
    SetMessageBoxShower({});
    EXPECT_TRUE(questions.empty());
    EXPECT_FALSE(terminal->received().empty());
    EXPECT_FALSE(logLines().filter("Polling on " + named() + ": ").filter("; opened all the same").isEmpty());

    // Another port chosen, and COM1 again from the keyboard: asked again.
    focus("CB_COMPort");
    press(Qt::Key_Down);
    EXPECT_EQ(ports->currentText(), "COM2");
    press(Qt::Key_Up);
    EXPECT_EQ(answered([&] { poll(); }, Qt::Key_Escape).informative, "Open COM1 all the same?");
    EXPECT_EQ(terminal->received(), "");
}

INSTANTIATE_TEST_SUITE_P(ConsoleAndSession, OwnTerminalTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& row) {
                             return row.param ? "SessionTerminal" : "Console";
                         });
