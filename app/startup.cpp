#include "startup.h"

#include <cstdio>
#include <exception>
#include <memory>

#include <QApplication>

#include "about.h"
#include "main.h"
#include "message_box.h"
#include "globals.h"

namespace {

void ReportEscaped(const QString& message)
{
    if (QApplication::instance()) {
        ShowErrorBox(nullptr, message);
        return;
    }
    // No application object: nowhere to show a box.
    std::fprintf(stderr, "relaycard: %s\n", qPrintable(message));
}

}  // namespace

int RunRelayCard(int& argc, char** argv, const MainWindowFactory& makeMainWindow)
{
    std::unique_ptr<QApplication> application;
    std::unique_ptr<TZarnRelayCard> mainWindow;
    try {
        application = std::make_unique<QApplication>(argc, argv);
        mainWindow.reset(makeMainWindow ? makeMainWindow() : new TZarnRelayCard());
        ZarnRelayCard = mainWindow.get();
        // Owned by the main window: closing that one ends the program and
        // takes the About window with it.
        FORM_ABOUT = new TFORM_ABOUT(mainWindow.get());
        mainWindow->setAboutWindow(FORM_ABOUT);
        mainWindow->show();
        application->exec();
    } catch (const std::exception& error) {
        ReportEscaped(QString::fromLocal8Bit(error.what()));
    } catch (...) {
        ReportEscaped(QString());
    }
    FORM_ABOUT = nullptr;
    ZarnRelayCard = nullptr;
    mainWindow.reset();
    return 0;
}
