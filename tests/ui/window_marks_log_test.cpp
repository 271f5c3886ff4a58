// The marks on controls the card does not hold, the Activity Log and the
// port list's tips, driven by keys as an operator drives them: each key goes
// to the widget that has the focus, or to the modal window on top.
#include <QAction>
#include <QFileDialog>
#include <QMenu>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <fstream>
#include <functional>
#include <sstream>

#include "activity_log_window.h"
#include "card_record.h"
#include "find_card_dialog.h"
#include "other_port_dialog.h"
#include "settings_document.h"
#include "operator_window.h"

namespace {

// Relay 1 normally closed on source 5, time 7, delay 300, usage 2.
const Bytes OddBlock = {0x85, 0x01, 0x02, 0x03, 0x01, 0x07, 0x01, 0x2C, 0x02, 0x00, 0xFF, 0xFF, 0x00, 0x01};

using MarksAndLogTest = OperatorWindowTest;


}  // namespace

TEST_F(MarksAndLogTest, MarksAfterPollReturnDefaultOpenSettingsAndAPortChange)
{
    startCard();
    card->setBlock(OddBlock);
    EXPECT_TRUE(marks().empty()) << "nothing is marked before the first read";

    poll();
    ASSERT_EQ(status(), "POLLING SUCCESS");
    EXPECT_TRUE(marks().empty()) << "the controls show what the card holds";

    // An edit the card does not hold yet is marked, in a colour that moves nothing.
    auto* source = child<QComboBox>("CB_RL2_Status");
    const QRect before = source->geometry();
    focus("CB_RL2_Status");
    press(Qt::Key_Down);
    EXPECT_EQ(marks(), Marks({{"CB_RL2_Status", "The card holds: 1:Power Fail"}}));
    EXPECT_NE(source->palette().color(QPalette::Button), child<QComboBox>("CB_RL3_Status")->palette().color(QPalette::Button));
    EXPECT_EQ(source->geometry(), before);
    press(Qt::Key_Up);
    EXPECT_TRUE(marks().empty()) << "back to the card's value, the mark goes";

    // The card back to its defaults: the controls show them, so nothing is
    // marked. The toggle is reached by Tab twice from the COM list.
    toggle();
    ASSERT_TRUE(state().PortOpen);
    menuItem(Qt::Key_O, Qt::Key_R);  // Operation > Return Default
    ASSERT_EQ(status(), "SET DEFAULT PASS");
    EXPECT_EQ(child<QComboBox>("CB_RL1_Status")->currentIndex(), 0);
    EXPECT_EQ(child<QLineEdit>("E_SDDelaytime")->text(), "30");
    EXPECT_TRUE(marks().empty());
    focus("Button1");
    press(Qt::Key_Space);  // the toggle closes the port again
    ASSERT_FALSE(state().PortOpen);

    // Open Settings: the marks show what Update All would change.
    QTemporaryDir folder;
    CardRecord wanted;  // the defaults but one delay
    wanted.setEditText(CardEdit::SDDelaytime, "45");
    std::ofstream(folder.filePath("wanted.json").toStdString()) << SettingsToJson(wanted).dump(2);
    WhenModal<QFileDialog>([&](QFileDialog* dialog) {
        dialog->setDirectory(folder.path());
        TypeAndEnter(dialog, "wanted.json");
    });
    menuItem(Qt::Key_F, Qt::Key_O);  // File > Open Settings
    EXPECT_EQ(marks(), Marks({{"E_SDDelaytime", "The card holds: 30"}}));

    // Another port: the marks refer to no card until the next read.
    focus("CB_COMPort");
    press(Qt::Key_Down);
    EXPECT_TRUE(marks().empty());
    EXPECT_TRUE(boxes.empty());
}

TEST_F(MarksAndLogTest, TheLogShowsAPollsFramesAndOutcomeAndSavesWithCtrlS)
{
    startCard();
    menuItem(Qt::Key_V, Qt::Key_A);  // View > Activity Log
    ActivityLogWindow* log = window->activityLogWindow();
    ASSERT_NE(log, nullptr);
    EXPECT_TRUE(log->isVisible());
    EXPECT_EQ(log->windowTitle(), "Activity Log");
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "the log is not modal";
    EXPECT_TRUE(logLines().isEmpty());

    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    poll();
    ASSERT_EQ(status(), "POLLING SUCCESS");

    const QStringList lines = logLines();
    const QString device = QString::fromStdString(card->slavePath());
    // The day above the lines, which carry the time of day.
    const QRegularExpression dated("^---- \\d\\d\\d\\d-\\d\\d-\\d\\d ----$");
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(dated.match(lines.first()).hasMatch()) << lines.first().toStdString();
    const QRegularExpression stamped("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d ");
    for (const QString& line : lines.mid(1))
        EXPECT_TRUE(stamped.match(line).hasMatch()) << line.toStdString();
    // As --trace prints them, between the command and its outcome.
    QStringList words;
    for (const QString& line : lines.mid(1))
        words << line.mid(13);
    ASSERT_GE(words.size(), 5) << lines.join('\n').toStdString();
    EXPECT_EQ(words[0], "Polling on COM1 (" + device + ")");
    EXPECT_TRUE(words[1].startsWith("OPEN " + device + " 2400 baud, ")) << words[1].toStdString();
    EXPECT_TRUE(words.contains("TX 7E 30 30 50 30 30 33 41 4C 4C")) << lines.join('\n').toStdString();
    EXPECT_EQ(words.filter(QRegularExpression("^RX 7E ")).size(), 1) << lines.join('\n').toStdString();
    EXPECT_EQ(words[words.size() - 2], "CLOSE " + device);
    EXPECT_EQ(words.last(), "Polling: POLLING SUCCESS; answered in the text protocol at 2400 baud");

    // Ctrl+S in the log window: a file dialog, a typed name, Enter.
    log->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(log));
    QTemporaryDir folder;
    bool typed = false;
    WhenModal<QFileDialog>([&](QFileDialog* dialog) {
        EXPECT_EQ(dialog->windowTitle(), "Save Activity Log");
        dialog->setDirectory(folder.path());
        TypeAndEnter(dialog, "poll");
        typed = true;
    });
    press(Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(typed);
    std::ifstream saved(folder.filePath("poll.txt").toStdString());
    std::stringstream text;
    text << saved.rdbuf();
    EXPECT_EQ(QString::fromStdString(text.str()), lines.join('\n') + "\n");

    // Clear empties it; the next command's lines come alone.
    focus("logClear");
    press(Qt::Key_Space);
    EXPECT_TRUE(logLines().isEmpty());
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    poll();
    ASSERT_GE(logLines().size(), 2);
    EXPECT_TRUE(dated.match(logLines().first()).hasMatch()) << "the day again, after a clear";
    EXPECT_TRUE(logLines()[1].endsWith("Polling on COM1 (" + device + ")"));
    EXPECT_TRUE(boxes.empty());
}

// What the status line cannot say is in the log: the cause the CLI names.
TEST_F(MarksAndLogTest, TheLogSaysWhyACommandFailed)
{
    const struct {
        const char* what;
        bool text;  // the simulator answers the text protocol
        std::set<Fault> faults;
        QString status;  // the status line, or the box's text
        QString note;    // what the log's outcome line adds
    } rows[] = {
        {"a Modbus exception", false, {Fault::ModbusException}, "",
         "the card answered Modbus exception 0"},
        {"the device gone", true, {Fault::CloseMidExchange}, "", "device disconnected: "},
        {"no card", true, {Fault::Silent}, "No data Return!", "text protocol: no reply; Modbus RTU: no reply"},
    };
    for (const auto& row : rows) {
        SimulatorOptions options;
        options.text = row.text;
        options.faults = row.faults;
        startCard(options);
        poll();
        boxes.clear();
    }
    // A port that does not open: the box's text and the cause beneath it.
    setenv("RELAYCARD_COM1", "/nonexistent/relaycard-test-port", 1);
    poll();
    boxes.clear();

    // Opened afterwards, the log shows what came before.
    menuItem(Qt::Key_V, Qt::Key_A);
    const QStringList outcomes = logLines().filter(QRegularExpression("^\\S+ Polling: "));
    ASSERT_EQ(outcomes.size(), 4) << logLines().join('\n').toStdString();
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].what);
        const QString& line = outcomes[static_cast<int>(i)];
        EXPECT_TRUE(line.contains(rows[i].note)) << line.toStdString();
        if (!rows[i].status.isEmpty()) {
            EXPECT_TRUE(line.contains(rows[i].status)) << line.toStdString();
        }
    }
    EXPECT_TRUE(outcomes[3].contains("Polling: Open COM Port Failed!; ")) << outcomes[3].toStdString();
    EXPECT_TRUE(outcomes[3].contains("/nonexistent/relaycard-test-port")) << outcomes[3].toStdString();

    // Every open has its close: the text attempt's port is let go before the
    // Modbus attempt opens it again at 9600 baud, and a port whose device went
    // away says so.
    QStringList links;  // the opens and closes of each command, one line each
    for (const QString& line : logLines()) {
        const QString words = line.mid(13);
        if (words.startsWith("Polling on "))
            links << QString();
        else if (!links.isEmpty() && (words.startsWith("OPEN ") || words.startsWith("CLOSE ")))
            links.last() += words.section(' ', 0, 0) + (words.contains(" 9600 baud") ? " 9600" : "") +
                            (words.endsWith(", the device went away") ? " gone" : "") + "; ";
    }
    ASSERT_EQ(links.size(), 4) << logLines().join('\n').toStdString();
    EXPECT_EQ(links[0], "OPEN; CLOSE; OPEN 9600; CLOSE; ");
    EXPECT_EQ(links[1], "OPEN; CLOSE gone; ");
    EXPECT_EQ(links[2], "OPEN; CLOSE; OPEN 9600; CLOSE; ");
    EXPECT_EQ(links[3], "");
}

TEST_F(MarksAndLogTest, PortTipsNameTheDeviceAndOthersDialogShowsItsWholeReason)
{
    startCard();
    auto* ports = child<QComboBox>("CB_COMPort");
    QTest::keyClick(ports, Qt::Key_F4);  // the list reads the system again as it opens
    ports->hidePopup();
    EXPECT_EQ(ports->itemData(0, Qt::ToolTipRole).toString().toStdString(), "Opens " + card->slavePath());
    EXPECT_EQ(ports->toolTip().toStdString(), "Opens " + card->slavePath());

    QLabel* problem = nullptr;
    QRect problemArea, dialogArea;
    WhenModal<OtherPortDialog>([&](OtherPortDialog* dialog) {
        TypeAndEnter(dialog, "COM300");
        problem = dialog->findChild<QLabel*>("portProblem");
        problemArea = QRect(problem->mapTo(dialog, QPoint(0, 0)), problem->size());
        dialogArea = dialog->rect();
        EXPECT_GE(problem->height(), problem->heightForWidth(problem->width())) << "the reason is cut off";
        QTest::keyClick(dialog->focusWidget(), Qt::Key_A, Qt::ControlModifier);
        TypeAndEnter(dialog, QString::fromStdString(card->slavePath()));
    });
    focus("CB_COMPort");
    press(Qt::Key_End);
    ASSERT_NE(problem, nullptr);
    EXPECT_TRUE(dialogArea.contains(problemArea)) << "the reason lies outside the dialog";
    // The chosen path, too long for the list, whole as its tip.
    EXPECT_EQ(ports->toolTip().toStdString(), card->slavePath());
}

// A TLS port given through "Other..." whose key others may read: its tip
// says so, and the log once before the key's first use, as the CLI warns.
TEST_F(MarksAndLogTest, ATlsKeyOthersMayReadIsWarnedOfInTheTipAndOnceInTheLog)
{
    QTemporaryDir folder;
    const std::string key = folder.filePath("client.key").toStdString();
    std::ofstream(key) << "not read\n";
    QFile::setPermissions(QString::fromStdString(key), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                                           QFile::ReadOther);
    setenv("RELAYCARD_TLS_KEY", key.c_str(), 1);
    WhenModal<OtherPortDialog>([&](OtherPortDialog* dialog) { TypeAndEnter(dialog, "tcp+tls://127.0.0.1:1"); });
    focus("CB_COMPort");
    press(Qt::Key_End);
    unsetenv("RELAYCARD_TLS_KEY");
    const QString warning = QString::fromStdString("the TLS key " + key + " can be read by other users");
    EXPECT_TRUE(child<QComboBox>("CB_COMPort")->toolTip().contains(warning))
        << child<QComboBox>("CB_COMPort")->toolTip().toStdString();

    for (int i = 0; i < 2; ++i) {  // nothing listens there: each open fails
        poll();
        boxes.clear();
    }
    menuItem(Qt::Key_V, Qt::Key_A);
    const QStringList lines = logLines();
    ASSERT_EQ(lines.filter(" Polling on tcp+tls://127.0.0.1:1").size(), 2) << lines.join('\n').toStdString();
    EXPECT_EQ(lines.filter(warning).size(), 1) << lines.join('\n').toStdString();
}

// Find Card to its end from the keyboard, then a poll: the window takes keys
// again, the card taken is what the marks refer to, and the log tells both.
TEST_F(MarksAndLogTest, FindCardThenAPollFromTheKeyboard)
{
    startCard();
    card->setBlock(OddBlock);
    bool chosen = false;
    // The progress box first; the results come when the search ends, and
    // Enter there takes the line chosen.
    WhenModal<FindCardDialog>([&](FindCardDialog* results) {
        QTest::keyClick(results->windowHandle(), Qt::Key_Return);
        chosen = true;
    }, 1500);
    menuItem(Qt::Key_O, Qt::Key_F);  // Operation > Find Card
    for (int tries = 0; tries < 1500 && !chosen; ++tries)
        QTest::qWait(10);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(child<QComboBox>("CB_COMPort")->currentText(), "COM1");
    EXPECT_EQ(child<QLineEdit>("E_SDDelaytime")->text(), "300");
    EXPECT_TRUE(marks().empty()) << "the card taken is the card known";

    focus("E_SDDelaytime");
    press(Qt::Key_Backspace);
    EXPECT_EQ(marks(), Marks({{"E_SDDelaytime", "The card holds: 300"}}));
    poll();
    EXPECT_EQ(status(), "POLLING SUCCESS");
    EXPECT_TRUE(marks().empty());

    menuItem(Qt::Key_V, Qt::Key_A);
    const QStringList lines = logLines();
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines.filter("Find Card: the card on COM1 taken").size() == 1) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.last().endsWith("Polling: POLLING SUCCESS; answered in the text protocol at 2400 baud"));
    EXPECT_TRUE(boxes.empty());
}
