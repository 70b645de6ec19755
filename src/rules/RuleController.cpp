/*
 * Runs the modal rule dialog and the command behind it. editRule loads the document's rules, hands
 * a copy of one of them (or a blank rule) to runModal, and saves the list only after a confirmed
 * run. The constructor registers outlets and actions by name for the layout; awakeFromLayout then
 * fills the fields from rule_, so rule_ must be set before the layout is loaded. The OK and Cancel
 * handlers stop the run, and confirmed_ together with the stop code decides the answer.
 */
#include "rules/RuleController.h"

#include <algorithm>
#include <exception>

#include "appkit/Application.h"
#include "host/Switches.h"
#include "rules/ScriptEvaluation.h"
#include "support/Localization.h"
#include "ui/Desktop.h"
#include "ui/Localize.h"

namespace {

// One function-local static shared by all controllers, so the outcome outlives the controller that
// wrote it.
std::optional<RuleController::TestOutcome>& lastTestOutcome() {
  static std::optional<RuleController::TestOutcome> outcome;
  return outcome;
}

}  // namespace

const std::optional<RuleController::TestOutcome>& RuleController::lastTest() {
  return lastTestOutcome();
}

RuleController::RuleController() {
  registerOutlet("panel", &panel);
  registerOutlet("nameField", &nameField);
  registerOutlet("contentOfField", &contentOfField);
  registerOutlet("replacementsField", &replacementsField);
  registerAction("doOkBtn:", [this](appkit::Object* sender) { doOkBtn(sender); });
  registerAction("doCancelBtn:", [this](appkit::Object* sender) { doCancelBtn(sender); });
  registerAction("doTestBtn:", [this](appkit::Object* sender) { doTestBtn(sender); });
}

// Clears a field's delegate only where it is still this controller; a delegate set by someone else
// stays.
RuleController::~RuleController() {
  // The fields die with the layout's objects; none may call back.
  for (appkit::TextField* field : {nameField, contentOfField, replacementsField})
    if (field && field->delegate() == this) field->setDelegate(nullptr);
}

bool RuleController::runModal(Rule& rule, const std::vector<std::string>& names) {
  [[maybe_unused]] MyModalDialogState modal;
  RuleController controller;
  return controller.runModalWithNames(rule, names);
}

bool RuleController::runModalWithNames(Rule& rule, const std::vector<std::string>& names) {
  // Keeps a pointer, not a copy: the caller's rule must outlive the run, and doOkBtn writes
  // straight into it.
  rule_ = &rule;
  names_ = names;
  confirmed_ = false;
  if (!loadNib("Rule", *this) || !panel) return false;
  const long code = runModalForWindow(panel);
  return confirmed_ && code == appkit::kModalResponseOK;
}

void RuleController::awakeFromLayout() {
  localizeWindow(panel);
  if (!rule_) return;
  if (nameField) nameField->setText(rule_->name);
  if (contentOfField) contentOfField->setText(rule_->contentOf);
  if (replacementsField) replacementsField->setText(rule_->replacements);
}

// Both checks come before the first write, so a refused press leaves the rule untouched and the
// dialog open. The comparison is exact: with "Total" taken, "total" is accepted. The rule's own
// old name is not in names_, so keeping it passes.
void RuleController::doOkBtn(appkit::Object*) {
  const std::string name = nameField ? nameField->text() : std::string();
  if (name.empty() || std::find(names_.begin(), names_.end(), name) != names_.end()) {
    beep();
    if (panel) panel->makeFirstResponder(nameField);
    return;
  }
  const std::string body = replacementsField ? replacementsField->text() : std::string();
  if (body.empty()) {
    beep();
    if (panel) panel->makeFirstResponder(replacementsField);
    return;
  }
  if (rule_) {
    rule_->name = name;
    rule_->contentOf = contentOfField ? contentOfField->text() : std::string();
    rule_->replacements = body;
  }
  confirmed_ = true;
  appkit::Application::shared().stopModalWithCode(appkit::kModalResponseOK);
}

void RuleController::doCancelBtn(appkit::Object*) {
  confirmed_ = false;
  appkit::Application::shared().stopModalWithCode(appkit::kModalResponseCancel);
}

void RuleController::doTestBtn(appkit::Object*) {
  const RowMapping record = sampleRecord(contentOfField ? contentOfField->text() : "");
  std::optional<std::string> error;
  RuleResult result;
  try {
    result = stringsWithJavascript(replacementsField ? replacementsField->text() : "", record,
                                   nameField ? nameField->text() : "", error);
  } catch (const std::exception& e) {
    error = e.what();
  }
  // Relies on error staying empty after a successful evaluation; a script's error text and a
  // caught exception both end up here.
  if (error) {
    lastTestOutcome() = TestOutcome{true, *error};
    showMessage(*error);
    return;
  }
  std::string joined;
  for (std::size_t i = 0; i < result.size(); ++i) {
    if (i) joined += '\n';
    joined += result[i];
  }
  lastTestOutcome() = TestOutcome{false, joined};
  showMessage(joined);
}

// Returning true marks the command as handled, which keeps Return and Tab from ending the editing.
bool RuleController::doCommandBySelector(appkit::TextField& field, std::string_view selector) {
  if (selector == "insertNewline:") {
    field.insertText("\n");
    return true;
  }
  if (selector == "insertTab:") {
    field.insertText("  ");
    return true;
  }
  return false;
}

bool editRule(DocRef doc, std::optional<std::string_view> ruleName) {
  std::vector<Rule> rules = rulesForDoc(doc);
  if (!ruleName) {
    Rule rule = Rule::rule();
    if (!RuleController::runModal(rule, namesForRules(rules, rule.name))) return false;
    rules.push_back(std::move(rule));
  } else {
    auto it = std::find_if(rules.begin(), rules.end(),
                           [&](const Rule& r) { return r.name == *ruleName; });
    if (it == rules.end()) return false;
    // Edits a copy so that a cancelled run leaves the list entry as it was. With duplicate names
    // the first match is edited.
    Rule edited = *it;
    if (!RuleController::runModal(edited, namesForRules(rules, it->name))) return false;
    *it = std::move(edited);
  }
  saveRules(rules, doc);
  return true;
}
