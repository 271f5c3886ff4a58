// The window's port list ("Other..." and the system's ports past COM12), its
// settings files and Find Card, through real widgets and dialogs, against the
// card simulator on pseudo-terminals.
#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QListWidget>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <fstream>
#include <functional>
#include <sstream>

#include "card_record.h"
#include "card_simulator.h"
#include "find_card_dialog.h"
#include "other_port_dialog.h"
#include "settings_document.h"
#include "window_fixture.h"

namespace {

// A card block unlike the defaults: relay 1 normally closed on source 5, time
// 7, delay 300, usage 2, and summary bits that only hidden boxes show.
const Bytes OddBlock = {0x85, 0x01, 0x02, 0x03, 0x01, 0x07, 0x01, 0x2C, 0x02, 0x00, 0xFF, 0xFF, 0x00, 0x01};

// Runs `act` on the modal dialog of kind T once its exec() has it up; gives
// up after about five seconds so that a dialog that never comes fails the
// test instead of hanging it.
template <typename T>
void WhenModal(std::function<void(T*)> act, int tries = 500)
{
    QTimer::singleShot(10, [act, tries] {
        if (auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget())) {
            act(dialog);
        } else if (tries > 0) {
            WhenModal<T>(act, tries - 1);
        } else {
            ADD_FAILURE() << "no " << T::staticMetaObject.className() << " came up";
        }
    });
}

// Types into the dialog's focused field, then Enter, each key in through the
// window as a real one comes: to a completer's popup first, when one is up.
void TypeAndEnter(QWidget* dialog, const QString& text)
{
    ASSERT_NE(dialog->focusWidget(), nullptr);
    for (const QChar c : text)
        QTest::keyClick(dialog->windowHandle(), c.toLatin1());
    QTest::keyClick(dialog->windowHandle(), Qt::Key_Return);
}

struct CliRun {
    int status;
    QString out, err;
};

CliRun RunCli(const QStringList& args)
{
    QProcess cli;
    cli.start(QStringLiteral(RELAYCARD_CLI), args);
    cli.waitForFinished(30000);
    return {cli.exitCode(), QString::fromUtf8(cli.readAllStandardOutput()),
            QString::fromUtf8(cli.readAllStandardError())};
}

class PortsAndFilesTest : public WindowTest {
protected:
    void TearDown() override
    {
        WindowTest::TearDown();
        for (const char* variable : {"RELAYCARD_COM2", "RELAYCARD_COM13", "RELAYCARD_COM14"})
            unsetenv(variable);
        cards.clear();
    }

    CardSimulator& startCard(SimulatorOptions options = {})
    {
        options.pace = false;
        cards.push_back(std::make_unique<CardSimulator>(options));
        EXPECT_TRUE(cards.back()->start());
        return *cards.back();
    }

    QComboBox* ports() const { return child<QComboBox>("CB_COMPort"); }
    QStringList portItems() const
    {
        QStringList items;
        for (int i = 0; i < ports()->count(); ++i)
            items << ports()->itemText(i);
        return items;
    }

    // File > Open or Save through Qt's file dialog, in the test's folder: a
    // typed name and Enter.
    void throughFileDialog(const char* action, const QString& name)
    {
        bool typed = false;
        WhenModal<QFileDialog>([&](QFileDialog* dialog) {
            EXPECT_EQ(dialog->focusWidget()->objectName(), "fileNameEdit");
            dialog->setDirectory(folder.path());
            TypeAndEnter(dialog, name);
            typed = true;
        });
        child<QAction>(action)->trigger();
        EXPECT_TRUE(typed);
    }

    std::vector<std::unique_ptr<CardSimulator>> cards;
    QTemporaryDir folder;
};

// Every request a card received was a read: the text query or Modbus function 3.
bool OnlyReads(const CardSimulator& card)
{
    for (const Bytes& frame : card.framesReceived()) {
        const bool textQuery = frame.size() >= 4 && frame[0] == '~' && frame[3] == 'P';
        const bool modbusRead = frame.size() >= 2 && frame[0] == 1 && frame[1] == 3;
        if (!textQuery && !modbusRead)
            return false;
    }
    return true;
}

}  // namespace

TEST_F(PortsAndFilesTest, TheListReadsTheSystemsPortsAgainEachTimeItOpens)
{
    // The list has the first focus.
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    EXPECT_EQ(QApplication::focusWidget(), ports());

    CardSimulator& card = startCard();
    const QStringList before = portItems();
    EXPECT_EQ(before.mid(0, 12), QStringList({"COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7", "COM8",
                                              "COM9", "COM10", "COM11", "COM12"}));
    EXPECT_EQ(before.last(), "Other...");
    EXPECT_FALSE(before.contains("COM14"));

    // A port past COM12 comes while the window is up; the list shows it when
    // it opens next, after the first twelve, with its device as the tip.
    setenv("RELAYCARD_COM14", card.slavePath().c_str(), 1);
    QTest::mouseClick(ports(), Qt::LeftButton);
    const int at = ports()->findText("COM14");
    ASSERT_GE(at, 12) << portItems().join(' ').toStdString();
    EXPECT_EQ(ports()->itemData(at, Qt::ToolTipRole).toString().toStdString(), card.slavePath());
    EXPECT_EQ(portItems().last(), "Other...");
    EXPECT_EQ(ports()->currentIndex(), 0) << "opening the list chose nothing";
    ports()->hidePopup();

    // Chosen, it is the port every command opens.
    ports()->setCurrentIndex(at);
    child<QPushButton>("B_POLL")->click();
    EXPECT_EQ(status(), "POLLING SUCCESS");

    // Gone from the system, it stays while chosen; the others go.
    unsetenv("RELAYCARD_COM14");
    QTest::keyClick(ports(), Qt::Key_F4);
    ports()->hidePopup();
    EXPECT_EQ(ports()->currentText(), "COM14");
    ports()->setCurrentIndex(0);
    QTest::keyClick(ports(), Qt::Key_F4);
    ports()->hidePopup();
    EXPECT_EQ(ports()->findText("COM14"), -1);
}

TEST_F(PortsAndFilesTest, OtherTakesAPtyPathAndPollingThenReachesThatCard)
{
    CardSimulator& card = startCard();
    card.setBlock(OddBlock);
    QString refusal;
    WhenModal<OtherPortDialog>([&](OtherPortDialog* dialog) {
        // A bad entry is refused there, with the parser's reason.
        TypeAndEnter(dialog, "COM300");
        refusal = dialog->findChild<QLabel*>("portProblem")->text();
        EXPECT_TRUE(dialog->isVisible());
        QTest::keyClick(dialog->focusWidget(), Qt::Key_A, Qt::ControlModifier);
        TypeAndEnter(dialog, QString::fromStdString(card.slavePath()));
    });
    // From the keyboard: the last item of the list.
    QTest::keyClick(ports(), Qt::Key_End);

    EXPECT_EQ(refusal.toStdString(), "expected COM1..COM256, a device path, a device name (ttyUSB0), "
                                     "rfc2217://HOST:PORT, tcp://HOST:PORT, rfc2217+tls://HOST:PORT or "
                                     "tcp+tls://HOST:PORT, got COM300");
    EXPECT_EQ(ports()->currentText().toStdString(), card.slavePath());
    EXPECT_EQ(portItems().last(), "Other...");
    child<QPushButton>("B_POLL")->click();
    EXPECT_EQ(status(), "POLLING SUCCESS");
    EXPECT_EQ(child<QLineEdit>("E_SDDelaytime")->text(), "300");
    EXPECT_TRUE(child<QCheckBox>("CB_STSUPS1_0")->isChecked());
    // Kept across a refresh of the list.
    QTest::keyClick(ports(), Qt::Key_F4);
    ports()->hidePopup();
    EXPECT_EQ(ports()->currentText().toStdString(), card.slavePath());

    // Cancelled, the list goes back to the port that was chosen.
    WhenModal<OtherPortDialog>([](OtherPortDialog* dialog) { QTest::keyClick(dialog->focusWidget(), Qt::Key_Escape); });
    QTest::keyClick(ports(), Qt::Key_End);
    EXPECT_EQ(ports()->currentText().toStdString(), card.slavePath());
    EXPECT_TRUE(boxes.empty());
}

TEST_F(PortsAndFilesTest, SaveSettingsAsWritesWhatCliDiffFindsEqualToTheCard)
{
    CardSimulator& card = startCard();
    card.setBlock(OddBlock);
    setenv("RELAYCARD_COM1", card.slavePath().c_str(), 1);
    child<QPushButton>("B_POLL")->click();
    ASSERT_EQ(status(), "POLLING SUCCESS");

    const QString path = folder.filePath("card");  // the dialog adds .json
    throughFileDialog("SaveSettings1", "card");
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), QStringList({"card.json"})) << "no temporary file left";

    const CliRun diff = RunCli({"--port", QString::fromStdString(card.slavePath()), "diff", path + ".json"});
    EXPECT_EQ(diff.status, 0) << diff.err.toStdString() << diff.out.toStdString();
    EXPECT_TRUE(diff.err.contains("same: the card holds the settings of")) << diff.err.toStdString();
    // Only reads reached the card.
    EXPECT_TRUE(OnlyReads(card));

    // The whole of what the controls hold, hidden boxes included.
    std::ifstream saved((path + ".json").toStdString());
    std::stringstream text;
    text << saved.rdbuf();
    EXPECT_EQ(SettingsJson::parse(text.str()), SettingsToJson(*window));
    EXPECT_EQ(SettingsJson::parse(text.str())["summary_alarm_hidden"]["SUMMARY"], true);
}

TEST_F(PortsAndFilesTest, OpenSettingsSendsNothingAndUpdateAllThenWritesTheFile)
{
    CardSimulator& card = startCard();
    setenv("RELAYCARD_COM1", card.slavePath().c_str(), 1);
    CardRecord wanted;
    wanted.selectPosition(CardList::RL2_Status, 6);
    wanted.selectPosition(CardList::RL3_OpenClose, 1);
    wanted.setEditText(CardEdit::SDDelaytime, "1234");
    wanted.setTicked(1, 9, true);  // a hidden box
    const QString path = folder.filePath("wanted.json");
    std::ofstream(path.toStdString()) << SettingsToJson(wanted).dump(2);

    throughFileDialog("OpenSettings1", "wanted.json");
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(child<QComboBox>("CB_RL2_Status")->currentIndex(), 6);
    EXPECT_EQ(child<QLineEdit>("E_SDDelaytime")->text(), "1234");
    EXPECT_TRUE(child<QCheckBox>("CB_STSUPS1_9")->isChecked());
    EXPECT_TRUE(card.framesReceived().empty()) << "Open sent something";

    child<QPushButton>("B_UPDATA")->click();
    EXPECT_EQ(status(), "UPDATE SUCCESS");
    const CliRun diff = RunCli({"--port", QString::fromStdString(card.slavePath()), "diff", path});
    EXPECT_EQ(diff.status, 0) << diff.err.toStdString() << diff.out.toStdString();
}

TEST_F(PortsAndFilesTest, ABadSettingsFileNamesTheKeyAndFaultAndChangesNoControl)
{
    SettingsJson document = SettingsToJson(CardRecord());
    document["relay2"]["source"] = 9;
    const QString path = folder.filePath("bad.json");
    std::ofstream(path.toStdString()) << document.dump(2);
    child<QLineEdit>("E_SDDelaytime")->setText("77");
    const SettingsJson before = SettingsToJson(*window);

    throughFileDialog("OpenSettings1", "bad.json");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].text.contains("relay2.source: 9 is not an item of the list")) << boxes[0].text.toStdString();
    EXPECT_EQ(boxes[0].owner, window.get());
    EXPECT_EQ(boxes[0].icon, QMessageBox::Warning);
    EXPECT_EQ(SettingsToJson(*window), before);
}

TEST_F(PortsAndFilesTest, AHostileSettingsFileIsRefusedWithinLimitsAndChangesNoControl)
{
    const std::string good = SettingsToJson(CardRecord()).dump();
    const struct {
        const char* name;
        std::string text;
        const char* says;
    } rows[] = {
        {"huge.json", good + std::string(70 * 1024, ' '), "(document)"},
        {"deep.json", std::string(100000, '[') + std::string(100000, ']'), "(document)"},
        {"twice.json", "{\"shutdown_delay\": 40, " + good.substr(1), "shutdown_delay: given twice"},
    };
    child<QLineEdit>("E_SDDelaytime")->setText("77");
    const SettingsJson before = SettingsToJson(*window);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        boxes.clear();
        std::ofstream(folder.filePath(row.name).toStdString()) << row.text;
        throughFileDialog("OpenSettings1", row.name);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_TRUE(boxes[0].text.contains(row.says)) << boxes[0].text.toStdString();
        EXPECT_LT(boxes[0].text.size(), 400) << "a refusal quotes little of the file";
        EXPECT_EQ(SettingsToJson(*window), before);
    }
}

TEST_F(PortsAndFilesTest, FindCardListsWhatAnsweredWhereAndTheChoiceFillsTheWindow)
{
    CardSimulator& text = startCard();
    text.setBlock(OddBlock);
    SimulatorOptions modbusOnly;
    modbusOnly.text = false;
    CardSimulator& modbus = startCard(modbusOnly);
    setenv("RELAYCARD_COM13", text.slavePath().c_str(), 1);
    setenv("RELAYCARD_COM2", modbus.slavePath().c_str(), 1);

    QStringList lines, tips;
    WhenModal<FindCardDialog>([&](FindCardDialog* dialog) {
        auto* list = dialog->findChild<QListWidget*>("findings");
        for (int i = 0; i < list->count(); ++i) {
            lines << list->item(i)->text();
            tips << list->item(i)->toolTip();
        }
        EXPECT_LE(dialog->sizeHint().width(), 1024);
        // As an operator meets it: a moment later, the keys go to whatever
        // modal window is on top. The progress box must not be back there.
        QTest::qWait(300);
        QWidget* top = QApplication::activeModalWidget();
        if (top != dialog) {
            ADD_FAILURE() << "on top instead of the results: "
                          << (top ? top->metaObject()->className() : "nothing");
            dialog->reject();
            return;
        }
        QTest::keyClick(top->windowHandle(), Qt::Key_Down);
        QTest::keyClick(top->windowHandle(), Qt::Key_Return);
    });
    child<QAction>("FindCard1")->trigger();

    ASSERT_EQ(lines.size(), 2) << lines.join('\n').toStdString();
    EXPECT_EQ(lines[0], "COM2: Modbus RTU, confirm 3 s, delay 30 s");
    EXPECT_EQ(lines[1], "COM13: text protocol, confirm 7 s, delay 300 s");
    EXPECT_TRUE(tips[1].startsWith(QString::fromStdString(text.slavePath()) + "\ntext protocol at 2400 baud: RELAY1 5:"))
        << tips[1].toStdString();
    EXPECT_TRUE(tips[1].endsWith("delay 300 s; summary 0xFFFF 0x0001")) << tips[1].toStdString();
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(ports()->currentText(), "COM13");
    EXPECT_EQ(child<QLineEdit>("E_SDDelaytime")->text(), "300");
    EXPECT_EQ(child<QComboBox>("CB_RL1_Status")->currentIndex(), 5);
    EXPECT_TRUE(child<QCheckBox>("CB_STSUPS1_0")->isChecked());
    // Never a write, and the status line untouched.
    EXPECT_TRUE(OnlyReads(text));
    EXPECT_TRUE(OnlyReads(modbus));
    EXPECT_TRUE(status().isEmpty());
    EXPECT_TRUE(boxes.empty());
}
