#pragma once
// The support library's messages as real alerts: installAlertSink makes
// every message box (msgBox, msgBoxYesNo, runAlertPanel) beep and show an
// appkit alert titled "Brevora" with the plug-in's icon and up to three
// buttons, answered through the application's event source.

#include "support/Localization.h"

// Shows one message as an alert: 1 default, 0 alternate, -1 other button.
int showAlert(const Alert& alert);

// Installs showAlert as the message sink; answers the sink it replaced.
MessageSink installAlertSink();
