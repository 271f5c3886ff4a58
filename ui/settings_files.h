#pragma once

#include <QString>

#include "card_controls.h"

class QWidget;

// File > Open Settings and Save Settings: a file dialog, the settings
// document, and a short box when a file cannot be read, written or used.

// What came of it, for the Activity Log.
struct SettingsFileOutcome {
    enum class Kind { Cancelled, Done, Failed } kind = Kind::Cancelled;
    QString path;
    QString why;  // Failed: what the box said
};

// Saves the controls to a file the operator names; nothing when cancelled.
SettingsFileOutcome SaveSettingsFile(QWidget* owner, const CardControls& controls);
// Fills the controls from a file the operator names; nothing goes to the
// card. The controls are untouched unless it is Done.
SettingsFileOutcome OpenSettingsFile(QWidget* owner, CardControls& controls);
