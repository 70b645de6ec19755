#pragma once
// A fresh stand-in host with one project for the frame tool tests.

#include <gtest/gtest.h>

#include "host/Adapter.h"
#include "xt/XT.h"

class HostFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    xt::resetHost();
    xt::DocumentSetup setup;
    setup.pageCount = pageCount();
    project_ = xt::newProject(setup);
    doc_ = xt::xtGetCurDocRef();
    ASSERT_NE(doc_, -1);
  }
  void TearDown() override { xt::resetHost(); }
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
