/*
 * Runs plug-in tests against a host whose configuration directory lies inside the test's own
 * directory, with a panel controller that only counts calls. The counts belong to the fixture, so
 * a test can still read them after the controller is gone. SetUp installs the factory but does not
 * call activate(); a test does that itself. TearDown releases the controller before it clears the
 * factory, the preferences and the host clock.
 */
#pragma once
// A fresh stand-in host with the plug-in activated, one 400 x 300 pt page,
// and a palette controller of the test's own whose calls are counted.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "../xt/OutputTestSupport.h"
#include "host/PanelHooks.h"
#include "plugin/Activation.h"
#include "support/Localization.h"
#include "support/Prefs.h"

inline std::string readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct PanelCalls {
  bool visible = false;
  int timerProcs = 0;
  int shutDowns = 0;
  int released = 0;
};

class FakePanel : public PanelController {
 public:
  explicit FakePanel(PanelCalls* calls) : calls_(calls) {}
  ~FakePanel() override { ++calls_->released; }
  bool visible() const override { return calls_->visible; }
  void timerProc() override { ++calls_->timerProcs; }
  void shutDown() override { ++calls_->shutDowns; }

 private:
  PanelCalls* calls_;
};

class PluginTest : public xt_output_test::OutputTest {
 protected:
  void SetUp() override {
    OutputTest::SetUp();
    config_ = dir / "config";
    ::setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
    gPrefs.reset();
    setPanelControllerFactory([this] { return std::make_unique<FakePanel>(&calls); });
  }
  void TearDown() override {
    releasePanelController();
    // The factory captured this, which dangles once the test object is destroyed.
    setPanelControllerFactory({});
    gPrefs.reset();
    xt::setHostClock({});
    OutputTest::TearDown();
  }
  // The host loading and starting the plug-in.
  std::int32_t activate(xt::XTSetupRecord setup = {}) {
    // A non-zero result ends the start here, and activateXTensions is not reached.
    const std::int32_t entry = XTActivateCallback();
    if (entry) return entry;
    return xt::activateXTensions(setup);
  }

  PanelCalls calls;
  std::filesystem::path config_;
};
