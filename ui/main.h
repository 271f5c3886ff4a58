#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <QMainWindow>
#include <QPointer>

#include "about.h"
#include "activity_log.h"
#include "card_commands.h"
#include "card_knowledge.h"
#include "change_marks.h"
#include "command_view.h"
#include "port_threads.h"
#include "settings_files.h"
#include "ui_main.h"
#include "window_thread_view.h"

class ActivityLogWindow;
class ComListControl;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;

// The main window. Its controls hold the card's settings; every handler runs
// the shared command flow and this class only shows what comes of it.
class TZarnRelayCard : public QMainWindow,
                       private Ui::TZarnRelayCard,
                       public CommandView {
    Q_OBJECT

public:
    // The program builds it on the global link and CRC tables with real
    // sleeps; tests hand in their own and a shorter sleep.
    explicit TZarnRelayCard(QWidget* owner = nullptr);
    TZarnRelayCard(TRIComm& comm, CRC16& crcTables, SleepFn sleep = {}, QWidget* owner = nullptr);
    ~TZarnRelayCard() override;

    // The one About window, shown by Help > About...; made on first use
    // when none was handed in.
    void setAboutWindow(TFORM_ABOUT* about);
    TFORM_ABOUT* aboutWindow() const { return about_; }

    // CardControls / CommandView over the real controls.
    int selectedPosition(CardList list) const override;
    void selectPosition(CardList list, int position) override;
    int itemCount(CardList list) const override;
    std::string editText(CardEdit edit) const override;
    void setEditText(CardEdit edit, const std::string& text) override;
    bool ticked(int word, int bit) const override;
    void setTicked(int word, int bit, bool on) override;
    // COM1..COM12 by position, then the item's own port; handed to each command that opens it.
    PortAddress portAddress() const;
    void setStatus(StatusColour colour, const std::string& text) override;
    void clearStatus() override;
    void showBox(MessageBoxKind kind) override;
    void showOpenFailure(const CommandReport& report) override;
    void showNoReply(const CommandReport& report) override;
    void showConversionError(const std::string& message) override;
    void setToggleCaption(const std::string& caption) override;

    // Event handlers.
    void B_POLLClick(QObject* sender);
    void B_UPDATAClick(QObject* sender);
    void Button1Click(QObject* sender);
    void CB_COMPortChange(QObject* sender);
    void DEFAULT1Click(QObject* sender);
    void TIMESETTING1Click(QObject* sender);
    void EXIT1Click(QObject* sender);
    void ZarnRelayCardClick(QObject* sender);
    // key: the typed character; set to 0 to drop it.
    void E_SignaltimesettingKeyPress(QObject* sender, QChar& key);
    void OpenSettings1Click(QObject* sender);
    void SaveSettings1Click(QObject* sender);
    void FindCard1Click(QObject* sender);
    // File > Undo Last Write, File > Write History...: what the card held
    // before a write on this port, written back after a question.
    void UndoLastWrite1Click(QObject* sender);
    void WriteHistory1Click(QObject* sender);
    // View > Activity Log: opens the log window, or brings it to the front.
    void ActivityLog1Click(QObject* sender);
    ActivityLogWindow* activityLogWindow() const;

    // What the commands share: whether the port is held, what the toggle offers.
    const CommandState& commandState() const { return state_; }

    // A command is running on the command thread: the window repaints, its
    // command controls are off and the busy line names the command and port.
    bool commandRunning() const { return commandRunning_; }
    // Whether the caller is the command thread (a test's sleeps ask).
    bool onCommandThread() const { return commandThread_.load() == std::this_thread::get_id(); }

    // The COM port list anew: COM1..COM12, the system's other serial ports,
    // the ports given through "Other...", and "Other..." last. The chosen
    // port stays chosen. Done each time the list opens.
    void refreshPortList();

protected:
    // Exit while a command runs: the command ends first, then the window.
    void closeEvent(QCloseEvent* event) override;

private:
    void bindEvents();
    void showBoxWith(MessageBoxKind kind, const QString& detail);
    bool mayOpenPort(const char* command);
    bool confirmUnreadWrite();
    bool keepBeforeWrite(const char* write);
    void forgetUnsentWrite();
    bool readCardHistory(std::vector<HistoryEntry>& history);
    void writeBack(const HistoryEntry& entry);
    void logNote(const std::string& text);
    void logFileOutcome(const char* name, const SettingsFileOutcome& outcome);
    QComboBox* list(CardList which) const;
    QLineEdit* edit(CardEdit which) const;
    template <typename Handler>
    void guarded(Handler handler);
    // Runs a command of the card on the command thread with the log's lines
    // around it, then `after` on the window's thread, and the marks brought
    // up to date after it. The window stays drawn and busy meanwhile.
    void runLogged(const char* name, const std::function<CommandOutcome()>& command,
                   const std::function<void(CommandOutcome)>& after = {});
    CommandOutcome runOnCommandThread(const std::function<CommandOutcome()>& command);
    void showBusy(const QString& what);
    void takeLinkLines();
    QWidget* controlWidget(const SettingControl& control) const;
    void knownAs(const char* how);

    std::array<QComboBox*, 9> lists_{};
    QCheckBox* boxes_[2][16] = {};
    TRIComm& comm_;
    const CRC16& crc_;
    SleepFn sleep_;
    WindowThreadView threadView_{*this, *this};  // the commands' view from the command thread
    CommandState state_;
    CardCommands commands_;
    ComListControl* comList_ = nullptr;
    bool inUseAgreed_ = false;  // the operator said Yes to opening a port this machine uses
    CardKnowledge knowledge_;
    ChangeMarks marks_;
    QLabel* cardValues_ = nullptr;  // the marks' "Card values" line
    QString openedFile_;  // the settings file the controls were last filled from, until a read
    // The history entry kept before the write that runs next; taken out
    // again when no write frame went out after it (the port did not open).
    std::optional<HistoryEntry> keptWrite_;
    int writesWhenKept_ = 0;
    std::atomic<int> writesSent_{0};  // write frames, counted on the command thread as each begins
    ActivityLog log_;
    ActivityLog linkLog_;  // the link's lines while a command runs, taken into log_ after it
    PortThreads commandRunner_;  // the command thread: one command at a time
    std::atomic<std::thread::id> commandThread_{};
    bool commandRunning_ = false;
    bool exitAsked_ = false;  // Exit came while a command ran
    QLabel* busy_ = nullptr;
    QPointer<QWidget> focusBeforeCommand_;
    QPointer<ActivityLogWindow> logWindow_;
    std::set<std::string> warnedKeys_;  // TLS key files others may read, logged once each
    QPointer<TFORM_ABOUT> about_;
};
