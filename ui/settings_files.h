#pragma once

#include "card_controls.h"

class QWidget;

// File > Open Settings and Save Settings: a file dialog, the settings
// document, and a short box when a file cannot be read, written or used.

// Saves the controls to a file the operator names; nothing when cancelled.
void SaveSettingsFile(QWidget* owner, const CardControls& controls);
// Fills the controls from a file the operator names; nothing goes to the
// card. False when cancelled or refused, the controls untouched then.
bool OpenSettingsFile(QWidget* owner, CardControls& controls);
