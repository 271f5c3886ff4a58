// Runs the program's start-up with a main window factory chosen by argv[1]
// and prints what happened, for startup_test.cpp:
//   ok     the real window; the loop runs, Help > About shows the About
//          window and File > Exit ends it all
//   std    the window's construction throws a std::exception
//   other  it throws something else
#include <cstdio>
#include <stdexcept>
#include <string>

#include <QAction>
#include <QMessageBox>
#include <QTimer>

#include "about.h"
#include "crc16.h"
#include "globals.h"
#include "main.h"
#include "message_box.h"
#include "startup.h"

int main(int argc, char** argv)
{
    // Static initialisation has made both before main runs.
    std::printf("globals %s\n", Comm && CrcTables ? "made" : "missing");
    const std::string mode = argc > 1 ? argv[1] : "";
    SetMessageBoxShower([](QMessageBox& box) {
        std::printf("box|%s|%s|%d|%s\n", qPrintable(box.windowTitle()), qPrintable(box.text()),
                    static_cast<int>(box.icon()), box.parentWidget() ? "owned" : "no owner");
    });
    const int code = RunRelayCard(argc, argv, [&mode]() -> TZarnRelayCard* {
        QTimer::singleShot(0, [] { std::printf("message loop ran\n"); });
        if (mode == "std")
            throw std::runtime_error("window could not be built");
        if (mode == "other")
            throw 42;
        auto* window = new TZarnRelayCard();
        QTimer::singleShot(0, window, [window] {
            std::printf("main %s, about %s\n", window->isVisible() ? "shown" : "hidden",
                        FORM_ABOUT && !FORM_ABOUT->isVisible() ? "hidden" : "missing or shown");
            const std::uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
            std::printf("crc %04X\n", ModbusCrc(*CrcTables, check, 9));
            // Leaving with the About window up still ends the program.
            window->findChild<QAction*>("ZarnRelayCard")->trigger();
            std::printf("about %s\n", FORM_ABOUT->isVisible() ? "shown" : "hidden");
            window->findChild<QAction*>("EXIT1")->trigger();
        });
        return window;
    });
    std::printf("exit %d\n", code);
    return code;
}
