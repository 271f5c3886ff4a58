// The main and About windows as built: components, captions, fonts, what is
// shown, the tab chain and the menu.
#include <QAction>
#include <QFontMetrics>
#include <QFrame>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>

#include "about.h"
#include "card_record.h"
#include "card_settings.h"
#include "window_fixture.h"

namespace {

// One row of the layout table: a widget's expected state straight after construction, before the
// window is shown.
struct Placed {
    // The Qt object name, which is also the key the test finds the widget by; renaming a widget
    // therefore fails its row.
    const char* name;
    // Compared with the exact class name from the meta-object, so a subclass that declares
    // Q_OBJECT would no longer match.
    const char* kind;
    const char* parent;
    // Relative to the parent named above, not to the window: Button1 at 142, 32 is measured from
    // the corner of Panel1.
    int x, y, w, h;
    // Null skips the caption check, as for the three panels; an empty string is still compared, so
    // ST_RESULT must start blank.
    const char* text;  // caption, or the first item of a list
    bool shown;
};

// Every widget but the check boxes, which follow a table of their own.
const Placed Widgets[] = {
    {"Label7", "QLabel", "centralwidget", 78, 80, 145, 13, "RELAY STATUS", true},
    {"Label8", "QLabel", "centralwidget", 315, 80, 145, 13, "NORMAL OPEN/CLOSE", true},
    {"Label3", "QLabel", "centralwidget", 24, 108, 44, 13, "RELAY1:", true},
    {"Label4", "QLabel", "centralwidget", 24, 148, 44, 13, "RELAY2:", true},
    {"Label5", "QLabel", "centralwidget", 24, 188, 44, 13, "RELAY3:", true},
    {"Label6", "QLabel", "centralwidget", 24, 228, 44, 13, "RELAY4:", false},
    {"Label13", "QLabel", "centralwidget", 24, 268, 129, 13, "Input Signal Used as:", true},
    {"Label9", "QLabel", "centralwidget", 24, 300, 129, 13, "Input Signal Confirm:", true},
    {"Label11", "QLabel", "centralwidget", 272, 300, 89, 13, "Seconds", true},
    {"Label10", "QLabel", "centralwidget", 24, 340, 137, 13, "Delay Before shutdown:", true},
    {"Label12", "QLabel", "centralwidget", 272, 340, 89, 13, "Seconds", true},
    {"Panel1", "QFrame", "centralwidget", 8, 8, 257, 33, nullptr, true},
    {"Panel2", "QFrame", "centralwidget", 272, 8, 177, 41, nullptr, true},
    {"CB_RL1_Status", "QComboBox", "centralwidget", 78, 104, 200, 21, "0: Summary Alarm", true},
    {"CB_RL2_Status", "QComboBox", "centralwidget", 78, 144, 200, 21, "1:Power Fail", true},
    {"CB_RL3_Status", "QComboBox", "centralwidget", 77, 184, 200, 21, "2:Battery Low", true},
    {"CB_RL4_Status", "QComboBox", "centralwidget", 78, 224, 200, 21, "3:On Bypass", false},
    {"CB_RL1_OpenClose", "QComboBox", "centralwidget", 315, 104, 145, 21, "Normal Open", true},
    {"CB_RL2_OpenClose", "QComboBox", "centralwidget", 315, 144, 145, 21, "Normal Open", true},
    {"CB_RL3_OpenClose", "QComboBox", "centralwidget", 315, 184, 145, 21, "Normal Open", true},
    {"CB_RL4_OpenClose", "QComboBox", "centralwidget", 315, 224, 145, 21, "Normal Open", false},
    {"ST_RESULT", "QLabel", "centralwidget", 72, 368, 329, 28, "", true},
    {"E_Signaltimesetting", "QLineEdit", "centralwidget", 160, 296, 97, 21, "3", true},
    {"E_SDDelaytime", "QLineEdit", "centralwidget", 160, 336, 97, 21, "30", true},
    {"CB_INPUT", "QComboBox", "centralwidget", 160, 264, 145, 21, "Remote shutdown", true},
    {"Panel3", "QFrame", "centralwidget", 472, 8, 315, 388, nullptr, true},
    {"Label1", "QLabel", "Panel1", 8, 10, 65, 13, "COM Port:", true},
    {"CB_COMPort", "QComboBox", "Panel1", 72, 6, 65, 21, "COM1", true},
    {"Label2", "QLabel", "Panel1", 7, 39, 65, 13, "Baud Rate:", true},
    {"ComboBox2", "QComboBox", "Panel1", 71, 35, 65, 21, "2400", true},
    {"Button1", "QPushButton", "Panel1", 142, 32, 105, 25, "&Open COM Port", true},
    {"B_POLL", "QPushButton", "Panel2", 8, 8, 73, 25, "&Polling", true},
    {"B_UPDATA", "QPushButton", "Panel2", 88, 8, 81, 25, "&Update All", true},
    {"StaticText5", "QLabel", "Panel3", 16, 8, 193, 17, "Summary alarm list:", true},
};

// Tops of the summary check boxes, by word and then bit. They are listed because the spacing is
// uneven: mostly 21 pixels, but 29 between bits 7 and 8 (185 to 214), and bit 0 starts at 36 in
// one column and 40 in the other.
const int SummaryTop[2][16] = {
    {36, 59, 80, 101, 122, 143, 164, 185, 214, 235, 256, 277, 298, 319, 340, 361},
    {40, 59, 80, 101, 122, 143, 164, 185, 214, 235, 256, 277, 298, 319, 340, 361},
};

// Gives one text for different kinds of widget so that the table can hold them all. A kind without
// a caption, such as a plain frame, gives a null string.
QString CaptionOf(const QWidget* widget)
{
    if (auto* label = qobject_cast<const QLabel*>(widget))
        return label->text();
    // QAbstractButton takes in push buttons and check boxes alike; the text keeps its ampersand,
    // as the table's captions do.
    if (auto* button = qobject_cast<const QAbstractButton*>(widget))
        return button->text();
    if (auto* edit = qobject_cast<const QLineEdit*>(widget))
        return edit->text();
    // A list answers with its current item, so a wrong starting selection fails just as a changed
    // item text does.
    if (auto* list = qobject_cast<const QComboBox*>(widget))
        return list->currentText();
    return {};
}

// The text as drawn, for measuring: the ampersand that marks a mnemonic takes no width, so
// "&Polling" is measured as "Polling". The parameter is a copy, so the widget's own caption stays
// as it is.
QString Shown(QString caption) { return caption.remove('&'); }

}  // namespace

// Checks the table's rows, then the two columns of check boxes, and counts what it finds along the
// way. The window is not shown here, so the places are the ones the constructor set.
TEST_F(WindowTest, EveryComponentHasItsNameKindPlaceCaptionAndShownState)
{
    int components = 0;
    for (const Placed& p : Widgets) {
        SCOPED_TRACE(p.name);
        QWidget* w = child(p.name);
        // child() only records a failure when the name is not found; this stops the test before
        // the null pointer is used.
        ASSERT_NE(w, nullptr);
        ++components;
        EXPECT_STREQ(w->metaObject()->className(), p.kind);
        EXPECT_EQ(w->parentWidget()->objectName(), p.parent);
        EXPECT_EQ(w->geometry(), QRect(p.x, p.y, p.w, p.h));
        if (p.text) {
            EXPECT_EQ(CaptionOf(w), QString::fromUtf8(p.text));
        }
        // isHidden() tells whether the widget itself was hidden. isVisible() would be false for
        // all of them here, because their window has not been shown.
        EXPECT_EQ(!w->isHidden(), p.shown);
        EXPECT_TRUE(w->isEnabled());
    }
    for (int word = 0; word < 2; ++word) {
        for (int bit = 0; bit < 16; ++bit) {
            const QString name = QString("CB_STSUPS%1_%2").arg(word).arg(bit);
            SCOPED_TRACE(name.toStdString());
            // Looked up directly, since child() takes a plain C string and this name is put
            // together at run time, for example CB_STSUPS1_15 for word 1, bit 15.
            auto* box = window->findChild<QCheckBox*>(name);
            ASSERT_NE(box, nullptr);
            ++components;
            EXPECT_EQ(box->parentWidget()->objectName(), "Panel3");
            // Word 0 is the left column at 16 and word 1 the right one at 176; both are relative
            // to Panel3.
            EXPECT_EQ(box->geometry(), QRect(word == 0 ? 16 : 176, SummaryTop[word][bit], 130, 17));
            EXPECT_EQ(box->text(), SummaryCaptions[word][bit]);
            // Unshown bits still have a check box, at its own place and with its caption, but
            // hidden.
            EXPECT_EQ(!box->isHidden(), SummaryBoxShown(word, bit));
        }
    }
    // The menu bar, three menus and seven items make the 77.
    EXPECT_NE(window->findChild<QMenuBar*>("MainMenu1"), nullptr);
    // A missing menu adds nothing, so it shows up as a total below 77 and not under its own name.
    // VIEW1 is not part of this count.
    for (const char* menu : {"FILE1", "OPERATION1", "About1"})
        components += window->findChild<QMenu*>(menu) != nullptr;
    for (const char* item : {"EXIT1", "READ1", "DEFAULT1", "N1", "TIMESETTING1", "UpdataAll1", "ZarnRelayCard"})
        components += window->findChild<QAction*>(item) != nullptr;
    // 34 table rows, 32 check boxes, 3 menus and 7 items come to 76; the added one is the menu bar
    // checked above. A row added to the table changes this sum.
    EXPECT_EQ(components + 1, 77);

    for (const char* name : {"Panel1", "Panel2", "Panel3", "ST_RESULT"}) {
        // ST_RESULT can be fetched as a frame too, because QLabel derives from QFrame.
        auto* frame = child<QFrame>(name);
        EXPECT_EQ(frame->frameShape(), QFrame::Panel) << name;
        EXPECT_EQ(frame->frameShadow(), std::string(name) == "Panel3" ? QFrame::Raised : QFrame::Sunken)
            << name;
    }
    for (auto* list : window->findChildren<QComboBox*>())
        EXPECT_FALSE(list->isEditable()) << list->objectName().toStdString();
    // COM1..COM12 first, in their places; the system's other ports after
    // them, and "Other..." last.
    auto* comPorts = child<QComboBox>("CB_COMPort");
    // Twelve COM names and "Other..." are the least there can be; how many ports stand between
    // them depends on the machine. Stopping here keeps the indexes below in range.
    ASSERT_GE(comPorts->count(), 13);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(comPorts->itemText(i), QString("COM%1").arg(i + 1));
    EXPECT_EQ(comPorts->itemText(comPorts->count() - 1), "Other...");
    EXPECT_EQ(comPorts->currentIndex(), 0);
    EXPECT_EQ(child<QComboBox>("ComboBox2")->itemText(1), "9600");
    EXPECT_EQ(child<QLabel>("ST_RESULT")->alignment(), Qt::AlignCenter);
    EXPECT_EQ(child<QLabel>("ST_RESULT")->focusPolicy(), Qt::NoFocus);
}

// Puts the same questions to the window and to a fresh CardRecord through the calls they share, so
// a default changed in only one of them fails.
TEST_F(WindowTest, StartsWithTheInitialSettingsAndTheToggleOfferingOpen)
{
    EXPECT_TRUE(status().isEmpty());
    EXPECT_FALSE(state().PortOpen);
    EXPECT_TRUE(state().OpenOffered);
    // The command state holds zero although the edits already show 3 and 30: building the window
    // does not carry the edits into it.
    EXPECT_EQ(state().InputSignalTime, 0);
    EXPECT_EQ(state().ShutdownDelay, 0);
    EXPECT_EQ(child<QPushButton>("Button1")->text(), OpenCaption);
    EXPECT_FALSE(child<QAction>("TIMESETTING1")->isVisible());

    // The same starting values as the plain record every other front end uses.
    const CardRecord initial;
    const CardControls& controls = *window;
    // Walks the enumeration by number up to and including INPUT, so INPUT has to stay the last
    // list; one added after it would go unchecked.
    for (int list = 0; list <= static_cast<int>(CardList::INPUT); ++list) {
        const auto which = static_cast<CardList>(list);
        EXPECT_EQ(controls.selectedPosition(which), initial.selectedPosition(which)) << list;
        EXPECT_EQ(controls.itemCount(which), ListItemCount(which)) << list;
    }
    for (CardEdit edit : {CardEdit::Signaltimesetting, CardEdit::SDDelaytime})
        EXPECT_EQ(controls.editText(edit), initial.editText(edit));
    int shown = 0;
    for (int word = 0; word < 2; ++word)
        for (int bit = 0; bit < 16; ++bit) {
            EXPECT_EQ(controls.ticked(word, bit), initial.ticked(word, bit)) << word << "/" << bit;
            shown += SummaryBoxShown(word, bit);
        }
    // 15 boxes in word 0 and 3 in word 1, the same ones the tab order test steps through.
    EXPECT_EQ(shown, 18);
}

// The fixture zeroes both tables before it builds the window, so the right checksum can only come
// from tables the constructor filled.
TEST_F(WindowTest, ConstructorFillsTheCrcTables)
{
    // CRC-16/MODBUS of "123456789" is 0x4B37.
    const std::uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(ModbusCrc(crc, check, 9), 0x4B37);
}

TEST_F(WindowTest, WindowFrameSizeAndFirstPlace)
{
    // The frame's size and the final position are known only once the platform has put the window
    // up, so the checks wait for that.
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    EXPECT_EQ(window->centralWidget()->size(), QSize(811, 418));
    // Only the width is compared with the window's own, since the menu bar adds to its height.
    EXPECT_EQ(window->width(), 811);
    EXPECT_EQ(window->windowTitle(), "Zarn Dry Contact Card Status Config V2.2");
    const Qt::WindowFlags flags = window->windowFlags();
    EXPECT_TRUE(flags & Qt::WindowSystemMenuHint);
    EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    // Centred on the desktop. The offscreen desktop is narrower than the
    // window, and the platform nudges such a window by its frame margin.
    const QRect desktop = QGuiApplication::primaryScreen()->availableGeometry();
    const int margin = window->frameGeometry().width() - window->width();
    // The extra pixel allows for QRect::center() rounding to whole pixels: an 811 pixel wide
    // window has an exact middle pixel, a desktop of even width has none.
    EXPECT_LE(std::abs(window->geometry().center().x() - desktop.center().x()), margin + 1);
    EXPECT_LE(std::abs(window->geometry().center().y() - desktop.center().y()), 1);
    // One icon in every size the program carries.
    const QList<QSize> sizes = window->windowIcon().availableSizes();
    for (int size : {16, 24, 32, 48, 64, 72, 128})
        EXPECT_TRUE(sizes.contains(QSize(size, size))) << size;
}

TEST_F(WindowTest, FontsAndEveryCaptionFitsItsControl)
{
    EXPECT_EQ(window->font().pixelSize(), 11);
    EXPECT_EQ(child("ST_RESULT")->font().pixelSize(), 19);
    EXPECT_EQ(child("StaticText5")->font().pixelSize(), 13);
    EXPECT_EQ(child("Label1")->font().pixelSize(), 11);
    // QFontInfo reports the font really in use, where QFont::family() would only repeat the name
    // asked for. A substituted font fails here, and the widths measured below would mean little
    // with one.
    EXPECT_EQ(QFontInfo(window->font()).family(), "Liberation Sans");
    EXPECT_EQ(QFontInfo(child("CB_RL1_Status")->font()).family(), "Liberation Sans Narrow");
    EXPECT_EQ(child("CB_RL1_Status")->font().pixelSize(), 11);

    // Measures a text in the widget's own font. The caller passes the room, because each kind of
    // control leaves a different part of its width for text; a misfit is recorded and the rest are
    // still measured.
    auto fits = [](const QWidget* w, const QString& text, int room) {
        const int width = QFontMetrics(w->font()).horizontalAdvance(Shown(text));
        EXPECT_LE(width, room) << w->objectName().toStdString() << ": \"" << text.toStdString() << "\" needs "
                               << width << " of " << room;
    };
    for (auto* label : window->findChildren<QLabel*>()) {
        fits(label, label->text(), label->width());
        EXPECT_LE(QFontMetrics(label->font()).height(), label->height()) << label->objectName().toStdString();
    }
    // Keeps 8 pixels of the width free of text, so Button1, 105 wide, has 97 for its caption.
    for (auto* button : window->findChildren<QPushButton*>())
        fits(button, button->text(), button->width() - 8);
    // The toggle starts with its open caption, so the loop above never sees this one.
    fits(child("Button1"), CloseCaption, child("Button1")->width() - 8);
    for (auto* box : window->findChildren<QCheckBox*>()) {
        QStyleOptionButton option;
        option.initFrom(box);
        // The style says where the text goes beside the tick square, so the room is less than the
        // box's full 130 pixels and follows the style in use.
        const QRect textArea = box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box);
        fits(box, box->text(), textArea.width());
    }
    for (auto* list : window->findChildren<QComboBox*>()) {
        // The text field left of the drop-down arrow shows the chosen item.
        QStyleOptionComboBox option;
        option.initFrom(list);
        const QRect field =
            list->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, list);
        // Goes through all the items and not just the current one, since any of them may be chosen
        // later.
        for (int i = 0; i < list->count(); ++i)
            fits(list, list->itemText(i), field.width());
    }
    // The longest status texts at 19 pixels.
    auto* statusLine = child<QLabel>("ST_RESULT");
    // The status line is empty at the start, so the label loop proved nothing about it. These
    // texts get 325 of its 329 pixels.
    for (const char* text : {"SET Shutdown Delay Time PASS", "SET Input Signal Time FAIL",
                             "Return data over range FAIL", "POLLING checksum error FAIL"})
        fits(statusLine, text, statusLine->width() - 4);
}

// Sends real Tab keys and records where the focus lands, so hidden controls such as the RELAY4
// lists must be passed over.
TEST_F(WindowTest, TabGoesThroughTheCutOffControlsInTheFormsOrder)
{
    window->show();
    window->activateWindow();
    // Without an active window QApplication::focusWidget() is null, and the steps below use it
    // unchecked.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    // The toggle is below the panel's edge but neither hidden nor disabled.
    EXPECT_GE(child("Button1")->y(), child("Panel1")->height() - 1);
    EXPECT_TRUE(child("Button1")->isVisible());

    // The order is not simply left to right: B_UPDATA comes before B_POLL, which stands to its
    // left, and the status lists come before the open/close lists.
    const QStringList expected = {
        "CB_COMPort", "ComboBox2", "Button1", "B_UPDATA", "B_POLL",
        "CB_RL1_Status", "CB_RL2_Status", "CB_RL3_Status",
        "CB_RL1_OpenClose", "CB_RL2_OpenClose", "CB_RL3_OpenClose",
        "E_Signaltimesetting", "E_SDDelaytime", "CB_INPUT",
        "CB_STSUPS0_1", "CB_STSUPS0_2", "CB_STSUPS0_3", "CB_STSUPS0_4", "CB_STSUPS0_5",
        "CB_STSUPS0_6", "CB_STSUPS0_7", "CB_STSUPS0_8", "CB_STSUPS0_9", "CB_STSUPS0_10",
        "CB_STSUPS0_11", "CB_STSUPS0_12", "CB_STSUPS0_13", "CB_STSUPS0_14", "CB_STSUPS0_15",
        "CB_STSUPS1_2", "CB_STSUPS1_3", "CB_STSUPS1_15",
        "CB_COMPort"};  // and round again
    child("CB_COMPort")->setFocus(Qt::OtherFocusReason);
    // Starts from the widget that really has the focus, so a setFocus that did not work shows as a
    // wrong first name.
    QStringList chain = {QApplication::focusWidget()->objectName()};
    // 33 names take 32 presses; the last one has to lead from the final check box back to the port
    // list.
    for (int i = 1; i < expected.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        chain << QApplication::focusWidget()->objectName();
    }
    EXPECT_EQ(chain, expected);
    EXPECT_TRUE(boxes.empty()) << "Tab went through the key filter";
}

// Captions are compared with their ampersands, so a changed mnemonic fails as well as a changed
// word.
TEST_F(WindowTest, MenuCaptionsAndItems)
{
    auto* bar = child<QMenuBar>("MainMenu1");
    EXPECT_EQ(window->menuBar(), bar);
    QStringList menus;
    for (QAction* item : bar->actions())
        menus << item->text();
    EXPECT_EQ(menus, QStringList({"&File", "&Operation", "&View", "&Help"}));

    struct Item {
        const char* menu;
        QStringList items;  // "-" a separator; hidden ones in brackets
    };
    const Item items[] = {
        {"FILE1", {"&Open Settings...", "&Save Settings As...", "-", "&Undo Last Write", "Write &History...", "-", "E&XIT"}},
        {"OPERATION1", {"&Polling", "&Updata All", "-", "&Return Default", "[&Time Setting]", "-", "&Find Card"}},
        {"VIEW1", {"&Activity Log"}},
        {"About1", {"&About..."}},
    };
    // Writes each menu in the notation of the table and compares it whole, so a missing, extra,
    // moved or newly hidden item fails. Time Setting is in its menu but hidden, and so stands in
    // brackets.
    for (const Item& menu : items) {
        QStringList got;
        for (QAction* item : child<QMenu>(menu.menu)->actions()) {
            const QString text = item->isSeparator() ? "-" : item->text();
            got << (item->isVisible() ? text : "[" + text + "]");
            // The items are reached by mnemonic only; a shortcut key given to one of them fails
            // here.
            EXPECT_TRUE(item->shortcut().isEmpty()) << text.toStdString();
        }
        EXPECT_EQ(got, menu.items) << menu.menu;
    }
    EXPECT_EQ(child<QAction>("N1")->isSeparator(), true);
}

// ---- About window ----

TEST_F(WindowTest, AboutWindowContents)
{
    // Built on its own, without a parent, so what is checked is the constructor's work and not the
    // main window's placing of it.
    TFORM_ABOUT about;
    EXPECT_EQ(about.size(), QSize(386, 274));
    EXPECT_EQ(about.windowTitle(), "About");
    EXPECT_FALSE(about.isVisible());
    const Qt::WindowFlags flags = about.windowFlags();
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    // Fails if either of the two buttons is offered, since any bit left by the mask counts as
    // true.
    EXPECT_FALSE(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));

    auto* banner = about.findChild<QLabel*>("Image2");
    auto* logo = about.findChild<QLabel*>("Image1");
    ASSERT_TRUE(banner && logo);
    // The pixmap's own size, not what can be seen: the picture is 596 wide and its label 385. The
    // logo's label lies over the banner's left end, from the same corner.
    EXPECT_EQ(banner->pixmap().size(), QSize(596, 61));
    EXPECT_EQ(banner->geometry(), QRect(0, 0, 385, 65));
    EXPECT_EQ(logo->pixmap().size(), QSize(164, 61));
    EXPECT_EQ(logo->geometry(), QRect(0, 0, 169, 65));
    // A null text asks only that the label is not empty; a given one must match exactly. The rows
    // are 32 pixels apart.
    const struct {
        const char* name;
        int top;
        const char* text;
    } labels[] = {{"Label1", 88, nullptr}, {"Label2", 120, "Verson: 2.0"},
                  {"Label4", 152, "Data: 2016.04.19"}, {"Label3", 184, nullptr}};
    for (const auto& l : labels) {
        auto* label = about.findChild<QLabel*>(l.name);
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->geometry(), QRect(32, l.top, 329, 16)) << l.name;
        EXPECT_EQ(label->font().pixelSize(), 13);
        EXPECT_FALSE(label->text().isEmpty());
        if (l.text) {
            EXPECT_EQ(label->text(), l.text);
        }
        EXPECT_LE(QFontMetrics(label->font()).horizontalAdvance(label->text()), label->width()) << l.name;
    }
    auto* close = about.findChild<QPushButton*>("BitBtn1");
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->text(), "&Close");
    EXPECT_EQ(close->geometry(), QRect(288, 224, 75, 25));

    // Its button has no action: the window stays up.
    about.show();
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_TRUE(about.isVisible());
}

// Follows one About window through three triggers: first opening, reopening after a close, and a
// trigger while it is already up.
TEST_F(WindowTest, AboutComesCentredOnceThenWhereItWasLeftAndOnlyOnce)
{
    window->show();
    window->move(120, 80);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    child<QAction>("ZarnRelayCard")->trigger();
    TFORM_ABOUT* about = window->aboutWindow();
    ASSERT_NE(about, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(about));
    // Being its child, the About window is deleted with the main window, so the test frees
    // nothing.
    EXPECT_EQ(about->parentWidget(), window.get());
    // Allows one pixel of rounding on each axis.
    EXPECT_LE((about->frameGeometry().center() - window->frameGeometry().center()).manhattanLength(), 2);
    // The main window stays usable.
    EXPECT_FALSE(about->isModal());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    about->move(10, 20);
    // Closing must only hide the window. If it deleted itself on close, the pointer used from here
    // on would dangle.
    about->close();
    EXPECT_FALSE(about->isVisible());
    child<QAction>("ZarnRelayCard")->trigger();
    EXPECT_TRUE(about->isVisible());
    // Both move() and pos() count the frame, so the place comes back exactly; centring it again
    // would give another one.
    EXPECT_EQ(about->pos(), QPoint(10, 20));
    child<QAction>("ZarnRelayCard")->trigger();
    EXPECT_EQ(window->aboutWindow(), about);
    // Counts the children as well, since a second window could exist without aboutWindow()
    // returning it.
    EXPECT_EQ(window->findChildren<TFORM_ABOUT*>().size(), 1);
}

TEST_F(WindowTest, AboutNeverStartsLeftOfOrAboveTheDesktop)
{
    // The corner of all screens taken together, which need not be 0, 0.
    const QPoint desktop = QGuiApplication::primaryScreen()->availableVirtualGeometry().topLeft();
    window->show();
    // Far enough out that centring alone would fail: a 386 wide window centred on one 811 wide
    // starts about 212 in from its left edge, so near 488 left of the desktop. The height leaves
    // it above the top in the same way, and both coordinates must be brought back to the corner.
    window->move(desktop + QPoint(-700, -300));
    child<QAction>("ZarnRelayCard")->trigger();
    EXPECT_EQ(window->aboutWindow()->pos(), desktop);
}
