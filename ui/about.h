#pragma once

#include <QWidget>

#include "ui_about.h"

// The About window: a banner, the program's name, version and date. Closing
// it only hides it; the same window comes back next time.
class TFORM_ABOUT : public QWidget, private Ui::TFORM_ABOUT {
    Q_OBJECT

public:
    // owner: the main window, so the About window goes when the program ends.
    explicit TFORM_ABOUT(QWidget* owner = nullptr);

    // Shows it without blocking the owner and brings it to the front. The
    // first time it is centred over the owner, never above or left of the
    // desktop's top-left corner; afterwards it stays where it was put.
    void showOverOwner();

private:
    bool placed_ = false;
};
