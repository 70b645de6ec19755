/*
 * Swaps three application-wide hooks on construction, keeping the previous ones as members, and
 * puts them back in reverse order on destruction, so nested scopes unwind correctly.
 */
#include "ui/UserScope.h"

#include "appkit/Application.h"
#include "ui/Alerts.h"

UserScope::UserScope(appkit::EventSource& source)
    : previousSource_(appkit::Application::shared().setEventSource(&source)),
      previousSink_(installAlertSink()),
      previousOpener_(setDocumentOpener(
          [](const std::string& path) { return appkit::Workspace::shared().openFile(path); })) {}

UserScope::~UserScope() {
  setDocumentOpener(previousOpener_);
  setMessageSink(previousSink_);
  appkit::Application::shared().setEventSource(previousSource_);
}
