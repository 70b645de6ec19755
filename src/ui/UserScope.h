#pragma once
// The person in front of the plug-in, for a scope: the event source becomes
// the application's, the support library's messages become alerts that it
// answers, and the files the system opens go through the application's
// workspace, which tells it of each. All are restored when the scope ends. The program uses it
// with a ConsoleEventSource filled from its options; tests with a
// ScriptedEventSource.

#include "appkit/Events.h"
#include "support/Desktop.h"
#include "support/Localization.h"

class UserScope {
 public:
  explicit UserScope(appkit::EventSource& source);
  ~UserScope();
  UserScope(const UserScope&) = delete;
  UserScope& operator=(const UserScope&) = delete;

 private:
  appkit::EventSource* previousSource_;
  MessageSink previousSink_;
  DocumentOpener previousOpener_;
};
