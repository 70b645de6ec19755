#include "ui/UserScope.h"

#include "appkit/Application.h"
#include "ui/Alerts.h"

UserScope::UserScope(appkit::EventSource& source)
    : previousSource_(appkit::Application::shared().setEventSource(&source)),
      previousSink_(installAlertSink()) {}

UserScope::~UserScope() {
  setMessageSink(previousSink_);
  appkit::Application::shared().setEventSource(previousSource_);
}
