#pragma once
// A fresh stand-in host with one project for the frame tool tests; with
// DialogFixture also English strings and real alerts and dialogs answered by
// a scripted person.

#include <gtest/gtest.h>

#include "appkit/Application.h"
#include "appkit/Events.h"
#include "host/Adapter.h"
#include "support/Localization.h"
#include "support/Paths.h"
#include "ui/Alerts.h"
#include "xt/XT.h"

class HostFixture : public ::testing::Test {
 protected:
  void SetUp() override { newDocument(); }
  void TearDown() override { xt::resetHost(); }
  // Starts over: a fresh host with one new project (table-driven tests call
  // it per case).
  void newDocument() {
    xt::resetHost();
    xt::DocumentSetup setup;
    setup.pageCount = pageCount();
    project_ = xt::newProject(setup);
    doc_ = xt::xtGetCurDocRef();
    ASSERT_NE(doc_, -1);
  }
  virtual std::int16_t pageCount() const { return 2; }

  // A box of the kind on the spread at left, top (points) of that size.
  boxid addBox(std::int16_t spread, std::int16_t kind = xt::kContentText, double left = 10,
               double top = 10, double width = 100, double height = 50) {
    xt::BoxSpecRef spec = xt::newBoxSpec(doc_, kind, 5);
    xt::setBoxSpecBounds(spec, {xt::toFixed(top), xt::toFixed(left), xt::toFixed(top + height),
                                xt::toFixed(left + width)});
    boxid box = xt::createBox(spec, spread);
    xt::disposeBoxSpec(spec);
    EXPECT_NE(box, nullptr);
    return box;
  }

  ProjectRef project_ = -1;
  DocRef doc_ = -1;
};

class DialogFixture : public HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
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
    HostFixture::TearDown();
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
