#pragma once
// A fresh stand-in host with one two-page project for the frame tool tests;
// with DialogFixture also English strings and real alerts and dialogs answered
// by a scripted person.

#include "host/HostFixture.h"
#include "ui/UiTest.h"

class HostFixture : public HostTest {
 protected:
  std::int16_t pageCount() const override { return 2; }
};

using DialogFixture = UiFixture<HostFixture>;
