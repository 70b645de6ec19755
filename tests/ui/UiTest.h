#pragma once
// The fixture of the user-interface tests: English strings, real alerts
// answered by a scripted person, no modifier keys held.

#include <gtest/gtest.h>

#include "appkit/Application.h"
#include "appkit/Events.h"
#include "support/Localization.h"
#include "support/Paths.h"
#include "ui/Alerts.h"

class UiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gBundle.reset();
    setupStrings(kLanguageEnglish);
    setMsg2Text(std::nullopt);
    previousSink_ = installAlertSink();
    previousSource_ = app().setEventSource(&script);
    app().setModifierFlags(0);
  }
  void TearDown() override {
    app().setEventSource(previousSource_);
    setMessageSink(previousSink_);
    app().setModifierFlags(0);
  }
  static appkit::Application& app() { return appkit::Application::shared(); }

  appkit::ScriptedEventSource script;

 private:
  MessageSink previousSink_;
  appkit::EventSource* previousSource_ = nullptr;
};
