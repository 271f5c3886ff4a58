// Draws the pictures of the README's window sections: the opened COM port
// list, Find Card's result, the Save Settings dialog, the marks, the Activity
// Log, the "Other..." dialog's refusal and the window busy with a Poll, against card simulators. Run by scripts/window-pictures.sh on a virtual display.
#include <cstdlib>
#include <functional>

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QPainter>
#include <QTimer>

#include <QLineEdit>
#include <QPushButton>

#include "activity_log_window.h"
#include "card_simulator.h"
#include "other_port_dialog.h"
#include "crc16.h"
#include "find_card_dialog.h"
#include "main.h"
#include "tricomm.h"

namespace {

// The window with a popup drawn over it where it shows on the screen.
QImage WithPopup(QWidget* window, QWidget* popup)
{
    QImage picture = window->grab().toImage();
    QPainter painter(&picture);
    painter.drawPixmap(window->mapFromGlobal(popup->mapToGlobal(QPoint(0, 0))), popup->grab());
    return picture;
}

void WhenUp(const char* kind, std::function<void(QWidget*)> act)
{
    QTimer::singleShot(300, [kind, act] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && modal->inherits(kind))
            act(modal);
        else
            WhenUp(kind, act);
    });
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("docs");

    SimulatorOptions text;
    text.pace = false;
    CardSimulator card(text), other(text);
    SimulatorOptions modbusOnly = text;
    modbusOnly.text = false;
    CardSimulator modbus(modbusOnly);
    SimulatorOptions slow = text;
    slow.latencyMs = 600;  // long enough to be seen busy
    CardSimulator slowCard(slow);
    if (!card.start() || !other.start() || !modbus.start() || !slowCard.start())
        return 1;
    other.setBlock({0x85, 0x01, 0x02, 0x03, 0x01, 0x07, 0x01, 0x2C, 0x02, 0x00, 0xFF, 0xFE, 0x80, 0x0C});
    setenv("RELAYCARD_COM3", modbus.slavePath().c_str(), 1);
    setenv("RELAYCARD_COM15", card.slavePath().c_str(), 1);
    setenv("RELAYCARD_COM16", other.slavePath().c_str(), 1);

    TRIComm comm;
    CRC16 crc;
    TZarnRelayCard window(comm, crc);
    window.move(0, 0);
    window.show();
    QComboBox* ports = window.findChild<QComboBox*>(QStringLiteral("CB_COMPort"));

    // A poll of COM4, drawn while it runs.
    const std::function<void()> drawBusy = [&] {
        setenv("RELAYCARD_COM4", slowCard.slavePath().c_str(), 1);  // after Find Card's picture
        ports->setCurrentIndex(ports->findText(QStringLiteral("COM4")));
        std::function<void()> whenBusy = [&] {
            if (window.commandRunning())
                window.grab().save(out + "/busy.png");
            else
                QTimer::singleShot(20, whenBusy);
        };
        QTimer::singleShot(100, whenBusy);
        window.findChild<QPushButton*>(QStringLiteral("B_POLL"))->click();
    };

    // A poll of COM15, two edits the card does not hold yet, and the log of it.
    std::function<void()> drawMarksAndLog = [&] {
        ports->setCurrentIndex(ports->findText(QStringLiteral("COM15")));
        window.findChild<QPushButton*>(QStringLiteral("B_POLL"))->click();
        window.findChild<QComboBox*>(QStringLiteral("CB_RL2_Status"))->setCurrentIndex(4);
        window.findChild<QLineEdit*>(QStringLiteral("E_SDDelaytime"))->setText(QStringLiteral("60"));
        window.findChild<QCheckBox*>(QStringLiteral("CB_STSUPS0_3"))->setChecked(false);
        window.grab().save(out + "/marks.png");
        window.ActivityLog1Click(nullptr);
        QTimer::singleShot(300, [&] {
            window.activityLogWindow()->grab().save(out + "/activity-log.png");
            WhenUp("OtherPortDialog", [&](QWidget* dialog) {
                auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("portField"));
                field->setText(QStringLiteral("rfc2217://card-server"));
                static_cast<QDialog*>(dialog)->accept();
                QTimer::singleShot(300, [&, dialog] {
                    dialog->grab().save(out + "/other-port.png");
                    static_cast<QDialog*>(dialog)->reject();
                    QTimer::singleShot(0, &app, &QApplication::quit);
                });
            });
            ports->setCurrentIndex(ports->count() - 1);
        });
    };

    QTimer::singleShot(500, [&] {
        window.refreshPortList();
        ports->showPopup();
        QTimer::singleShot(300, [&] {
            WithPopup(&window, ports->view()->window()).save(out + "/port-list.png");
            ports->hidePopup();
            WhenUp("FindCardDialog", [&](QWidget* dialog) {
                dialog->grab().save(out + "/find-card.png");
                static_cast<QDialog*>(dialog)->reject();
            });
            window.FindCard1Click(nullptr);
            WhenUp("QFileDialog", [&](QWidget* save) {
                save->grab().save(out + "/save-settings.png");
                static_cast<QDialog*>(save)->reject();
                QTimer::singleShot(0, &app, [&] {
                    drawBusy();
                    drawMarksAndLog();
                });
            });
            window.SaveSettings1Click(nullptr);
        });
    });
    return app.exec();
}
