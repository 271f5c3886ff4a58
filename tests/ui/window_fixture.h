#pragma once

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QTest>

#include <gtest/gtest.h>

#include "card_simulator.h"
#include "crc16.h"
#include "input_wait.h"
#include "main.h"
#include "message_box.h"
#include "tricomm.h"

// A message box as the window built it.
struct ShownBox {
    QString text;
    QString informative;  // beneath the text
    QString title;
    QMessageBox::Icon icon;
    QWidget* owner;
    QMessageBox::StandardButtons buttons;
    bool busyCursor;  // the wait cursor was up while the box showed
};

// A main window on its own link and CRC tables, with short sleeps, whose
// message boxes are recorded instead of waiting for a click.
class WindowTest : public testing::Test {
protected:
    void SetUp() override
    {
        previousShower_ = SetMessageBoxShower([this](QMessageBox& box) {
            const QCursor* cursor = QApplication::overrideCursor();
            // A question is answered as the test chose; Yes by default, so
            // a write over a card not read yet goes ahead.
            if (box.standardButtons() & QMessageBox::Yes) {
                questions.push_back(box.text());
                box.button(questionAnswer)->click();
                return;
            }
            boxes.push_back({box.text(), box.informativeText(), box.windowTitle(), box.icon(), box.parentWidget(),
                             box.standardButtons(), cursor && cursor->shape() == Qt::WaitCursor});
        });
        setenv("RELAYCARD_COM1", "/nonexistent/relaycard-test-port", 1);
        std::memset(crc.Lo, 0, sizeof crc.Lo);
        std::memset(crc.Hi, 0, sizeof crc.Hi);
        window = std::make_unique<TZarnRelayCard>(comm, crc, [this](int ms) {
            const QCursor* cursor = QApplication::overrideCursor();
            busyDuringExchange = busyDuringExchange && cursor && cursor->shape() == Qt::WaitCursor;
            // Ends as soon as the card's reply begins; Find Card's threads
            // share this sleep and keep a plain one (see input_wait.h). The
            // window's command thread is the one thread on the link then.
            if (QThread::currentThread() == qApp->thread() || (window && window->onCommandThread()))
                mainThreadSleep(ms);
            else
                QTest::qSleep(ms < 20 ? ms : 20);
        });
    }

    void TearDown() override
    {
        window.reset();
        SetMessageBoxShower(previousShower_);
        unsetenv("RELAYCARD_COM1");
        EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "busy cursor left behind";
    }

    template <typename T = QWidget>
    T* child(const char* name) const
    {
        T* found = window->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QString status() const { return child<QLabel>("ST_RESULT")->text(); }
    QColor statusColour() const { return child<QLabel>("ST_RESULT")->palette().color(QPalette::WindowText); }
    const CommandState& state() const { return window->commandState(); }

    TRIComm comm;
    CRC16 crc;
    std::unique_ptr<TZarnRelayCard> window;
    std::vector<ShownBox> boxes;
    std::vector<QString> questions;  // the texts of the Yes/No questions asked
    QMessageBox::StandardButton questionAnswer = QMessageBox::Yes;
    bool busyDuringExchange = true;
    // The window's sleeps on its own thread; a fixture with a simulated card
    // waits on the card instead (card_wait.h).
    std::function<void(int)> mainThreadSleep = SleepUntilInput;

private:
    MessageBoxShower previousShower_;
};

// A main window whose COM1 is a simulated card, started by the test that
// needs one, with the options it needs.
class SimulatedCardWindowTest : public WindowTest {
protected:
    void TearDown() override
    {
        WindowTest::TearDown();
        card.reset();
    }

    void startCard(SimulatorOptions options = {})
    {
        options.pace = false;
        card = std::make_unique<CardSimulator>(options);
        ASSERT_TRUE(card->start());
        setenv("RELAYCARD_COM1", card->slavePath().c_str(), 1);
    }

    std::unique_ptr<CardSimulator> card;
};
