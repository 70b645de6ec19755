/*
 * Turns a support-library message into a beep and an appkit alert, then translates the pressed
 * button's position back into the answer code callers expect.
 */
#include "ui/Alerts.h"

#include "appkit/Application.h"
#include "ui/Desktop.h"

int showAlert(const Alert& alert) {
  appkit::Application& app = appkit::Application::shared();
  app.beep();
  appkit::Alert shown;
  shown.windowTitle = alert.title.empty() ? std::string("Brevora") : alert.title;
  shown.messageText = alert.message;
  shown.informativeText = alert.informative;
  shown.iconPath = alert.iconPath.empty() ? iconPath() : alert.iconPath;
  // What each button position answers.
  std::vector<int> results;
  shown.buttons.push_back(alert.defaultButton.empty() ? std::string("OK") : alert.defaultButton);
  results.push_back(kAlertDefault);
  if (!alert.alternateButton.empty()) {
    shown.buttons.push_back(alert.alternateButton);
    results.push_back(kAlertAlternate);
  }
  if (!alert.otherButton.empty()) {
    shown.buttons.push_back(alert.otherButton);
    results.push_back(kAlertOther);
  }
  // Positions shift when a button is left out: with only a default and an other button, position 1
  // answers kAlertOther, because results grew in step with the buttons.
  long index = app.runAlert(shown) - appkit::kAlertFirstButtonReturn;
  // A return value that matches no button counts as the default answer.
  if (index < 0 || index >= static_cast<long>(results.size())) return kAlertDefault;
  return results[static_cast<size_t>(index)];
}

MessageSink installAlertSink() { return setMessageSink(showAlert); }
