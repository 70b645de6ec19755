// The rule editor driven by a scripted person: the checks of the OK button,
// the test button's sample record and message, the fields' Return and Tab.

#include "rules/RuleController.h"

#include <gtest/gtest.h>

#include "appkit/Application.h"
#include "appkit/Events.h"
#include "support/Localization.h"
#include "ui/Alerts.h"
#include "xt/XT.h"

namespace {

class RuleEditor : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!hasStringTable()) setupStrings(kLanguageFromSystem);
    previousSource_ = appkit::Application::shared().setEventSource(&person);
    previousSink_ = installAlertSink();
    xt::resetHost();
    xt::newProject();
    doc_ = xt::xtGetCurDocRef();
  }
  void TearDown() override {
    setMessageSink(previousSink_);
    appkit::Application::shared().setEventSource(previousSource_);
    xt::resetHost();
  }
  void script(const std::string& text) {
    std::string error;
    ASSERT_TRUE(person.addScript(text, &error)) << error;
  }
  int beeps() const { return appkit::Application::shared().beepCount(); }
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const auto& a : person.alerts()) out.push_back(a.message);
    return out;
  }

  appkit::ScriptedEventSource person;
  DocRef doc_ = -1;

 private:
  appkit::EventSource* previousSource_ = nullptr;
  MessageSink previousSink_;
};

TEST_F(RuleEditor, FieldsShowTheRuleAndOkTakesThemBack) {
  Rule rule{"Total", "Country", "D=Deutschland"};
  script("text 3 Land; text 5 F=France; click 1");
  ASSERT_TRUE(RuleController::runModal(rule, {"Other"}));
  EXPECT_EQ(rule, (Rule{"Land", "Country", "F=France"}));
  EXPECT_EQ(person.pending(), 0u);
}

TEST_F(RuleEditor, TakenOrEmptyNameAndEmptyBodyAreRefusedWithABeep) {
  Rule rule{"Mine", "", "return 1"};
  const int before = beeps();
  // Another rule's name, then an empty name: refused, the dialog stays.
  script("text 3 Other; click 1; text 3; click 1");
  // An empty body (a script, then a table): refused too.
  script("text 3 Mine; text 5; click 1; text 4 Country; click 1");
  // A person who gives up: the run ends with nobody answering.
  EXPECT_FALSE(RuleController::runModal(rule, {"Other"}));
  EXPECT_EQ(beeps() - before, 4);
  EXPECT_EQ(rule, (Rule{"Mine", "", "return 1"}));
  EXPECT_TRUE(messages().empty());  // beeps, no message text

  // The rule's own, unchanged name is no conflict.
  script("click 1");
  EXPECT_TRUE(RuleController::runModal(rule, {"Other"}));
}

TEST_F(RuleEditor, RefusalPutsTheFocusWhereTheFaultIs) {
  Rule rule{"Mine", "", "return 1"};
  RuleController controller;
  script("text 3 Other; click 1; escape");
  controller.runModalWithNames(rule, {"Other"});
  EXPECT_EQ(controller.panel->firstResponder(), controller.nameField);
  script("text 5; click 1; escape");
  controller.runModalWithNames(rule, {"Other"});
  EXPECT_EQ(controller.panel->firstResponder(), controller.replacementsField);
}

TEST_F(RuleEditor, CancelLeavesTheRuleAlone) {
  Rule rule{"Mine", "", "return 1"};
  script("text 3 Changed; text 5 return 2; click 2");
  EXPECT_FALSE(RuleController::runModal(rule, {}));
  script("text 3 Changed; escape");
  EXPECT_FALSE(RuleController::runModal(rule, {}));
  EXPECT_EQ(rule, (Rule{"Mine", "", "return 1"}));
}

TEST_F(RuleEditor, TestShowsTheResultOfTheSampleRecordExactly) {
  Rule rule{"T", "", ""};
  script("text 4 a=1, b = 2; text 5 return [$a, '$b ']; click 6; answer 1");
  script("text 5 return '100% %d %@'; click 6; answer 1");
  script("text 5 throw new Error('bad ' + $a); click 6; answer 1");
  script("click 2");
  EXPECT_FALSE(RuleController::runModal(rule, {}));
  const auto shown = messages();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0], "1\n 2");
  EXPECT_EQ(shown[1], "100% %d %@");
  EXPECT_NE(shown[2].find("bad 1"), std::string::npos) << shown[2];
  // The last press is kept as an error, with the text it showed.
  ASSERT_TRUE(RuleController::lastTest());
  EXPECT_TRUE(RuleController::lastTest()->failed);
  EXPECT_EQ(RuleController::lastTest()->text, shown[2]);
}

TEST_F(RuleEditor, ReturnAndTabEditTheFieldInsteadOfEndingIt) {
  Rule rule{"R", "", ""};
  script("text 5 if ($x); return 5; tab-key 5; text 3 R; focus 5; click 1");
  // After "text" the field holds the typed text; Return and Tab append.
  ASSERT_TRUE(RuleController::runModal(rule, {}));
  EXPECT_EQ(rule.replacements, "if ($x)\n  ");
}

TEST_F(RuleEditor, TestedSampleValuesKeptInTheColumnMakeATableRule) {
  Rule rule{"S", "", "return $a"};
  script("text 4 a=1; click 6; answer 1; click 1");
  ASSERT_TRUE(RuleController::runModal(rule, {}));
  EXPECT_FALSE(rule.isScriptRule());
  EXPECT_EQ(rule.contentOf, "a=1");
}

TEST_F(RuleEditor, EditRuleAddsChangesAndSavesTheDocumentsRules) {
  script("text 3 Twice; text 5 return $Age * 2; click 1");
  ASSERT_TRUE(editRule(doc_, std::nullopt));
  script("text 3 Again; text 5 return 1; click 1");
  ASSERT_TRUE(editRule(doc_, std::nullopt));
  // Renaming onto another rule's name is refused; the person then cancels.
  script("text 3 Twice; click 1; click 2");
  EXPECT_FALSE(editRule(doc_, "Again"));
  script("text 5 return $Age * 3; click 1");
  ASSERT_TRUE(editRule(doc_, "Twice"));
  EXPECT_FALSE(editRule(doc_, "Missing"));
  const std::vector<Rule> rules = rulesForDoc(doc_);
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[0], (Rule{"Again", "", "return 1"}));
  EXPECT_EQ(rules[1], (Rule{"Twice", "", "return $Age * 3"}));
}

}  // namespace
