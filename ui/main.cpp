#include "main.h"

#include <exception>
#include <set>

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QComboBox>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QIcon>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenuBar>
#include <QProgressDialog>
#include <QSaveFile>
#include <QScreen>
#include <QStyle>
#include <QTimer>

#include "about.h"
#include "card_search.h"
#include "document_shape.h"
#include "find_card_dialog.h"
#include "message_box.h"
#include "open_failure_text.h"
#include "other_port_dialog.h"
#include "port_list.h"
#include "settings_document.h"
#include "shared_link.h"
#include "window_font.h"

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

const char* const OtherPortItem = "Other...";
const char* const SettingsTitle = "Settings";

// The last part of a device path: "ttyUSB0", "COM300".
QString ShortName(const std::string& device)
{
    const auto cut = device.find_last_of("/\\");
    return QString::fromStdString(cut == std::string::npos ? device : device.substr(cut + 1));
}

// Qt's own file dialog, its file name field focused, so a typed path and
// Enter are enough. Empty when cancelled.
QString AskSettingsFile(QWidget* owner, bool save)
{
    QFileDialog dialog(owner, save ? QStringLiteral("Save Settings As") : QStringLiteral("Open Settings"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog.setNameFilters({QStringLiteral("Card settings (*.json)"), QStringLiteral("All files (*)")});
    dialog.setDefaultSuffix(QStringLiteral("json"));
    if (auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
        QTimer::singleShot(0, name, [name] { name->setFocus(Qt::OtherFocusReason); });
        // The field keeps Enter to itself; Enter there is the dialog's Open or Save.
        QObject::connect(
            name, &QLineEdit::returnPressed, &dialog,
            [&dialog] {
                if (dialog.isVisible())
                    QMetaObject::invokeMethod(&dialog, "accept");
            },
            Qt::QueuedConnection);
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

}  // namespace

TZarnRelayCard::TZarnRelayCard(QWidget* owner) : TZarnRelayCard(*Comm, *CrcTables, {}, owner) {}

TZarnRelayCard::TZarnRelayCard(TRIComm& comm, CRC16& crcTables, SleepFn sleep, QWidget* owner)
    : QMainWindow(owner), crc_(crcTables), sleep_(std::move(sleep)),
      commands_(comm, crcTables, *this, *this, sleep_)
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
    for (QCheckBox* box : {CB_STSUPS0_0, CB_STSUPS1_0, CB_STSUPS1_1, CB_STSUPS1_4, CB_STSUPS1_5, CB_STSUPS1_6,
                           CB_STSUPS1_7, CB_STSUPS1_8, CB_STSUPS1_9, CB_STSUPS1_10, CB_STSUPS1_11,
                           CB_STSUPS1_12, CB_STSUPS1_13, CB_STSUPS1_14})
        box->hide();
    LoadCrcTables(crcTables);
    fixedPortItems_ = CB_COMPort->count();
    refreshPortList();
    bindEvents();
}

TZarnRelayCard::~TZarnRelayCard() = default;

void TZarnRelayCard::bindEvents()
{
    connect(B_POLL, &QPushButton::clicked, this, [this] { B_POLLClick(B_POLL); });
    connect(READ1, &QAction::triggered, this, [this] { B_POLLClick(READ1); });
    connect(B_UPDATA, &QPushButton::clicked, this, [this] { B_UPDATAClick(B_UPDATA); });
    connect(UpdataAll1, &QAction::triggered, this, [this] { B_UPDATAClick(UpdataAll1); });
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(Button1); });
    // "Other..." asks for the port first; the change handler then sees the
    // port that was chosen.
    connect(CB_COMPort, &QComboBox::currentIndexChanged, this, &TZarnRelayCard::portItemChosen);
    connect(CB_COMPort, &QComboBox::currentIndexChanged, this, [this] { CB_COMPortChange(CB_COMPort); });
    CB_COMPort->installEventFilter(this);
    connect(OpenSettings1, &QAction::triggered, this, [this] { OpenSettings1Click(OpenSettings1); });
    connect(SaveSettings1, &QAction::triggered, this, [this] { SaveSettings1Click(SaveSettings1); });
    connect(FindCard1, &QAction::triggered, this, [this] { FindCard1Click(FindCard1); });
    connect(DEFAULT1, &QAction::triggered, this, [this] { DEFAULT1Click(DEFAULT1); });
    connect(TIMESETTING1, &QAction::triggered, this, [this] { TIMESETTING1Click(TIMESETTING1); });
    connect(EXIT1, &QAction::triggered, this, [this] { EXIT1Click(EXIT1); });
    connect(ZarnRelayCard, &QAction::triggered, this, [this] { ZarnRelayCardClick(ZarnRelayCard); });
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
    guarded([this] {
        BusyCursor busy;
        commands_.Poll();
    });
}

void TZarnRelayCard::B_UPDATAClick(QObject*)
{
    guarded([this] {
        BusyCursor busy;
        commands_.UpdateAll();
    });
}

void TZarnRelayCard::Button1Click(QObject*)
{
    guarded([this] {
        BusyCursor busy;
        commands_.TogglePort();
    });
}

void TZarnRelayCard::CB_COMPortChange(QObject*)
{
    guarded([this] { commands_.ComPortChanged(); });
}

void TZarnRelayCard::DEFAULT1Click(QObject*)
{
    guarded([this] {
        BusyCursor busy;
        commands_.ReturnDefault();
    });
}

void TZarnRelayCard::TIMESETTING1Click(QObject*)
{
    guarded([this] {
        BusyCursor busy;
        commands_.TimeSetting();
    });
}

void TZarnRelayCard::EXIT1Click(QObject*) { close(); }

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

PortAddress TZarnRelayCard::portAddress() const
{
    const int index = CB_COMPort->currentIndex();
    if (index < fixedPortItems_)
        return PortAddress::Com(index + 1);
    const auto listed = static_cast<std::size_t>(index - fixedPortItems_);
    return listed < listedPorts_.size() ? listedPorts_[listed] : PortAddress::Com(1);
}

void TZarnRelayCard::setStatus(StatusColour colour, const std::string& text)
{
    QPalette palette = ST_RESULT->palette();
    palette.setColor(QPalette::WindowText, colour == StatusColour::Blue ? QColor(0, 0, 255) : QColor(255, 0, 0));
    ST_RESULT->setPalette(palette);
    ST_RESULT->setText(QString::fromStdString(text));
}

void TZarnRelayCard::clearStatus() { ST_RESULT->clear(); }

void TZarnRelayCard::showBox(MessageBoxKind kind) { showBoxWith(kind, QString()); }

// The open-failed box keeps its text; the cause goes beneath it.
void TZarnRelayCard::showOpenFailure(const CommandReport& report)
{
    QString cause = QString::fromStdString(OpenFailureText(report.device, report.openFailure));
    if (!cause.isEmpty())
        cause[0] = cause[0].toUpper();
    showBoxWith(MessageBoxKind::OpenFailed, cause);
}

void TZarnRelayCard::showBoxWith(MessageBoxKind kind, const QString& detail)
{
    const MessageBoxText& box = BoxText(kind);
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
    ShowErrorBox(this, QString::fromStdString(message));
}

void TZarnRelayCard::setToggleCaption(const std::string& caption)
{
    Button1->setText(QString::fromStdString(caption));
}

// ---- the COM port list ----

int TZarnRelayCard::indexOfPort(const PortAddress& port) const
{
    if (port.kind() == PortAddress::Kind::Com && port.comNumber() <= fixedPortItems_)
        return port.comNumber() - 1;
    for (std::size_t i = 0; i < listedPorts_.size(); ++i)
        if (listedPorts_[i].device() == port.device() && listedPorts_[i].kind() == port.kind())
            return fixedPortItems_ + static_cast<int>(i);
    return -1;
}

void TZarnRelayCard::addPortItem(const QString& text, const PortAddress& port, const QString& tip)
{
    if (indexOfPort(port) >= 0)
        return;
    CB_COMPort->insertItem(CB_COMPort->count() - 1, text);
    CB_COMPort->setItemData(CB_COMPort->count() - 2, tip, Qt::ToolTipRole);
    listedPorts_.push_back(port);
}

void TZarnRelayCard::refreshPortList()
{
    const QSignalBlocker quiet(CB_COMPort);
    const int current = CB_COMPort->currentIndex();
    const PortAddress chosen = current >= 0 ? portAddress() : PortAddress::Com(1);
    while (CB_COMPort->count() > fixedPortItems_)
        CB_COMPort->removeItem(CB_COMPort->count() - 1);
    listedPorts_.clear();
    CB_COMPort->addItem(QString::fromLatin1(OtherPortItem));

    for (const SerialPortInfo& info : ListSerialPorts()) {
        const int number = ComNumberOf(info.com);
        if (number >= 1 && number <= fixedPortItems_)
            continue;  // one of the first items reaches it
        const QString tip = QString::fromStdString(info.byId.empty() ? info.device : info.byId);
        if (number > 0)
            addPortItem(QString::fromStdString(info.com), PortAddress::Com(number), tip);
        else
            addPortItem(ShortName(info.device), PortAddress::Device(info.device), tip);
    }
    for (const PortAddress& other : otherPorts_)
        addPortItem(QString::fromStdString(other.name()), other, QString::fromStdString(other.device()));
    // The chosen port stays, even when the system no longer lists it.
    if (current >= fixedPortItems_ && indexOfPort(chosen) < 0)
        addPortItem(QString::fromStdString(chosen.name()), chosen, QString::fromStdString(chosen.device()));
    CB_COMPort->setCurrentIndex(current < 0 ? -1 : indexOfPort(chosen));
    previousPortItem_ = CB_COMPort->currentIndex();
    fitPortPopup();
}

// The list itself stays as narrow as the form has it; its popup grows to
// show the longest name.
void TZarnRelayCard::fitPortPopup()
{
    const QFontMetrics metrics(CB_COMPort->view()->font());
    int widest = 0;
    for (int i = 0; i < CB_COMPort->count(); ++i)
        widest = std::max(widest, metrics.horizontalAdvance(CB_COMPort->itemText(i)));
    CB_COMPort->view()->setMinimumWidth(widest + 24);
}

void TZarnRelayCard::portItemChosen(int index)
{
    if (index == CB_COMPort->count() - 1 && index >= fixedPortItems_)
        askOtherPort();
    else
        previousPortItem_ = index;
}

void TZarnRelayCard::askOtherPort()
{
    OtherPortDialog dialog(this);
    if (dialog.exec() != QDialog::Accepted) {
        // Back to the port that was chosen; that is a change like any other.
        CB_COMPort->setCurrentIndex(previousPortItem_);
        return;
    }
    const PortAddress port = dialog.address();
    if (indexOfPort(port) < 0) {
        otherPorts_.push_back(port);
        const QSignalBlocker quiet(CB_COMPort);
        addPortItem(QString::fromStdString(port.name()), port, QString::fromStdString(port.device()));
        fitPortPopup();
    }
    CB_COMPort->setCurrentIndex(indexOfPort(port));
}

// ---- settings files ----

void TZarnRelayCard::SaveSettings1Click(QObject*)
{
    const QString path = AskSettingsFile(this, true);
    if (path.isEmpty())
        return;
    // What a later Open takes back: the edits must hold times an update may send.
    CardRecord check;
    const SettingsJson document = SettingsToJson(*this);
    const std::string refusal = SettingsFromJson(document, check);
    if (!refusal.empty()) {
        ShowMessageBox(this, QMessageBox::Warning, QString::fromLatin1(SettingsTitle),
                       QStringLiteral("The settings were not saved:\n%1").arg(QString::fromStdString(refusal)));
        return;
    }
    // A temporary file renamed over the old one: a failed save leaves the old file whole.
    QSaveFile file(path);
    const QByteArray bytes = QByteArray::fromStdString(document.dump(2) + "\n");
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        ShowMessageBox(this, QMessageBox::Warning, QString::fromLatin1(SettingsTitle),
                       QStringLiteral("Cannot save %1:\n%2").arg(QDir::toNativeSeparators(path), file.errorString()));
    }
}

void TZarnRelayCard::OpenSettings1Click(QObject*)
{
    const QString path = AskSettingsFile(this, false);
    if (path.isEmpty())
        return;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        ShowMessageBox(this, QMessageBox::Warning, QString::fromLatin1(SettingsTitle),
                       QStringLiteral("Cannot open %1:\n%2").arg(QDir::toNativeSeparators(path), file.errorString()));
        return;
    }
    // Fills the controls only; nothing goes to the card until Update All.
    // One byte past the limit: a larger file is refused by its size, not read whole.
    const QByteArray text = file.read(static_cast<qint64>(DocumentSizeLimit) + 1);
    const std::string refusal = SettingsFromJsonText(text.toStdString(), *this);
    if (!refusal.empty())
        ShowMessageBox(this, QMessageBox::Warning, QString::fromLatin1(SettingsTitle),
                       QStringLiteral("%1 was not opened:\n%2")
                           .arg(QFileInfo(path).fileName(), QString::fromStdString(refusal)));
}

// ---- Find Card ----

void TZarnRelayCard::FindCard1Click(QObject*)
{
    refreshPortList();
    // Every port of the list, each device once.
    std::vector<PortAddress> ports;
    std::set<std::string> devices;
    for (int i = 0; i < CB_COMPort->count() - 1; ++i) {
        const PortAddress port = i < fixedPortItems_ ? PortAddress::Com(i + 1)
                                                     : listedPorts_[static_cast<std::size_t>(i - fixedPortItems_)];
        const std::string device = port.device();
        if (!device.empty() && devices.insert(SameDeviceKey(device)).second)
            ports.push_back(port);
    }

    // The exchanges run on threads of their own; this loop keeps the window
    // drawn and the progress dialog's Cancel working meanwhile.
    CardSearch search(ports, crc_, sleep_);
    QProgressDialog progress(QStringLiteral("Looking for the card on %1 ports...").arg(ports.size()),
                             QStringLiteral("Cancel"), 0, static_cast<int>(ports.size()), this);
    progress.setWindowTitle(QStringLiteral("Find Card"));
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(0);
    progress.setAutoReset(false);
    progress.setAutoClose(false);
    QEventLoop loop;
    QTimer tick;
    connect(&tick, &QTimer::timeout, &loop, [&] {
        progress.setValue(search.done());
        if (search.finished())
            loop.quit();
    });
    connect(&progress, &QProgressDialog::canceled, &loop, [&] {
        if (search.finished())
            return;  // the dialog closing at the end
        search.cancel();
        progress.setLabelText(QStringLiteral("Cancelling..."));
    });
    tick.start(50);
    progress.show();
    loop.exec();
    // Stopped before anything else runs: a late tick's setValue() would show
    // the window-modal box again over the results and take every key.
    tick.stop();
    progress.close();
    if (search.cancelled())
        return;

    std::vector<const CardFinding*> answered;
    for (const CardFinding& finding : search.findings())
        if (finding.outcome == CommandOutcome::Success)
            answered.push_back(&finding);
    if (answered.empty()) {
        ShowMessageBox(this, QMessageBox::Information, QStringLiteral("Find Card"),
                       QStringLiteral("No card answered on any of the %1 ports.").arg(ports.size()));
        return;
    }
    FindCardDialog dialog(answered, static_cast<int>(ports.size()), this);
    if (dialog.exec() != QDialog::Accepted || dialog.chosen() < 0)
        return;
    const CardFinding& chosen = *answered[static_cast<std::size_t>(dialog.chosen())];
    CB_COMPort->setCurrentIndex(indexOfPort(chosen.port));
    CopySettings(chosen.settings, *this);
}
