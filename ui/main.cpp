#include "main.h"

#include <exception>

#include <QAbstractItemView>
#include <QApplication>
#include <QCloseEvent>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QTime>
#include <QLineEdit>
#include <QMenuBar>
#include <QScreen>
#include <QStyle>

#include "about.h"
#include "activity_log_window.h"
#include "card_settings.h"
#include "find_card_dialog.h"
#include "message_box.h"
#include "open_failure_text.h"
#include "other_port_dialog.h"
#include "port_list.h"
#include "settings_files.h"
#include "shared_link.h"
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
      commands_(comm, crcTables, *this, threadView_, sleep_), choices_(0)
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

    PortOpen = false;
    OpenOffered = true;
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
    choices_ = PortChoices(CB_COMPort->count());
    refreshPortList();
    linkLog_.watch(comm);
    bindEvents();
    showMarks();
}

// The link may outlive the window (the program's global one does): it must
// not call into the log afterwards.
TZarnRelayCard::~TZarnRelayCard()
{
    comm_.SetTrace(nullptr);
    comm_.SetOpenTrace(nullptr);
    comm_.SetCloseTrace(nullptr);
}

void TZarnRelayCard::bindEvents()
{
    connect(B_POLL, &QPushButton::clicked, this, [this] { B_POLLClick(B_POLL); });
    connect(READ1, &QAction::triggered, this, [this] { B_POLLClick(READ1); });
    connect(B_UPDATA, &QPushButton::clicked, this, [this] { B_UPDATAClick(B_UPDATA); });
    connect(UpdataAll1, &QAction::triggered, this, [this] { B_UPDATAClick(UpdataAll1); });
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(Button1); });
    // "Other..." asks for the port first; the change handler then sees the
    // port that was chosen, once, and nothing when the question is cancelled.
    connect(CB_COMPort, &QComboBox::currentIndexChanged, this, &TZarnRelayCard::portItemChosen);
    CB_COMPort->installEventFilter(this);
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
        connect(setting, &QComboBox::currentIndexChanged, this, [this] { showMarks(); });
    for (QLineEdit* time : {E_Signaltimesetting, E_SDDelaytime})
        connect(time, &QLineEdit::textChanged, this, [this] { showMarks(); });
    for (auto& word : boxes_)
        for (QCheckBox* box : word)
            connect(box, &QCheckBox::toggled, this, [this] { showMarks(); });
    for (QLineEdit* time : {E_Signaltimesetting, E_SDDelaytime}) {
        // Composed text would slip past the key filter.
        time->setAttribute(Qt::WA_InputMethodEnabled, false);
        time->installEventFilter(this);
    }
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
    if (commandRunning_)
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
    runLogged(caption.c_str(), [this, port = portAddress()] { return commands_.TogglePort(port); });
}

void TZarnRelayCard::CB_COMPortChange(QObject*)
{
    // The marks and the status line refer to no card until the next read.
    knowledge_.forget();
    knownSince_.clear();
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
    marking_ = false;
    std::optional<CommandOutcome> outcome;
    showBusy(QStringLiteral("%1 on %2...").arg(QString::fromUtf8(name), QString::fromStdString(port.name())));
    guarded([&] {
        BusyCursor busy;
        outcome = runOnCommandThread(command);
    });
    showBusy(QString());
    takeLinkLines();
    if (outcome && after)
        guarded([&] { after(*outcome); });
    marking_ = true;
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
    showMarks();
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

bool TZarnRelayCard::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == CB_COMPort) {
        // Adapters come and go: the list is read again as it opens.
        if (event->type() == QEvent::MouseButtonPress) {
            refreshPortList();
        } else if (event->type() == QEvent::KeyPress) {
            const auto* press = static_cast<QKeyEvent*>(event);
            const bool alt = press->modifiers() & Qt::AltModifier;
            if (press->key() == Qt::Key_F4 || press->key() == Qt::Key_Space ||
                (alt && (press->key() == Qt::Key_Down || press->key() == Qt::Key_Up)))
                refreshPortList();
        }
        return QMainWindow::eventFilter(watched, event);
    }
    if (event->type() != QEvent::KeyPress || (watched != E_Signaltimesetting && watched != E_SDDelaytime))
        return QMainWindow::eventFilter(watched, event);
    const auto* press = static_cast<QKeyEvent*>(event);
    switch (press->key()) {
    case Qt::Key_Tab:      // focus movement
    case Qt::Key_Backtab:
    case Qt::Key_Backspace:
    case Qt::Key_Delete:   // an editing key, not a typed character
        return false;
    default:
        break;
    }
    // Only typed characters; arrows, Home and the like carry no text.
    for (QChar typed : press->text()) {
        E_SignaltimesettingKeyPress(watched, typed);
        if (typed.isNull())
            return true;  // dropped
    }
    return false;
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

PortAddress TZarnRelayCard::portAddress() const { return choices_.addressAt(CB_COMPort->currentIndex()); }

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

void TZarnRelayCard::refreshPortList()
{
    const QSignalBlocker quiet(CB_COMPort);
    const int current = CB_COMPort->currentIndex();
    const PortAddress chosen = portAddress();
    choices_.refresh(ListSerialPorts(), chosen);
    showPortChoices();
    CB_COMPort->setCurrentIndex(current < 0 ? -1 : choices_.indexOf(chosen));
    previousPortItem_ = CB_COMPort->currentIndex();
    showChosenPortTip();
}

// The list's items as the model has them; the form's own COM items stay.
void TZarnRelayCard::showPortChoices()
{
    const auto& items = choices_.items();
    while (CB_COMPort->count() > choices_.fixedItems())
        CB_COMPort->removeItem(CB_COMPort->count() - 1);
    for (std::size_t i = 0; i < items.size(); ++i) {
        const int index = static_cast<int>(i);
        if (index >= choices_.fixedItems())
            CB_COMPort->addItem(QString::fromStdString(items[i].text));
        CB_COMPort->setItemData(index, QString::fromStdString(items[i].tip), Qt::ToolTipRole);
    }
    // The list itself stays as narrow as the form has it; its popup grows to
    // show the longest name.
    const QFontMetrics metrics(CB_COMPort->view()->font());
    int widest = 0;
    for (int i = 0; i < CB_COMPort->count(); ++i)
        widest = std::max(widest, metrics.horizontalAdvance(CB_COMPort->itemText(i)));
    CB_COMPort->view()->setMinimumWidth(widest + 24);
}

// The closed list is too narrow for a long path: it shows the whole one,
// and the device behind a COM name, on hover.
void TZarnRelayCard::showChosenPortTip()
{
    const int index = CB_COMPort->currentIndex();
    const auto& items = choices_.items();
    CB_COMPort->setToolTip(index >= 0 && index < static_cast<int>(items.size())
                               ? QString::fromStdString(items[static_cast<std::size_t>(index)].tip)
                               : QString());
}

void TZarnRelayCard::portItemChosen(int index)
{
    if (choices_.isOther(index) && !askOtherPort()) {
        showChosenPortTip();
        return;
    }
    previousPortItem_ = CB_COMPort->currentIndex();
    showChosenPortTip();
    CB_COMPortChange(CB_COMPort);
}

// False when cancelled: the list is back on the port that was chosen, and
// nothing changed.
bool TZarnRelayCard::askOtherPort()
{
    OtherPortDialog dialog(this);
    const QSignalBlocker quiet(CB_COMPort);
    if (dialog.exec() != QDialog::Accepted) {
        CB_COMPort->setCurrentIndex(previousPortItem_);
        return false;
    }
    const int index = choices_.addOther(dialog.address());
    showPortChoices();
    CB_COMPort->setCurrentIndex(index);
    return true;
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
    const std::string why = RecordWrite(WriteEntry(knowledge_.beforeWrite(), portAddress(), "relaycard", write));
    if (why.empty())
        return true;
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

// A port the toggle holds is probed through the held link and stays held.
// Each port's frames and what came of it go to the Activity Log.
void TZarnRelayCard::FindCard1Click(QObject*)
{
    if (commandRunning_)
        return;
    refreshPortList();
    const std::vector<PortAddress> ports = choices_.distinctPorts();
    std::vector<ActivityLog> portLogs(ports.size());
    HeldLink held;
    if (PortOpen)
        held = {portAddress(), &comm_, this};
    logNote("Find Card on " + std::to_string(ports.size()) + " ports" +
            (PortOpen ? ", " + held.port.name() + " through the port held open" : std::string()));
    const FindCardDialog::Outcome found = FindCardDialog::search(
        ports, crc_, sleep_, this, [&portLogs](std::size_t index, TRIComm& comm) { portLogs[index].watch(comm); },
        held);
    linkLog_.watch(comm_);  // the held link back to the window's log
    if (!PortOpen && !OpenOffered) {
        // The held port was lost on the way back to its rate.
        OpenOffered = true;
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
    CB_COMPort->setCurrentIndex(choices_.indexOf(found.taken->port));
    clearStatus();
    CopySettings(found.taken->settings, *this);
    knowledge_.learnAll(found.taken->settings);
    openedFile_.clear();
    knownAs("read by Find Card from");
    showMarks();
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
    knownSince_ = QStringLiteral("%1 %2 at %3")
                      .arg(QString::fromLatin1(how), QString::fromStdString(portAddress().name()),
                           QTime::currentTime().toString(QStringLiteral("HH:mm:ss")));
}

// A pale orange behind the control: seen at a glance, moves nothing.
void TZarnRelayCard::showMarks()
{
    if (!marking_)
        return;
    static const QColor mark(255, 200, 120);
    int differ = 0, hiddenDiffer = 0;
    for (const SettingControl& control : AllSettingControls()) {
        QWidget* widget = controlWidget(control);
        const std::string held = knowledge_.heldWhereDiffers(*this, control);
        if (!held.empty()) {
            ++differ;
            hiddenDiffer += widget->isHidden();
        }
        const bool marked = widget->property("cardDiffers").toBool();
        if (held.empty() && !marked)
            continue;
        if (held.empty()) {
            widget->setPalette(QPalette());
            widget->setAutoFillBackground(false);
            widget->setToolTip(QString());
        } else {
            QPalette palette = widget->palette();
            for (QPalette::ColorRole role : {QPalette::Base, QPalette::Button, QPalette::Window})
                palette.setColor(role, mark);
            widget->setPalette(palette);
            widget->setAutoFillBackground(control.kind == SettingControl::Kind::Box);
            widget->setToolTip(QStringLiteral("The card holds: %1").arg(QString::fromStdString(held)));
        }
        widget->setProperty("cardDiffers", !held.empty());
    }
    showCardValues(differ, hiddenDiffer);
}

// "Card values: read from COM1 at 14:02:33, 3 differ (1 of them hidden)",
// or "not read": no mark means "as the card holds" only in the first case.
void TZarnRelayCard::showCardValues(int differ, int hiddenDiffer)
{
    QString text = QStringLiteral("Card values: ");
    if (knownSince_.isEmpty() || !knowledge_.knowsSettings()) {
        text += QStringLiteral("not read (nothing is marked until a read)");
    } else {
        text += knownSince_ + QStringLiteral(", ");
        if (differ == 0)
            text += QStringLiteral("none differ");
        else
            text += QStringLiteral("%1 differ%2").arg(differ).arg(differ == 1 ? QStringLiteral("s") : QString());
        if (hiddenDiffer > 0)
            text += QStringLiteral(" (%1 of them hidden, written by Update All)").arg(hiddenDiffer);
    }
    cardValues_->setText(text);
}
