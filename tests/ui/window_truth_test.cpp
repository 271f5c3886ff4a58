// What the window shows is what the card holds and what the last command on
// this port did: nothing written unseen, nothing shown stale. Driven by keys
// and clicks as an operator drives them.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileDialog>
#include <QListWidget>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <fstream>
#include <sstream>

#include "card_record.h"
#include "operator_window.h"
#include "other_port_dialog.h"
#include "settings_document.h"
#include "write_history_dialog.h"
#include "write_history_file.h"

namespace {

// Relay 1 normally closed on source 5, time 7, delay 300, usage 2, and
// summary bits that only hidden boxes show.
const Bytes OddBlock = {0x85, 0x01, 0x02, 0x03, 0x01, 0x07, 0x01, 0x2C, 0x02, 0x00, 0xFF, 0xFF, 0x00, 0x01};

std::string FileText(const QString& path)
{
    std::ifstream file(path.toStdString());
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Where the pictures of new boxes go, for a person to look at.
void Picture(QWidget* widget, const char* name)
{
    if (const char* folder = getenv("RELAYCARD_TEST_PICTURES"))
        widget->grab().save(QString::fromLocal8Bit(folder) + "/" + name + ".png");
}

class TruthTest : public OperatorWindowTest {
protected:
    // File > Open or Save Settings, a typed name and Enter in the folder given.
    // `replace`: the name is taken, and the dialog's own question is answered Yes.
    void throughFileDialog(Qt::Key item, const QString& folder, const QString& name, bool replace = false)
    {
        bool typed = false;
        WhenModal<QFileDialog>([&](QFileDialog* dialog) {
            dialog->setDirectory(folder);
            if (replace)
                ReplaceWhenAsked();
            TypeAndEnter(dialog, name);
            typed = true;
        });
        menuItem(Qt::Key_F, item);
        EXPECT_TRUE(typed);
    }

    static void ReplaceWhenAsked()
    {
        WhenModal<QMessageBox>(
            [](QMessageBox* box) { QTest::mouseClick(box->button(QMessageBox::Yes), Qt::LeftButton); });
    }

    SettingsJson shown() const { return SettingsToJson(*window); }
};

}  // namespace

// After "SET DEFAULT PASS" the controls show the defaults the card now
// holds, so the next Update All keeps them instead of writing the old values back.
TEST_F(TruthTest, ReturnDefaultShowsTheDefaultsAndUpdateAllKeepsThem)
{
    startCard();
    card->setBlock(OddBlock);
    poll();
    ASSERT_EQ(status(), "POLLING SUCCESS");
    ASSERT_NE(shown(), SettingsToJson(CardRecord()));

    toggle();
    ASSERT_TRUE(state().PortOpen);
    menuItem(Qt::Key_O, Qt::Key_R);  // Operation > Return Default
    ASSERT_EQ(status(), "SET DEFAULT PASS");
    const Bytes defaults = card->block();
    EXPECT_EQ(shown(), SettingsToJson(CardRecord()));
    EXPECT_TRUE(marks().empty());

    updateAll();
    EXPECT_EQ(status(), "UPDATE SUCCESS");
    EXPECT_EQ(card->block(), defaults);
    EXPECT_TRUE(questions.empty()) << "the card's values are known after a reset";
    EXPECT_TRUE(boxes.empty());
}

// A result on the status line belongs to the port and the values shown: a
// success does not stay beside a later failure, another port or other values.
TEST_F(TruthTest, NoStaleResultBesideAFailureAnotherPortOrOpenedValues)
{
    QTemporaryDir folder;
    std::ofstream(folder.filePath("defaults.json").toStdString()) << SettingsToJson(CardRecord()).dump(2);
    SimulatorOptions modbusOnly;
    modbusOnly.text = false;
    const struct {
        const char* what;
        bool textCard;  // false: the card answers only Modbus RTU
        std::function<void()> after;
        QString box;  // the box that ended it, if any
    } rows[] = {
        {"a failed open", true,
         [&] {
             setenv("RELAYCARD_COM1", "/nonexistent/relaycard-test-port", 1);
             poll();
         },
         "Open COM Port Failed!"},
        {"a failed Return Default on a Modbus card", false,
         [&] {
             toggle();
             menuItem(Qt::Key_O, Qt::Key_R);
         },
         "Relay Card No data Return!"},
        {"a port change", true,
         [&] {
             focus("CB_COMPort");
             press(Qt::Key_Down);
         },
         ""},
        {"Open Settings", true, [&] { throughFileDialog(Qt::Key_O, folder.path(), "defaults.json"); }, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        startCard(row.textCard ? SimulatorOptions{} : modbusOnly);
        focus("CB_COMPort");
        press(Qt::Key_Home);
        poll();
        ASSERT_EQ(status(), "POLLING SUCCESS");
        boxes.clear();
        row.after();
        EXPECT_EQ(status(), "");
        ASSERT_EQ(boxes.size(), row.box.isEmpty() ? 0u : 1u);
        if (!row.box.isEmpty()) {
            EXPECT_EQ(boxes[0].text, row.box);
        }
        if (state().PortOpen)
            toggle();
    }
}

// Update All over a card this window never read asks first, naming the
// port; No, the default, sends nothing. Once written, it asks no more.
TEST_F(TruthTest, UpdateAllOverACardNeverReadAsksFirstAndNoSendsNothing)
{
    startCard();
    SetMessageBoxShower({});
    QString text, informative;
    bool defaultNo = false;
    WhenModal<QMessageBox>([&](QMessageBox* box) {
        text = box->text();
        informative = box->informativeText();
        defaultNo = box->defaultButton() == box->button(QMessageBox::No);
        Picture(box, "unread-update-question");
        QTest::keyClick(box->windowHandle(), Qt::Key_Return);
    });
    updateAll();
    EXPECT_EQ(text, "The card on COM1 has not been read.\nUpdate All would write the values shown over all of its "
                    "settings, the 14 summary conditions the window does not show included.");
    EXPECT_EQ(informative, "Write to the card on COM1?");
    EXPECT_TRUE(defaultNo);
    EXPECT_TRUE(card->framesReceived().empty()) << "No sent something";
    EXPECT_EQ(status(), "");

    // Yes, clicked: written, and from then on the card's values are known.
    WhenModal<QMessageBox>([&](QMessageBox* box) {
        QTest::mouseClick(box->button(QMessageBox::Yes), Qt::LeftButton);
    });
    updateAll();
    EXPECT_EQ(status(), "UPDATE SUCCESS");
    EXPECT_FALSE(card->framesReceived().empty());
    const auto sent = card->framesReceived().size();
    updateAll();
    EXPECT_EQ(status(), "UPDATE SUCCESS");
    EXPECT_GT(card->framesReceived().size(), sent);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// Values from a settings file are the operator's choice: no question,
// unless the file ticks summary conditions the window does not show.
TEST_F(TruthTest, AfterOpenSettingsOnlyHiddenConditionsAreAskedAbout)
{
    startCard();
    QTemporaryDir folder;
    CardRecord plain;
    plain.setEditText(CardEdit::SDDelaytime, "45");
    CardRecord hidden = plain;
    hidden.setTicked(1, 9, true);
    hidden.setTicked(0, 0, true);
    std::ofstream(folder.filePath("plain.json").toStdString()) << SettingsToJson(plain).dump(2);
    std::ofstream(folder.filePath("hidden.json").toStdString()) << SettingsToJson(hidden).dump(2);

    questionAnswer = QMessageBox::No;
    throughFileDialog(Qt::Key_O, folder.path(), "hidden.json");
    updateAll();
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0], "The card on COM1 has not been read.\nUpdate All would write the settings from "
                            "hidden.json, and these summary conditions the window does not show: SUMMARY, 9.");
    EXPECT_TRUE(card->framesReceived().empty());

    throughFileDialog(Qt::Key_O, folder.path(), "plain.json");
    updateAll();
    EXPECT_EQ(questions.size(), 1u);
    EXPECT_EQ(status(), "UPDATE SUCCESS");
    EXPECT_TRUE(boxes.empty());
}

// The adapter pulled out while the toggle holds the port: the no-reply box
// keeps its text and says why beneath it, as the CLI does.
TEST_F(TruthTest, NoReplyBoxSaysTheDeviceWentAway)
{
    startCard();
    toggle();
    ASSERT_TRUE(state().PortOpen);
    const std::string device = card->slavePath();
    card->stop();
    menuItem(Qt::Key_O, Qt::Key_R);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Relay Card No data Return!");
    EXPECT_EQ(boxes[0].informative.toStdString(), "Device disconnected: " + device);
}

// A save that cannot be written (a full disk: the file size limit stands in
// for it) leaves the old file whole and says why, for the settings and the log.
TEST_F(TruthTest, AFailedSaveLeavesTheOldFileWholeAndSaysWhy)
{
    startCard();
    poll();
    QTemporaryDir folder;
    const QString settings = folder.filePath("card.json");
    const QString logFile = folder.filePath("log.txt");
    const std::string old = "the old file, whole\n";
    std::ofstream(settings.toStdString()) << old;
    std::ofstream(logFile.toStdString()) << old;

    const auto saveLog = [&] {
        menuItem(Qt::Key_V, Qt::Key_A);
        ActivityLogWindow* log = window->activityLogWindow();
        ASSERT_NE(log, nullptr);
        log->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(log));
        WhenModal<QFileDialog>([&](QFileDialog* dialog) {
            dialog->setDirectory(folder.path());
            ReplaceWhenAsked();
            TypeAndEnter(dialog, "log.txt");
        });
        press(Qt::Key_S, Qt::ControlModifier);
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    };
    const struct {
        const char* what;
        QString path;
        std::function<void()> save;
    } rows[] = {
        {"Save Settings As", settings, [&] { throughFileDialog(Qt::Key_S, folder.path(), "card.json", true); }},
        {"the log's Save", logFile, saveLog},
    };
    struct rlimit before {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto previous = signal(SIGXFSZ, SIG_IGN);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        boxes.clear();
        struct rlimit none = before;
        none.rlim_cur = 0;  // no byte may be written
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &none), 0);
        row.save();
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &before), 0);
        EXPECT_EQ(FileText(row.path), old);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_TRUE(boxes[0].text.startsWith("Cannot save " + row.path + ":\n")) << boxes[0].text.toStdString();
        EXPECT_TRUE(boxes[0].text.contains("File too large")) << boxes[0].text.toStdString();
    }
    signal(SIGXFSZ, previous);
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), QStringList({"card.json", "log.txt"}))
        << "no temporary file left";
}

// In a folder anyone may write to (/tmp), a link someone planted is not
// written through; a FIFO is not opened (that would wait for a writer
// forever); the window says why and takes keys again.
TEST_F(TruthTest, APlantedLinkIsNotWrittenThroughAndAFifoIsNotOpened)
{
    QTemporaryDir shared, elsewhere;
    ASSERT_EQ(chmod(QFile::encodeName(shared.path()).constData(), 01777), 0);
    const QString target = elsewhere.filePath("victim");
    std::ofstream(target.toStdString()) << "not to be touched\n";
    ASSERT_TRUE(QFile::link(target, shared.filePath("card.json")));
    ASSERT_EQ(mkfifo(QFile::encodeName(shared.filePath("pipe.json")).constData(), 0600), 0);

    throughFileDialog(Qt::Key_S, shared.path(), "card.json", true);
    EXPECT_EQ(FileText(target), "not to be touched\n");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].text.contains("symbolic link to " + target)) << boxes[0].text.toStdString();

    boxes.clear();
    const SettingsJson before = shown();
    throughFileDialog(Qt::Key_O, shared.path(), "pipe.json");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].text.endsWith("pipe.json:\nnot a plain file")) << boxes[0].text.toStdString();
    EXPECT_EQ(shown(), before);
}

// "Other..." is one port change in the log, and a cancelled one none: the
// marks stay. Open and Save Settings are logged. A device server's scheme
// stays as written under the open-failed box.
TEST_F(TruthTest, OtherIsLoggedOnceCancelledNotAtAllAndFilesAreLogged)
{
    startCard();
    card->setBlock(OddBlock);
    poll();
    focus("E_SDDelaytime");
    press(Qt::Key_End);
    press(Qt::Key_Backspace);
    const Marks marked = marks();
    ASSERT_FALSE(marked.empty());

    WhenModal<OtherPortDialog>([](OtherPortDialog* dialog) { QTest::keyClick(dialog->focusWidget(), Qt::Key_Escape); });
    focus("CB_COMPort");
    press(Qt::Key_End);
    EXPECT_EQ(child<QComboBox>("CB_COMPort")->currentText(), "COM1");
    EXPECT_EQ(marks(), marked) << "a cancelled Other... changed nothing";

    WhenModal<OtherPortDialog>([](OtherPortDialog* dialog) { TypeAndEnter(dialog, "rfc2217://127.0.0.1:1"); });
    focus("CB_COMPort");
    press(Qt::Key_End);
    poll();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].informative.startsWith("rfc2217://127.0.0.1:1")) << boxes[0].informative.toStdString();

    QTemporaryDir folder;
    throughFileDialog(Qt::Key_S, folder.path(), "saved.json");
    throughFileDialog(Qt::Key_O, folder.path(), "saved.json");
    menuItem(Qt::Key_V, Qt::Key_A);
    QStringList changes, files;
    for (const QString& line : logLines()) {
        if (line.contains("Port change"))
            changes << line.mid(13);
        if (line.contains(" Settings"))
            files << line.mid(13);
    }
    EXPECT_EQ(changes, QStringList({"Port change on rfc2217://127.0.0.1:1",
                                    "Port change: done"}));
    const QString saved = QDir::toNativeSeparators(folder.filePath("saved.json"));
    EXPECT_EQ(files, QStringList({"Save Settings As: " + saved, "Open Settings: " + saved}));
}

// Beneath the status line the window says whether its marks mean anything:
// which read they refer to and how many controls differ, hidden ones too.
TEST_F(TruthTest, TheCardValuesLineSaysWhatTheMarksReferTo)
{
    const auto line = [this] { return child<QLabel>("cardValues")->text(); };
    const QRegularExpression read("^Card values: read from COM1 at \\d\\d:\\d\\d:\\d\\d, ");
    EXPECT_EQ(line(), "Card values: not read (nothing is marked until a read)");
    startCard();
    card->setBlock(OddBlock);
    poll();
    EXPECT_TRUE(read.match(line()).hasMatch()) << line().toStdString();
    EXPECT_TRUE(line().endsWith(", none differ")) << line().toStdString();

    focus("CB_RL2_Status");
    press(Qt::Key_Down);
    EXPECT_TRUE(line().endsWith(", 1 differs")) << line().toStdString();

    // A file that unticks a hidden condition the card holds ticked.
    QTemporaryDir folder;
    CardRecord wanted;
    CopySettings(*window, wanted);
    wanted.setTicked(0, 0, false);
    std::ofstream(folder.filePath("wanted.json").toStdString()) << SettingsToJson(wanted).dump(2);
    throughFileDialog(Qt::Key_O, folder.path(), "wanted.json");
    EXPECT_TRUE(line().endsWith(", 2 differ (1 of them hidden, written by Update All)")) << line().toStdString();
    Picture(window.get(), "card-values-line");

    focus("CB_COMPort");
    press(Qt::Key_Down);
    EXPECT_EQ(line(), "Card values: not read (nothing is marked until a read)");
}

namespace {

// The history of writes in a state folder of the test's own.
class UndoTest : public TruthTest {
protected:
    void SetUp() override
    {
        TruthTest::SetUp();
        ASSERT_TRUE(state.isValid());
        previousState = qgetenv("XDG_STATE_HOME");
        qputenv("XDG_STATE_HOME", state.path().toLocal8Bit());
    }
    void TearDown() override
    {
        qputenv("XDG_STATE_HOME", previousState);
        TruthTest::TearDown();
    }

    // The card's value of relay 2's source changed by a key, then Update All.
    void changeAndUpdate()
    {
        focus("CB_RL2_Status");
        press(Qt::Key_Down);
        updateAll();
        ASSERT_EQ(status(), "UPDATE SUCCESS");
    }
    std::vector<Bytes> setFrames() const
    {
        std::vector<Bytes> writes;
        for (const Bytes& frame : card->framesReceived())
            if (frame.size() > 3 && frame[0] == '~' && frame[3] == 'S')
                writes.push_back(frame);
        return writes;
    }

    QTemporaryDir state;
    QByteArray previousState;
};

}  // namespace

// File > Undo Last Write asks, naming the port and the values; No sends
// nothing, Yes writes back what the card held before the last Update All.
TEST_F(UndoTest, UndoLastWriteAsksAndWritesBackTheValuesReadBefore)
{
    startCard();
    card->setBlock(OddBlock);
    poll();
    const SettingsJson read = shown();
    changeAndUpdate();
    ASSERT_NE(card->block(), OddBlock);
    const auto writes = setFrames().size();

    SetMessageBoxShower({});
    QString text, informative;
    bool defaultNo = false;
    const auto answer = [&](QMessageBox::StandardButton button) {
        WhenModal<QMessageBox>([&, button](QMessageBox* box) {
            text = box->text();
            informative = box->informativeText();
            defaultNo = box->defaultButton() == box->button(QMessageBox::No);
            Picture(box, "undo-last-write-question");
            if (button == QMessageBox::No)
                QTest::keyClick(box->windowHandle(), Qt::Key_Return);
            else
                QTest::mouseClick(box->button(QMessageBox::Yes), Qt::LeftButton);
        });
    };
    answer(QMessageBox::No);
    menuItem(Qt::Key_F, Qt::Key_U);
    EXPECT_TRUE(text.startsWith("Write back to the card on COM1 what it held before Update All at ")) << text.toStdString();
    CardRecord odd;
    SettingsFromJson(read, odd);
    EXPECT_EQ(informative.toStdString(), "It will write: " + SettingsLine(odd));
    EXPECT_TRUE(defaultNo);
    EXPECT_EQ(setFrames().size(), writes) << "No sent something";

    answer(QMessageBox::Yes);
    menuItem(Qt::Key_F, Qt::Key_U);
    EXPECT_EQ(status(), "UPDATE SUCCESS");
    EXPECT_EQ(card->block(), OddBlock);
    EXPECT_EQ(shown(), read);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// A write the history cannot keep is asked about, No the default: No sends
// nothing and leaves the damaged history as it was; Yes writes all the same.
TEST_F(UndoTest, AWriteTheHistoryCannotKeepIsAskedAbout)
{
    startCard();
    poll();
    ASSERT_TRUE(QDir(state.path()).mkpath("relaycard"));
    const std::string path = state.filePath("relaycard/write-history.json").toStdString();
    std::ofstream(path) << "{ damaged";
    const auto writes = setFrames().size();

    questionAnswer = QMessageBox::No;
    focus("CB_RL2_Status");
    press(Qt::Key_Down);
    updateAll();
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_TRUE(questions[0].contains("could not be kept in the history of writes")) << questions[0].toStdString();
    EXPECT_EQ(setFrames().size(), writes) << "No sent something";
    std::ifstream kept(path);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "{ damaged");

    questionAnswer = QMessageBox::Yes;
    updateAll();
    EXPECT_EQ(status(), "UPDATE SUCCESS");
    EXPECT_EQ(setFrames().size(), writes + 1);
}

// A write whose port did not open leaves nothing to undo: the entry kept
// before it is taken out again, and the Activity Log says so. Undo then
// offers the last write that went out.
TEST_F(UndoTest, AWriteWhosePortDidNotOpenLeavesNothingToUndo)
{
    startCard();
    card->setBlock(OddBlock);
    poll();
    changeAndUpdate();
    const std::string slave = card->slavePath();
    const auto entries = [] {
        std::vector<HistoryEntry> kept;
        EXPECT_EQ(ReadHistory(kept), "");
        return kept.size();
    };
    ASSERT_EQ(entries(), 1u);

    setenv("RELAYCARD_COM1", "/nonexistent/relaycard-test-port", 1);
    boxes.clear();
    updateAll();
    menuItem(Qt::Key_O, Qt::Key_R);  // Return Default: the port is not held open
    EXPECT_EQ(boxes.size(), 2u);
    EXPECT_EQ(entries(), 1u) << "a write that never left was kept";
    menuItem(Qt::Key_V, Qt::Key_A);  // View > Activity Log
    EXPECT_EQ(logLines().filter("nothing was sent; its entry is out of the history of writes again").size(), 2)
        << logLines().join('\n').toStdString();

    setenv("RELAYCARD_COM1", slave.c_str(), 1);
    SetMessageBoxShower({});
    QString text;
    WhenModal<QMessageBox>([&](QMessageBox* box) {
        text = box->text();
        QTest::keyClick(box->windowHandle(), Qt::Key_Escape);
    });
    menuItem(Qt::Key_F, Qt::Key_U);
    EXPECT_TRUE(text.startsWith("Write back to the card on COM1 what it held before Update All at ")) << text.toStdString();
}

// The window's write undone from a shell: COM1 and the device it names are
// one card, and a write with nothing known before it is refused in words.
TEST_F(UndoTest, TheWindowsWriteIsUndoneByTheCliAndNothingKnownIsRefused)
{
    startCard();
    card->setBlock(OddBlock);
    poll();
    changeAndUpdate();
    QProcess cli;
    cli.start(QStringLiteral(RELAYCARD_CLI), {"--port", QString::fromStdString(card->slavePath()), "undo"});
    ASSERT_TRUE(cli.waitForFinished(30000));
    EXPECT_EQ(cli.exitCode(), 0) << cli.readAllStandardError().toStdString();
    EXPECT_EQ(card->block(), OddBlock);

    // The CLI's undo knew nothing of the card: undoing it is refused.
    menuItem(Qt::Key_F, Qt::Key_U);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Nothing can be written back to the card on COM1:");
    EXPECT_TRUE(boxes[0].informative.startsWith("nothing was known of the card before that write (undo at "))
        << boxes[0].informative.toStdString();
    EXPECT_TRUE(questions.empty());
}

// File > Write History... lists this card's writes, newest first; an older
// one is written back after the same question.
TEST_F(UndoTest, TheHistoryListWritesBackAnOlderEntry)
{
    startCard();
    card->setBlock(OddBlock);
    poll();
    CardRecord odd;
    SettingsFromJson(shown(), odd);
    changeAndUpdate();
    changeAndUpdate();
    SetMessageBoxShower({});
    QStringList rows;
    QString before;
    bool asked = false;
    WhenModal<WriteHistoryDialog>([&](WriteHistoryDialog* dialog) {
        auto* list = dialog->findChild<QListWidget*>("historyList");
        for (int row = 0; row < list->count(); ++row)
            rows << list->item(row)->text();
        QTest::keyClick(dialog->windowHandle(), Qt::Key_Down);
        before = dialog->findChild<QLabel*>("historyBefore")->text();
        Picture(dialog, "write-history");
        WhenModal<QMessageBox>([&](QMessageBox* box) {
            asked = true;
            QTest::mouseClick(box->button(QMessageBox::Yes), Qt::LeftButton);
        });
        QTest::mouseClick(dialog->findChild<QPushButton*>("historyWriteBack"), Qt::LeftButton);
    });
    menuItem(Qt::Key_F, Qt::Key_H);
    ASSERT_EQ(rows.size(), 2);
    EXPECT_TRUE(rows[0].endsWith(" Update All by relaycard on COM1 (" + QString::fromStdString(card->slavePath()) + ")"))
        << rows[0].toStdString();
    EXPECT_EQ(before.toStdString(), "Before it, the card held: " + SettingsLine(odd));
    EXPECT_TRUE(asked);
    EXPECT_EQ(status(), "UPDATE SUCCESS");
    EXPECT_EQ(card->block(), OddBlock);
}
