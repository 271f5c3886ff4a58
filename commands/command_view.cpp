/*
 * Maps each message box kind to the fixed text, title, icon and ownership a front end shows for
 * it.
 */
#include "command_view.h"

// The message boxes' own texts, titles and icons, as the window shows them.
const MessageBoxText& BoxText(MessageBoxKind kind)
{
    // Rows are picked by the enum's value, so they must stand in MessageBoxKind's order:
    // DelayRange is 5 and takes the sixth row. A kind added there without a row here would read
    // past the end.
    static const MessageBoxText boxes[] = {
        {"Open COM Port Failed!", "", BoxIcon::None, true},
        {"The com port is closed\nPlease open the com port first", "Warning!", BoxIcon::Warning, true},
        {"The input signal time is empty\nPlease input it first", "Warning!", BoxIcon::Warning, true},
        {"The shutdown delay time is empty\nPlease input it first", "Warning!", BoxIcon::Warning, true},
        {"The input signal time range must be in 1~9\nPlease input it again!", "Warning!",
         BoxIcon::Warning, true},
        {"The shutdown delay time range must be in 0~9999\nPlease input it again!", "Warning!",
         BoxIcon::Warning, true},
        {"Relay Card No data Return!", "Error", BoxIcon::Error, true},
        {"Input data error!\nPlease input the number:0~9", "Warning", BoxIcon::Warning, false},
    };
    return boxes[static_cast<int>(kind)];
}
