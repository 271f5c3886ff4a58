#pragma once

#include <functional>

class TZarnRelayCard;

// Builds the main window; the program uses the global link and CRC tables.
using MainWindowFactory = std::function<TZarnRelayCard*()>;

// The program: the application object, the main window, the hidden About
// window, the message loop. An exception that escapes any of these is shown
// once in the standard error box (with an empty message when it is not a
// std::exception) and the program ends there, without a message loop.
// Always returns 0.
int RunRelayCard(int& argc, char** argv, const MainWindowFactory& makeMainWindow = {});
