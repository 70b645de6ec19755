#pragma once
// The rule editor: a modal dialog (layout "Rule") that shows a rule's name,
// its column (contentOf) and its body or table (replacements), refuses an
// empty or taken name and an empty body, and tests the body as a script on
// sample values written into the column field ("a=1, b=2"). The rule is
// changed only when the person confirms; saving it is the caller's step.
//
// Field tags of the layout: 3 name, 4 column, 5 body; buttons 1 OK, 2 Cancel,
// 6 Test. In all three fields Return starts a new line and Tab inserts two
// spaces instead of ending the editing.
//
// May call: the rule model and script evaluation, the dialog helpers of
// src/ui, the modal-dialog scope of src/host, the string table. Main thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "appkit/Layout.h"
#include "appkit/View.h"
#include "appkit/Window.h"
#include "rules/Rule.h"

class RuleController : public appkit::LayoutOwner, public appkit::TextFieldDelegate {
 public:
  RuleController();
  ~RuleController() override;
  RuleController(const RuleController&) = delete;
  RuleController& operator=(const RuleController&) = delete;

  // Inside a modal-dialog scope, runs a new controller on the rule; true when
  // the person confirmed (the rule then holds the three fields). `names` are
  // the names the rule may not take (namesForRules with the rule's own name).
  static bool runModal(Rule& rule, const std::vector<std::string>& names);
  // Stores the rule and the names, loads the layout with this controller as
  // owner, runs the window modally, closes it; true exactly when the run
  // ended by the OK button. False when the layout cannot be loaded.
  bool runModalWithNames(Rule& rule, const std::vector<std::string>& names);

  // After loading: localizes the window and fills the fields from the rule.
  void awakeFromLayout() override;

  // OK: an empty or taken name beeps and focuses the name field; else an
  // empty body beeps and focuses the body field; else the fields go into the
  // rule and the run ends confirmed.
  void doOkBtn(appkit::Object* sender);
  // Ends the run cancelled; the rule stays as it was.
  void doCancelBtn(appkit::Object* sender);
  // Evaluates the body as a script rule over the sample record of the column
  // field (sampleRecord) with the name field as the function's name, and
  // shows the error, or the result strings joined by line feeds, exactly as
  // they are (percent signs included).
  void doTestBtn(appkit::Object* sender);

  // What a press of the Test button showed: the error (failed) or the
  // result strings joined by line feeds.
  struct TestOutcome {
    bool failed = false;
    std::string text;
  };
  // The outcome of the last Test press of any editor since the program
  // started (the controller itself ends with its modal run); none before
  // the first. Lets a caller that pressed Test tell a result from an error
  // without reading the alert's text.
  static const std::optional<TestOutcome>& lastTest();

  // Return inserts "\n", Tab two spaces; other commands take their course.
  bool doCommandBySelector(appkit::TextField& field, std::string_view selector) override;

  appkit::TextField* nameField = nullptr;
  appkit::TextField* contentOfField = nullptr;
  appkit::TextField* replacementsField = nullptr;
  appkit::Window* panel = nullptr;

 private:
  Rule* rule_ = nullptr;
  std::vector<std::string> names_;
  bool confirmed_ = false;
};

// What the palette's table context menu runs for its rule commands, on the
// document's rule list: edits the rule of that name (a new rule when none
// is given), and on confirmation adds a new rule, sorts and saves the list
// (saveRules). True when the list changed and was saved; false when the
// person cancelled, the layout cannot be loaded, or no rule has that name.
bool editRule(DocRef doc, std::optional<std::string_view> ruleName);
