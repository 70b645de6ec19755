#pragma once
// A scratch document of the stand-in host with detached stories to merge
// into, and helpers to write and read story text as UTF-8 (with "\r" for
// paragraph returns).

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "data/RowMapping.h"
#include "merge/MyTextModel.h"
#include "support/Strings.h"
#include "xt/XT.h"

class MergeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    xt::resetHost();
    project = xt::newProject();
    doc = xt::xtGetCurDocRef();
    collection = xt::storyCollectionForDoc(doc);
    sRuleResults = std::make_shared<const RuleResults>();
    sCharStyleIds = std::make_shared<const CharStyleIds>();
    sStyleSheets = nullptr;
  }
  void TearDown() override {
    sRuleResults = std::make_shared<const RuleResults>();
    sCharStyleIds = std::make_shared<const CharStyleIds>();
    sStyleSheets = nullptr;
    xt::resetHost();
  }

  xt::StoryRef storyWith(const std::string& text) {
    xt::StoryRef story = xt::newStory(collection);
    if (!text.empty()) xt::insertStoryChars(story, 0, utf16FromUTF8(text));
    return story;
  }
  static std::string textOf(xt::StoryRef story) { return utf8FromUTF16(xt::storyText(story)); }

  static RowMapping row(const std::vector<std::pair<std::string, std::string>>& entries) {
    return RowMapping::withEntries(entries);
  }

  // Adds a character style sheet to the document and publishes the
  // document's sheets in the merge tables, as setupTextModel does.
  std::int32_t addSheet(const std::string& name, const xt::CharAttrs& attrs) {
    xt::StyleSheetsRef sheets = xt::styleSheetsForDoc(doc);
    std::int32_t id = xt::addCharStyleSheet(sheets, utf16FromUTF8(name), attrs);
    auto ids = std::make_shared<CharStyleIds>(*sCharStyleIds);
    (*ids)[name] = id;
    sCharStyleIds = ids;
    sStyleSheets = sheets;
    return id;
  }

  xt::ProjectRef project = -1;
  xt::DocRef doc = -1;
  xt::StoryCollectionRef collection = nullptr;
};
