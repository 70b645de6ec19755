#pragma once
// The fixture of the user-interface tests: English strings, real alerts
// answered by a scripted person, no modifier keys held. UiFixture<Base> adds
// the same to another fixture (a host with a project, say); UiTest stands on
// its own.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "appkit/Application.h"
#include "appkit/Events.h"
#include "support/Localization.h"
#include "support/Paths.h"
#include "ui/Alerts.h"

template <class Base>
class UiFixture : public Base {
 protected:
  void SetUp() override {
    Base::SetUp();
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
    Base::TearDown();
  }
  static appkit::Application& app() { return appkit::Application::shared(); }
  // The messages shown so far.
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const appkit::ShownAlert& a : script.alerts()) out.push_back(a.message);
    return out;
  }

  appkit::ScriptedEventSource script;

 private:
  MessageSink previousSink_;
  appkit::EventSource* previousSource_ = nullptr;
};

using UiTest = UiFixture<::testing::Test>;
