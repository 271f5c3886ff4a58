#include "main.h"

#include <exception>

#include <QApplication>
#include <QCloseEvent>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QLabel>
#include <QTime>
#include <QLineEdit>
#include <QMenuBar>
#include <QScreen>
#include <QStyle>

#include "about.h"
#include "activity_log_window.h"
#include "card_settings.h"
#include "com_list_control.h"
#include "find_card_dialog.h"
#include "message_box.h"
#include "open_failure_text.h"
#include "port_list.h"
#include "request_kind.h"
#include "settings_files.h"
#include "shared_link.h"
#include "time_edit_key_filter.h"
#include "window_font.h"
#include "write_history_dialog.h"
#include "write_history_file.h"

namespace {

// The wait cursor for as long as a command may be talking to the card; it
// goes on every way out, an exception included.
class BusyCursor {
public:
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

constexpr int ClientWidth = 811;
constexpr int ClientHeight = 418;

}  // namespace

TZarnRelayCard::TZarnRelayCard(QWidget* owner) : TZarnRelayCard(*Comm, *CrcTables, {}, owner) {}

TZarnRelayCard::TZarnRelayCard(TRIComm& comm, CRC16& crcTables, SleepFn sleep, QWidget* owner)
    : QMainWindow(owner), comm_(comm), crc_(crcTables), sleep_(std::move(sleep)),
      commands_(comm, crcTables, state_, threadView_, sleep_),
      marks_(knowledge_, *this, [this](const SettingControl& control) { return controlWidget(control); },
             [this](const QString& line) { cardValues_->setText(line); })
{
    LoadUiResources();
    setupUi(this);

    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 72, 128})
        icon.addFile(QStringLiteral(":/images/icon_%1.png").arg(size), QSize(size, size));
    setWindowIcon(icon);
    setFont(UiFont(11));
    ST_RESULT->setFont(UiFont(19));
    StaticText5->setFont(UiFont(13));
    // The client area keeps its size; the menu bar comes on top of it.
    const QSize size(ClientWidth, ClientHeight + menuBar()->sizeHint().height());
    // Centred on the desktop; the frame's size is not known before it shows.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size, screen->availableGeometry()));
    else
        resize(size);

    lists_ = {CB_RL1_Status,    CB_RL2_Status,    CB_RL3_Status,    CB_RL4_Status, CB_RL1_OpenClose,
              CB_RL2_OpenClose, CB_RL3_OpenClose, CB_RL4_OpenClose, CB_INPUT};
    for (int word = 0; word < 2; ++word)
        for (int bit = 0; bit < 16; ++bit)
            boxes_[word][bit] = findChild<QCheckBox*>(QStringLiteral("CB_STSUPS%1_%2").arg(word).arg(bit));

    state_.PortOpen = false;
    state_.OpenOffered = true;
    // The longest relay source does not fit a 200-pixel list in the
    // regular width.
    for (QComboBox* sources : {CB_RL1_Status, CB_RL2_Status, CB_RL3_Status, CB_RL4_Status})
        sources->setFont(UiFont(11, FontWidth::Narrow));
    for (int word = 0; word < 2; ++word)
        for (int bit = 0; bit < 16; ++bit)
            boxes_[word][bit]->setHidden(!SummaryBoxShown(word, bit));
    LoadCrcTables(crcTables);
    // Below the status line, in the strip the form leaves free: whether the
    // marks mean anything, seen without hovering.
    cardValues_ = new QLabel(centralWidget());
    cardValues_->setObjectName(QStringLiteral("cardValues"));
    cardValues_->setGeometry(8, 400, 456, 17);
    // Beside it, under the summary panel: the command that runs and its port.
    busy_ = new QLabel(centralWidget());
    busy_->setObjectName(QStringLiteral("busy"));
    busy_->setGeometry(472, 400, 331, 17);
    busy_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    comList_ = new ComListControl(CB_COMPort);
    linkLog_.watch(comm);
    comm_.SetBeforeSend([this](const std::uint8_t* bytes, int count) {
        if (KindOfRequest(bytes, count) != RequestKind::Other)
            ++writesSent_;
    });
    bindEvents();
    marks_.show();
}

// The link may outlive the window (the program's global one does): it must
// not call into the log afterwards.
TZarnRelayCard::~TZarnRelayCard()
{
    comm_.SetTrace(nullptr);
    comm_.SetOpenTrace(nullptr);
    comm_.SetCloseTrace(nullptr);
    comm_.SetBeforeSend(nullptr);
}

void TZarnRelayCard::bindEvents()
{
    connect(B_POLL, &QPushButton::clicked, this, [this] { B_POLLClick(B_POLL); });
    connect(READ1, &QAction::triggered, this, [this] { B_POLLClick(READ1); });
    connect(B_UPDATA, &QPushButton::clicked, this, [this] { B_UPDATAClick(B_UPDATA); });
    connect(UpdataAll1, &QAction::triggered, this, [this] { B_UPDATAClick(UpdataAll1); });
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(Button1); });
    connect(comList_, &ComListControl::chosen, this, [this] { CB_COMPortChange(CB_COMPort); });
    connect(OpenSettings1, &QAction::triggered, this, [this] { OpenSettings1Click(OpenSettings1); });
    connect(SaveSettings1, &QAction::triggered, this, [this] { SaveSettings1Click(SaveSettings1); });
    connect(FindCard1, &QAction::triggered, this, [this] { FindCard1Click(FindCard1); });
    connect(DEFAULT1, &QAction::triggered, this, [this] { DEFAULT1Click(DEFAULT1); });
    connect(TIMESETTING1, &QAction::triggered, this, [this] { TIMESETTING1Click(TIMESETTING1); });
    connect(EXIT1, &QAction::triggered, this, [this] { EXIT1Click(EXIT1); });
    connect(ZarnRelayCard, &QAction::triggered, this, [this] { ZarnRelayCardClick(ZarnRelayCard); });
    // Undoing a write: after the settings files, before Exit.
    auto* undo = new QAction(QStringLiteral("&Undo Last Write"), this);
    undo->setObjectName(QStringLiteral("UndoLastWrite1"));
    auto* history = new QAction(QStringLiteral("Write &History..."), this);
    history->setObjectName(QStringLiteral("WriteHistory1"));
    FILE1->insertSeparator(N2);
    FILE1->insertActions(N2, {undo, history});
    connect(undo, &QAction::triggered, this, [this, undo] { UndoLastWrite1Click(undo); });
    connect(history, &QAction::triggered, this, [this, history] { WriteHistory1Click(history); });
    connect(ActivityLog1, &QAction::triggered, this, [this] { ActivityLog1Click(ActivityLog1); });
    // Every edit of a setting shows at once whether the card holds it.
    for (QComboBox* setting : lists_)
        connect(setting, &QComboBox::currentIndexChanged, this, [this] { marks_.show(); });
    for (QLineEdit* time : {E_Signaltimesetting, E_SDDelaytime})
        connect(time, &QLineEdit::textChanged, this, [this] { marks_.show(); });
    for (auto& word : boxes_)
        for (QCheckBox* box : word)
            connect(box, &QCheckBox::toggled, this, [this] { marks_.show(); });
    auto* keys = new TimeEditKeyFilter([this](QObject* edit, QChar& key) { E_SignaltimesettingKeyPress(edit, key); },
                                       this);
    for (QLineEdit* time : {E_Signaltimesetting, E_SDDelaytime})
        keys->watch(time);
}

void TZarnRelayCard::setAboutWindow(TFORM_ABOUT* about) { about_ = about; }

// An exception leaving a handler is shown like the toolkit's message loop
// would, and the program goes on.
template <typename Handler>
void TZarnRelayCard::guarded(Handler handler)
{
    try {
        handler();
    } catch (const std::exception& error) {
        ShowErrorBox(this, QString::fromLocal8Bit(error.what()));
    } catch (...) {
        ShowErrorBox(this, QString());
    }
}

// ---- handlers ----

void TZarnRelayCard::B_POLLClick(QObject*)
{
    if (commandRunning_ || !mayOpenPort("Polling"))
        return;
    runLogged("Polling", [this, port = portAddress()] { return commands_.Poll(port); },
              [this](CommandOutcome outcome) {
                  if (outcome != CommandOutcome::Success)
                      return;
                  knowledge_.learnAll(*this);
                  openedFile_.clear();
                  knownAs("read from");
              });
}

void TZarnRelayCard::B_UPDATAClick(QObject*)
{
    if (commandRunning_ || !mayOpenPort("Update All"))
        return;
    if (!knowledge_.knowsSettings() && !confirmUnreadWrite()) {
        logNote("Update All on " + portAddress().name() + ": nothing sent; the card has not been read");
        return;
    }
    if (!keepBeforeWrite("Update All"))
        return;
    runLogged("Update All", [this, port = portAddress()] { return commands_.UpdateAll(port); },
              [this](CommandOutcome outcome) {
                  if (outcome != CommandOutcome::Success)
                      return;
                  knowledge_.learnAll(*this);
                  knownAs("written to");
              });
}

void TZarnRelayCard::Button1Click(QObject*)
{
    const std::string caption = Button1->text().remove(QLatin1Char('&')).toStdString();
    if (commandRunning_ || (state_.OpenOffered && !mayOpenPort(caption.c_str())))
        return;
    runLogged(caption.c_str(), [this, port = portAddress()] { return commands_.TogglePort(port); });
}

void TZarnRelayCard::CB_COMPortChange(QObject*)
{
    // The marks and the status line refer to no card until the next read.
    knowledge_.forget();
    inUseAgreed_ = false;
    marks_.forget();
    clearStatus();
    runLogged("Port change", [this] {
        commands_.ComPortChanged();
        return CommandOutcome::Success;
    });
}

void TZarnRelayCard::DEFAULT1Click(QObject*)
{
    if (commandRunning_)
        return;
    if (!keepBeforeWrite("Return Default"))
        return;
    runLogged("Return Default", [this] { return commands_.ReturnDefault(); },
              [this](CommandOutcome outcome) {
                  // The card's defaults are the window's first values. The controls
                  // show them, or the next Update All would write the old ones back.
                  if (outcome != CommandOutcome::Success)
                      return;
                  CopySettings(CardRecord(), *this);
                  knowledge_.learnAll(CardRecord());
                  knownAs("reset to its defaults on");
              });
}

void TZarnRelayCard::TIMESETTING1Click(QObject*)
{
    if (commandRunning_)
        return;
    if (!keepBeforeWrite("Time Setting"))
        return;
    runLogged("Time Setting", [this] { return commands_.TimeSetting(); },
              [this](CommandOutcome outcome) {
                  if (outcome == CommandOutcome::Success)
                      knowledge_.learnTimes(*this);
              });
}

void TZarnRelayCard::EXIT1Click(QObject*) { close(); }

// The running exchange is let end, so a write goes out whole with its waits;
// the boxes it would show are not shown, and the window closes after it.
void TZarnRelayCard::closeEvent(QCloseEvent* event)
{
    if (!commandRunning_) {
        QMainWindow::closeEvent(event);
        return;
    }
    event->ignore();
    exitAsked_ = true;
    busy_->setText(QStringLiteral("Exit once done: %1").arg(busy_->text()));
}

void TZarnRelayCard::ActivityLog1Click(QObject*)
{
    if (!logWindow_)
        logWindow_ = new ActivityLogWindow(log_, this);
    logWindow_->show();
    logWindow_->raise();
    logWindow_->activateWindow();
}

ActivityLogWindow* TZarnRelayCard::activityLogWindow() const { return logWindow_; }

namespace {

const char* OutcomeWord(CommandOutcome outcome)
{
    switch (outcome) {
    case CommandOutcome::Success: return "done";
    case CommandOutcome::OpenFailed: return "the port did not open";
    case CommandOutcome::NoReply: return "no reply";
    case CommandOutcome::Failed: return "failed";
    case CommandOutcome::BadInput: return "refused input";
    case CommandOutcome::PortClosed: return "the port is not held";
    }
    return "";
}

}  // namespace

// The exchanges' lines are only stored while the command runs; the log
// window shows them once it has ended. A press that comes while a command
// runs is dropped: its controls are off, and this refuses it besides.
void TZarnRelayCard::runLogged(const char* name, const std::function<CommandOutcome()>& command,
                               const std::function<void(CommandOutcome)>& after)
{
    if (commandRunning_)
        return;
    const PortAddress port = portAddress();
    const std::string device = port.device();
    log_.note(std::string(name) + " on " + port.name() +
              (port.isAlias() ? " (" + device + ")" : ""));
    // As the CLI does: once for each key file, before the key is used.
    const std::string key = port.network().tls ? port.network().tlsFiles.key : "";
    if (const std::string warning = KeyFileWarning(key); !warning.empty() && warnedKeys_.insert(key).second)
        log_.note(warning);
    marks_.pause(true);
    std::optional<CommandOutcome> outcome;
    showBusy(QStringLiteral("%1 on %2...").arg(QString::fromUtf8(name), QString::fromStdString(port.name())));
    guarded([&] {
        BusyCursor busy;
        outcome = runOnCommandThread(command);
    });
    showBusy(QString());
    takeLinkLines();
    forgetUnsentWrite();
    if (outcome && after)
        guarded([&] { after(*outcome); });
    marks_.pause(false);
    std::string ending = std::string(name) + ": ";
    if (!outcome) {
        ending += "stopped by an error";
    } else {
        const std::string& shown = commands_.Report().shown;
        ending += shown.empty() ? OutcomeWord(*outcome) : shown;
        if (*outcome != CommandOutcome::Success || !shown.empty())
            for (const std::string& note : ReportNotes(commands_.Report()))
                ending += "; " + note;
    }
    log_.note(ending);
    marks_.show();
    if (logWindow_)
        logWindow_->showNewLines();
    if (exitAsked_)
        close();
}

// The window's thread keeps its message loop while the command runs, so it
// repaints, serves the command's calls into the view and takes Exit; the
// command thread says when it is done.
CommandOutcome TZarnRelayCard::runOnCommandThread(const std::function<CommandOutcome()>& command)
{
    bool ended = false;
    CommandOutcome outcome = CommandOutcome::Success;
    commandRunner_.start(1, [&](std::size_t) {
        struct Done {
            TZarnRelayCard* window;
            bool& ended;
            ~Done()
            {
                window->commandThread_ = std::thread::id();
                QMetaObject::invokeMethod(window, [&ended = ended] { ended = true; }, Qt::QueuedConnection);
            }
        } done{this, ended};
        commandThread_ = std::this_thread::get_id();
        outcome = command();
    });
    while (!ended)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (const std::exception_ptr thrown = commandRunner_.wait(0))
        std::rethrow_exception(thrown);
    return outcome;
}

// Busy: the command controls off (the settings too: a value changed now
// would be neither written nor read back) and the command named; the focus
// waits on the busy line, so keys meant for a control do nothing.
void TZarnRelayCard::showBusy(const QString& what)
{
    const bool busy = !what.isEmpty();
    if (busy == commandRunning_)
        return;
    commandRunning_ = busy;
    if (busy)
        focusBeforeCommand_ = QApplication::focusWidget();
    for (QWidget* control : std::initializer_list<QWidget*>{Panel1, Panel2, Panel3, E_Signaltimesetting, E_SDDelaytime})
        control->setEnabled(!busy);
    for (QComboBox* setting : lists_)
        setting->setEnabled(!busy);
    for (QAction* command : {READ1, UpdataAll1, DEFAULT1, TIMESETTING1, FindCard1, OpenSettings1})
        command->setEnabled(!busy);
    busy_->setText(what);
    if (busy) {
        busy_->setFocus();
        busy_->repaint();
    } else if (focusBeforeCommand_ && focusBeforeCommand_->isEnabled()) {
        focusBeforeCommand_->setFocus();  // now, or when the window is active again
    }
}

void TZarnRelayCard::takeLinkLines()
{
    log_.takeFrom(linkLog_);
}

void TZarnRelayCard::ZarnRelayCardClick(QObject*)
{
    if (!about_)
        about_ = new TFORM_ABOUT(this);
    about_->showOverOwner();
}

void TZarnRelayCard::E_SignaltimesettingKeyPress(QObject*, QChar& key)
{
    if (KeyAllowed(key.unicode()))
        return;
    showBox(MessageBoxKind::KeyRefused);
    key = QChar(0);
}

// ---- the controls, for the command flow ----

QComboBox* TZarnRelayCard::list(CardList which) const { return lists_[static_cast<std::size_t>(which)]; }

QLineEdit* TZarnRelayCard::edit(CardEdit which) const
{
    return which == CardEdit::Signaltimesetting ? E_Signaltimesetting : E_SDDelaytime;
}

int TZarnRelayCard::selectedPosition(CardList which) const { return list(which)->currentIndex(); }

void TZarnRelayCard::selectPosition(CardList which, int position)
{
    // Outside the list this leaves nothing selected.
    list(which)->setCurrentIndex(position);
}

int TZarnRelayCard::itemCount(CardList which) const { return list(which)->count(); }

std::string TZarnRelayCard::editText(CardEdit which) const { return edit(which)->text().toStdString(); }

void TZarnRelayCard::setEditText(CardEdit which, const std::string& text)
{
    edit(which)->setText(QString::fromStdString(text));
}

bool TZarnRelayCard::ticked(int word, int bit) const { return boxes_[word][bit]->isChecked(); }

void TZarnRelayCard::setTicked(int word, int bit, bool on) { boxes_[word][bit]->setChecked(on); }

PortAddress TZarnRelayCard::portAddress() const { return comList_->portAddress(); }

void TZarnRelayCard::setStatus(StatusColour colour, const std::string& text)
{
    QPalette palette = ST_RESULT->palette();
    palette.setColor(QPalette::WindowText, colour == StatusColour::Blue ? QColor(0, 0, 255) : QColor(255, 0, 0));
    ST_RESULT->setPalette(palette);
    ST_RESULT->setText(QString::fromStdString(text));
}

void TZarnRelayCard::clearStatus() { ST_RESULT->clear(); }

void TZarnRelayCard::showBox(MessageBoxKind kind) { showBoxWith(kind, QString()); }

namespace {

// A cause as a box's second line: a sentence, unless it begins with the
// device's own name ("rfc2217://..." stays as written).
QString CauseLine(const std::string& cause, const std::string& device)
{
    QString line = QString::fromStdString(cause);
    if (!line.isEmpty() && (device.empty() || cause.compare(0, device.size(), device) != 0))
        line[0] = line[0].toUpper();
    return line;
}

}  // namespace

// The open-failed box keeps its text; the cause goes beneath it.
void TZarnRelayCard::showOpenFailure(const CommandReport& report)
{
    showBoxWith(MessageBoxKind::OpenFailed,
                CauseLine(OpenFailureText(report.device, report.openFailure), report.device));
}

// The no-reply box keeps its text; beneath it what the link knows of why.
void TZarnRelayCard::showNoReply(const CommandReport& report)
{
    const std::string cause = report.deviceGone ? "device disconnected: " + report.device : std::string();
    showBoxWith(MessageBoxKind::NoReply, CauseLine(cause, report.device));
}

void TZarnRelayCard::showBoxWith(MessageBoxKind kind, const QString& detail)
{
    const MessageBoxText& box = BoxText(kind);
    if (exitAsked_)
        return;  // the window is closing once the command ends
    // A command that ends in a box leaves no earlier result beside it.
    if (box.ownedByWindow)
        ST_RESULT->clear();
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    if (box.icon == BoxIcon::Warning)
        icon = QMessageBox::Warning;
    else if (box.icon == BoxIcon::Error)
        icon = QMessageBox::Critical;
    ShowMessageBox(box.ownedByWindow ? this : nullptr, icon, QString::fromUtf8(box.title),
                   QString::fromUtf8(box.text), detail);
}

void TZarnRelayCard::showConversionError(const std::string& message)
{
    if (exitAsked_)
        return;
    ST_RESULT->clear();
    ShowErrorBox(this, QString::fromStdString(message));
}

void TZarnRelayCard::setToggleCaption(const std::string& caption)
{
    Button1->setText(QString::fromStdString(caption));
}

// ---- the COM port list ----

void TZarnRelayCard::refreshPortList() { comList_->refresh(); }

// ---- a port this machine uses itself ----

// Its console or a session's terminal: frames sent there land on someone's
// screen, and its line settings change while it is open. It is never opened
// as the list's first item, only once the operator picked it and says Yes,
// which holds until another port is chosen.
bool TZarnRelayCard::mayOpenPort(const char* command)
{
    const PortAddress port = portAddress();
    const PortAddress resolved = port.resolved();
    if (inUseAgreed_ || resolved.scheme() != PortScheme::Serial)
        return true;
    const std::string why = TerminalInUse(resolved.device());
    if (why.empty())
        return true;
    const std::string named =
        port.name() == resolved.device() ? port.name() : port.name() + " (" + resolved.device() + ")";
    const QString title = QString::fromLatin1(command);
    const QString text = QStringLiteral("%1 is used by this computer itself: %2.\nFrames sent there would reach it, "
                                        "and its line settings would change while it is open.")
                             .arg(QString::fromStdString(named), QString::fromStdString(why));
    const std::string said = std::string(command) + " on " + named + ": " + why;
    if (!comList_->chosenByOperator()) {
        ShowMessageBox(this, QMessageBox::Warning, title, text,
                       QStringLiteral("Nothing was sent. Choose the card's port in the COM Port list: a port "
                                      "this computer uses is opened only when chosen there."));
        logNote(said + "; nothing sent: opened only when chosen in the COM Port list");
        return false;
    }
    inUseAgreed_ = AskYesNo(this, title, text,
                            QStringLiteral("Open %1 all the same?").arg(QString::fromStdString(port.name())));
    logNote(said + (inUseAgreed_ ? "; opened all the same" : "; nothing sent"));
    return inUseAgreed_;
}

// ---- settings files ----

void TZarnRelayCard::logFileOutcome(const char* name, const SettingsFileOutcome& outcome)
{
    if (outcome.kind == SettingsFileOutcome::Kind::Cancelled)
        return;
    const std::string path = QDir::toNativeSeparators(outcome.path).toStdString();
    if (outcome.kind == SettingsFileOutcome::Kind::Done)
        logNote(std::string(name) + ": " + path);
    else
        logNote(std::string(name) + ": " + path + " not " + (name[0] == 'O' ? "opened: " : "saved: ") +
                outcome.why.toStdString());
}

void TZarnRelayCard::SaveSettings1Click(QObject*)
{
    logFileOutcome("Save Settings As", SaveSettingsFile(this, *this));
}

// The marks then show what Update All would change; the status line's
// result was about other values.
void TZarnRelayCard::OpenSettings1Click(QObject*)
{
    if (commandRunning_)
        return;
    const SettingsFileOutcome opened = OpenSettingsFile(this, *this);
    if (opened.kind == SettingsFileOutcome::Kind::Done) {
        clearStatus();
        openedFile_ = QFileInfo(opened.path).fileName();
    }
    logFileOutcome("Open Settings", opened);
}

// ---- the question before writing over a card never read ----

bool TZarnRelayCard::confirmUnreadWrite()
{
    QStringList hidden;
    for (int word = 0; word < 2; ++word)
        for (int bit = 0; bit < 16; ++bit)
            if (!SummaryBoxShown(word, bit) && boxes_[word][bit]->isChecked())
                hidden << QString::fromLatin1(SummaryCaptions[word][bit]);
    // Values from a file are the operator's own choice; only what the window
    // does not show needs saying.
    if (!openedFile_.isEmpty() && hidden.isEmpty())
        return true;
    const QString port = QString::fromStdString(portAddress().name());
    QString text = QStringLiteral("The card on %1 has not been read.\n").arg(port);
    if (openedFile_.isEmpty())
        text += QStringLiteral("Update All would write the values shown over all of its settings, "
                               "the 14 summary conditions the window does not show included.");
    else
        text += QStringLiteral("Update All would write the settings from %1, and these summary conditions "
                               "the window does not show: %2.")
                    .arg(openedFile_, hidden.join(QStringLiteral(", ")));
    return AskYesNo(this, QStringLiteral("Update All"), text, QStringLiteral("Write to the card on %1?").arg(port));
}

// ---- the history of writes ----

// Before a write, what the window knows the card holds goes into the
// history; when it cannot, the write is undoable no more and the operator
// says whether it goes out all the same.
bool TZarnRelayCard::keepBeforeWrite(const char* write)
{
    HistoryEntry entry = WriteEntry(knowledge_.beforeWrite(), portAddress(), "relaycard", write);
    const std::string why = RecordWrite(entry);
    if (why.empty()) {
        keptWrite_ = std::move(entry);
        writesWhenKept_ = writesSent_;
        return true;
    }
    const QString port = QString::fromStdString(portAddress().name());
    const bool yes = AskYesNo(this, QString::fromLatin1(write),
                              QStringLiteral("This write could not be kept in the history of writes, so it could "
                                             "not be undone:\n%1")
                                  .arg(QString::fromStdString(why)),
                              QStringLiteral("Write to the card on %1 all the same?").arg(port));
    logNote(std::string(write) + " on " + portAddress().name() + ": not kept in the history of writes: " + why +
            (yes ? "; writing all the same" : "; nothing sent"));
    return yes;
}

// After the write that keepBeforeWrite kept an entry for: when none of its
// frames went out, the entry would offer to undo what never happened.
void TZarnRelayCard::forgetUnsentWrite()
{
    if (!keptWrite_)
        return;
    const HistoryEntry kept = std::move(*keptWrite_);
    keptWrite_.reset();
    if (writesSent_ != writesWhenKept_)
        return;
    const std::string why = ForgetWrite(kept);
    logNote(kept.write + " on " + kept.port + ": nothing was sent; " +
            (why.empty() ? "its entry is out of the history of writes again"
                         : "its entry stays in the history of writes: " + why));
}

// This port's writes, newest first; false after a box saying why not.
bool TZarnRelayCard::readCardHistory(std::vector<HistoryEntry>& history)
{
    std::vector<HistoryEntry> entries;
    if (const std::string why = ReadHistory(entries); !why.empty()) {
        ShowMessageBox(this, QMessageBox::Warning, QStringLiteral("Write History"),
                       QStringLiteral("The history of writes could not be read."), QString::fromStdString(why));
        return false;
    }
    history = CardHistory(entries, HistoryCard(portAddress()));
    return true;
}

void TZarnRelayCard::UndoLastWrite1Click(QObject*)
{
    std::vector<HistoryEntry> history;
    if (!readCardHistory(history))
        return;
    if (history.empty()) {
        ShowMessageBox(this, QMessageBox::Information, QStringLiteral("Undo Last Write"),
                       QStringLiteral("No write to the card on %1 is in the history of writes.")
                           .arg(QString::fromStdString(portAddress().name())));
        return;
    }
    writeBack(history.front());
}

void TZarnRelayCard::WriteHistory1Click(QObject*)
{
    std::vector<HistoryEntry> history;
    if (!readCardHistory(history))
        return;
    WriteHistoryDialog dialog(history, QString::fromStdString(portAddress().name()), this);
    if (dialog.exec() == QDialog::Accepted && dialog.chosen() >= 0)
        writeBack(history[static_cast<std::size_t>(dialog.chosen())]);
}

// The controls take the entry's values and go to the card as Update All (or,
// for the times alone, Time Setting) sends them.
void TZarnRelayCard::writeBack(const HistoryEntry& entry)
{
    const std::string port = portAddress().name();
    CardRecord before;
    if (const std::string why = RestoreInto(entry, before); !why.empty()) {
        ShowMessageBox(this, QMessageBox::Warning, QStringLiteral("Undo Last Write"),
                       QStringLiteral("Nothing can be written back to the card on %1:")
                           .arg(QString::fromStdString(port)),
                       QString::fromStdString(why));
        logNote("Undo on " + port + ": nothing sent; " + why);
        return;
    }
    if (!ConfirmWriteBack(this, entry, QString::fromStdString(port))) {
        logNote("Undo on " + port + ": nothing sent");
        return;
    }
    if (entry.known != KnownBefore::Times && !mayOpenPort("Undo"))
        return;
    if (!keepBeforeWrite("Undo"))
        return;
    RestoreInto(entry, *this);
    if (entry.known == KnownBefore::Times) {
        runLogged("Undo (Time Setting)", [this] {
            const CommandOutcome outcome = commands_.TimeSetting();
            if (outcome == CommandOutcome::Success)
                knowledge_.learnTimes(*this);
            return outcome;
        });
        return;
    }
    openedFile_.clear();
    runLogged("Undo (Update All)", [this, port = portAddress()] {
        const CommandOutcome outcome = commands_.UpdateAll(port);
        if (outcome == CommandOutcome::Success) {
            knowledge_.learnAll(*this);
            knownAs("written to");
        }
        return outcome;
    });
}

void TZarnRelayCard::logNote(const std::string& text)
{
    log_.note(text);
    if (logWindow_)
        logWindow_->showNewLines();
}

// ---- Find Card ----

// A port the toggle holds is probed through the held link and stays held;
// a port this machine uses itself is left out unless it is that one.
// Each port's frames and what came of it go to the Activity Log.
void TZarnRelayCard::FindCard1Click(QObject*)
{
    if (commandRunning_)
        return;
    refreshPortList();
    HeldLink held;
    if (state_.PortOpen)
        held = {portAddress(), &comm_, &state_};
    std::vector<PortAddress> ports;
    QStringList skipped;
    for (const PortAddress& port : comList_->distinctPorts()) {
        const std::string why = comList_->inUse(port);
        if (why.empty() || (state_.PortOpen && port.device() == held.port.device()))
            ports.push_back(port);
        else
            skipped << QString::fromStdString(port.name() + ": skipped: " + why + ": frames sent there would reach it");
    }
    std::vector<ActivityLog> portLogs(ports.size());
    logNote("Find Card on " + std::to_string(ports.size()) + " ports" +
            (state_.PortOpen ? ", " + held.port.name() + " through the port held open" : std::string()));
    for (const QString& line : skipped)
        logNote("Find Card, " + line.toStdString());
    const FindCardDialog::Outcome found = FindCardDialog::search(
        ports, crc_, sleep_, this, [&portLogs](std::size_t index, TRIComm& comm) { portLogs[index].watch(comm); },
        held, skipped);
    linkLog_.watch(comm_);  // the held link back to the window's log
    if (!state_.PortOpen && !state_.OpenOffered) {
        // The held port was lost on the way back to its rate.
        state_.OpenOffered = true;
        setToggleCaption(OpenCaption);
    }
    for (std::size_t i = 0; i < ports.size(); ++i) {
        for (const std::string& line : portLogs[i].lines())
            log_.add(line);
        if (i < found.findings.size()) {
            const CardFinding& finding = found.findings[i];
            const std::string said =
                finding.outcome == CommandOutcome::Success ? FindingLine(finding) : FindingCause(finding);
            log_.note("Find Card, " + finding.port.name() + ": " + said);
        }
    }
    if (found.findings.empty())
        log_.note("Find Card: cancelled");
    if (!found.taken) {
        logNote("Find Card: no card taken");
        return;
    }
    comList_->choose(found.taken->port);
    clearStatus();
    CopySettings(found.taken->settings, *this);
    knowledge_.learnAll(found.taken->settings);
    openedFile_.clear();
    knownAs("read by Find Card from");
    marks_.show();
    logNote("Find Card: the card on " + found.taken->port.name() + " taken");
}

// ---- the marks: controls that differ from what the card holds ----

QWidget* TZarnRelayCard::controlWidget(const SettingControl& control) const
{
    switch (control.kind) {
    case SettingControl::Kind::List: return list(control.list);
    case SettingControl::Kind::Edit: return edit(control.edit);
    case SettingControl::Kind::Box: return boxes_[control.word][control.bit];
    }
    return nullptr;
}

void TZarnRelayCard::knownAs(const char* how)
{
    marks_.knownSince(QStringLiteral("%1 %2 at %3")
                          .arg(QString::fromLatin1(how), QString::fromStdString(portAddress().name()),
                               QTime::currentTime().toString(QStringLiteral("HH:mm:ss"))));
}
