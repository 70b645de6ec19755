#pragma once
// A fresh stand-in host with one unsaved project for every test, and small
// helpers to put boxes on its spreads. The host and meta tests share it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/Adapter.h"
#include "xt/XT.h"

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override { newDocument(); }
  void TearDown() override { xt::resetHost(); }
  // Starts over: a fresh host with one new project of pageCount() pages
  // (table-driven tests call it per case).
  void newDocument() {
    xt::resetHost();
    xt::DocumentSetup setup;
    setup.pageCount = pageCount();
    project_ = xt::newProject(setup);
    doc_ = xt::xtGetCurDocRef();
    ASSERT_NE(doc_, -1);
  }
  virtual std::int16_t pageCount() const { return 3; }

  // A box of the given kind on a spread, at top/left with a size in points.
  boxid addBox(std::int16_t spread, std::int16_t kind = xt::kContentText, double left = 10,
               double top = 10, double width = 100, double height = 50) {
    xt::BoxSpecRef spec = xt::newBoxSpec(doc_, kind, 5);
    xt::fixedrect r;
    r.top = xt::toFixed(top);
    r.left = xt::toFixed(left);
    r.bottom = xt::toFixed(top + height);
    r.right = xt::toFixed(left + width);
    xt::setBoxSpecBounds(spec, r);
    boxid box = xt::createBox(spec, spread);
    xt::disposeBoxSpec(spec);
    EXPECT_NE(box, nullptr);
    return box;
  }

  ProjectRef project_ = -1;
  DocRef doc_ = -1;
};
