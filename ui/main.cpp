#include "main.h"

#include <exception>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QIcon>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenuBar>
#include <QScreen>
#include <QStyle>

#include "about.h"
#include "com_devices.h"
#include "message_box.h"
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

}  // namespace

TZarnRelayCard::TZarnRelayCard(QWidget* owner) : TZarnRelayCard(*Comm, *CrcTables, {}, owner) {}

TZarnRelayCard::TZarnRelayCard(TRIComm& comm, CRC16& crcTables, SleepFn sleep, QWidget* owner)
    : QMainWindow(owner), commands_(comm, crcTables, *this, *this, std::move(sleep))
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
    connect(CB_COMPort, &QComboBox::currentIndexChanged, this, [this] { CB_COMPortChange(CB_COMPort); });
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

int TZarnRelayCard::comPortPosition() const { return CB_COMPort->currentIndex(); }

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
