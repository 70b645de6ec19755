#pragma once
// A saved document of the stand-in host to run merges on: pages, numbered
// text, picture and colour boxes, a run record set up as the run dialog
// leaves it, and the messages the run shows, captured.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/Switches.h"
#include "merge/ActionData.h"
#include "merge/MyTextModel.h"
#include "meta/FrameNumbers.h"
#include "meta/Metadata.h"
#include "support/Localization.h"
#include "support/Strings.h"
#include "xt/OutputTestSupport.h"

class RunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    xt::resetHost();
    setCallbackIds({});
    setupStrings(kLanguageEnglish);
    previousSink_ = setMessageSink([this](const Alert& alert) {
      messages.push_back(alert.message);
      informative.push_back(alert.informative);
      return kAlertDefault;
    });
    sRuleResults = std::make_shared<const RuleResults>();
    sCharStyleIds = std::make_shared<const CharStyleIds>();
    sStyleSheets = nullptr;
    dir = std::filesystem::path(BREVORA_BINARY_DIR) / "tests" / "merge" / "run" /
          ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  void TearDown() override {
    setMessageSink(previousSink_);
    setCallbackIds({});
    xt::resetHost();
  }

  // A new document of pages pages (300 x 200 points each).
  DocRef makeDoc(std::int16_t pages) {
    xt::DocumentSetup setup;
    setup.pageWidth = xt::toFixed(300);
    setup.pageHeight = xt::toFixed(200);
    setup.pageCount = pages;
    project = xt::newProject(setup);
    doc = xt::xtGetCurDocRef();
    return doc;
  }
  // A box on the page (single-sided: spread = page), in page coordinates.
  boxid box(std::int16_t page, std::int16_t kind, double left, double top, double right,
            double bottom) {
    xt::BoxSpecRef spec = xt::newBoxSpec(doc, kind, 5);
    xt::setBoxSpecBounds(
        spec, {xt::toFixed(top), xt::toFixed(left), xt::toFixed(bottom), xt::toFixed(right)});
    boxid b = xt::createBox(spec, xt::spreadOfPage(doc, page));
    xt::disposeBoxSpec(spec);
    EXPECT_NE(b, nullptr);
    return b;
  }
  boxid textBox(std::int16_t page, const std::string& text, int frameNumber, double top = 20,
                double bottom = 60) {
    boxid b = box(page, xt::kContentText, 20, top, 280, bottom);
    xt::insertStoryChars(xt::storyOfBox(b), 0, utf16FromUTF8(text));
    if (frameNumber > 0) setFrameNumberForFrame(b, frameNumber);
    return b;
  }
  // Saves the project as dir/NAME.qxp.
  std::string save(const std::string& name = "Letter") {
    const std::string path = (dir / (name + ".qxp")).string();
    EXPECT_EQ(xt::saveProjectAs(project, path), 0) << xt::lastProjectError();
    return path;
  }

  static RowMapping row(const std::vector<std::pair<std::string, std::string>>& entries) {
    return RowMapping::withEntries(entries);
  }
  static std::vector<RowMapping> names(const std::vector<std::string>& values) {
    std::vector<RowMapping> rows;
    for (const auto& v : values) rows.push_back(row({{"Name", v}}));
    return rows;
  }

  // The record as the confirmed run dialog leaves it: range 1-rows, the
  // step the number of slots, a PDF style or none.
  void setupRun(ActionData& ad, std::vector<RowMapping> rows, const std::string& pdfStyle,
                const std::string& docName = "Letter") {
    ad.docRef = doc;
    ad.docName = docName;
    ad.rows = std::move(rows);
    if (!ad.rows.empty()) ad.keys = ad.rows.front().allKeys();
    ad.numberOfRows = std::int32_t(ad.rows.size());
    ad.numberOfPages = ad.pageCntDoc = xt::pageCount(doc);
    ad.maxFrameNumber = std::max(1, maxFrameNumberForDoc(doc));
    ad.uniqueFrameNumbers = std::max(1, uniqueFrameNumbersForDoc(doc));
    ad.startNr = 1;
    ad.offset = ad.maxFrameNumber;
    ad.copiesTotal = (ad.numberOfRows + ad.uniqueFrameNumbers - 1) / ad.uniqueFrameNumbers;
    ad.pdfStyleName = pdfStyle;
    ad.deleteStaticPDF = true;
    ad.rules = std::make_shared<const RuleResults>();
  }

  std::string outPath(const std::string& name) const { return (dir / "Brevora" / name).string(); }

  xt::ProjectRef project = -1;
  DocRef doc = kNoDocRef;
  std::filesystem::path dir;
  std::vector<std::string> messages;
  std::vector<std::string> informative;

 private:
  MessageSink previousSink_;
};
