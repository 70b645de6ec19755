// brevora rules: the rules of a project's front layout, as the palette's
// rules menu and the rule editor handle them.
//   PROJECT list [--json] | show NAME [--json] | add | edit NAME |
//   delete NAME --yes | test NAME --sample "a=1, b=2"

#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Args.h"
#include "Commands.h"
#include "HostSession.h"
#include "Json.h"
#include "Palette.h"
#include "rules/Rule.h"
#include "rules/RuleController.h"
#include "rules/ScriptEvaluation.h"
#include "support/Files.h"
#include "support/Localization.h"

namespace app {

namespace {

constexpr const char* kUsage =
    "usage: brevora rules PROJECT list [--json]\n"
    "       brevora rules PROJECT show NAME [--json]\n"
    "       brevora rules PROJECT add --name NAME [--column COLUMN] (--body TEXT | --body-file "
    "FILE)\n"
    "       brevora rules PROJECT edit NAME [--name NEW] [--column COLUMN]\n"
    "                                       [--body TEXT | --body-file FILE]\n"
    "       brevora rules PROJECT delete NAME --yes\n"
    "       brevora rules PROJECT test NAME --sample \"a=1, b=2\" [--body TEXT | --body-file "
    "FILE]\n"
    "\n"
    "  list     the rules of the project's front layout: name, kind (script or table)\n"
    "           and the table's column\n"
    "  show     one rule: its name, column and body (or table)\n"
    "  add      a new rule; without --column a script rule (--body is a JavaScript\n"
    "           function body, $Column stands for a column's value), with --column a\n"
    "           table rule (--body holds key=value lines)\n"
    "  edit     changes the given parts of a rule; --column \"\" makes it a script rule\n"
    "  delete   removes a rule (asks first: --yes answers yes)\n"
    "  test     the rule editor's Test button: evaluates the rule's body (or --body) as\n"
    "           a script over the sample values and prints the result, its strings\n"
    "           on separate lines; the rule itself is left as it was\n"
    "\n"
    "A name must be non-empty and no other rule's name; a body must not be empty.\n"
    "Changes are saved to the project at once.\n";

constexpr const char* kName = "rules";

int fail(const std::string& message) { return failure(kName, message); }

std::string jsonRule(const Rule& r) {
  return "{\"name\": " + jsonString(r.name) + ", \"kind\": \"" +
         (r.isScriptRule() ? "script" : "table") + "\", \"contentOf\": " + jsonString(r.contentOf) +
         ", \"replacements\": " + jsonString(r.replacements) + "}";
}

// The body from --body or --body-file; none when neither is given. bad is
// set (after a message) when the file cannot be read.
std::optional<std::string> bodyOption(const Args& args, bool& bad) {
  auto body = args.value("body");
  auto file = args.value("body-file");
  if (!file) return body;
  std::optional<std::string> text;
  if (std::string why = inputFileProblem(*file); !why.empty()) {
    fail(why);
  } else if (!(text = dataWithContentsOfFile(*file))) {
    fail(displayPath(*file) + ": cannot be read");
  }
  bad = !text;
  return text;
}

Rule* findRule(std::vector<Rule>& rules, const std::string& name) {
  for (Rule& r : rules)
    if (r.name == name) return &r;
  return nullptr;
}

// The rule editor's checks; false (after a message) when the rule is refused.
bool acceptable(const Rule& rule, const std::vector<std::string>& otherNames) {
  if (rule.name.empty()) {
    fail("a rule needs a name (--name)");
    return false;
  }
  for (const auto& n : otherNames)
    if (n == rule.name) {
      fail("a rule named '" + rule.name + "' exists already");
      return false;
    }
  if (rule.replacements.empty()) {
    fail(rule.isScriptRule() ? "the rule's body is empty (--body or --body-file)"
                             : "the rule's table is empty (--body or --body-file)");
    return false;
  }
  return true;
}

// The editor accepts any name, but a script rule whose name cannot name a
// JavaScript function always fails; say so.
void warnAboutName(const Rule& rule) {
  if (rule.isScriptRule() && !isScriptFunctionName(rule.name))
    std::fprintf(stderr,
                 "brevora rules: warning: '%s' is no JavaScript name; as a script rule it gives "
                 "an error for every record\n",
                 rule.name.c_str());
}

// The palette's placeholder table, whose context menu holds the rule
// commands: they are there only while the layout's data source is loaded
// (the rules' rows follow the columns' rows).
constexpr int kTableTag = 20;

class PaletteTable {
 public:
  explicit PaletteTable(HostSession& session) : session_(session), palette_(kName, nullptr) {
    if (!palette_.ok()) return;
    const MyTabData* data = palette_.controller().tabData();
    if (!data || data->keys().empty()) {
      fail(
          "the palette offers its rule commands only while the layout's data source is "
          "loaded; choose one with 'brevora data use'");
      return;
    }
    ok_ = true;
  }
  bool ok() const { return ok_; }
  appkit::ScriptedEventSource& events() { return palette_.events(); }
  void send() { palette_.sendFirst(); }
  // The table row of the rule: after the columns and the "-" row.
  long rowOf(const std::string& name) {
    const BrevoraPanelController& c = palette_.controller();
    const long n = static_cast<long>(c.tabData()->keys().size());
    for (std::size_t i = 0; i < c.rules().size(); ++i)
      if (c.rules()[i].name == name) return n + 1 + static_cast<long>(i);
    return -1;
  }
  // The layout's rules as they are stored now.
  std::vector<Rule>& rules() {
    rules_ = rulesForDoc(session_.doc());
    return rules_;
  }

 private:
  HostSession& session_;
  Palette palette_;
  bool ok_ = false;
  std::vector<Rule> rules_;
};

// The rule editor's fields (resources/layouts/Rule.xml), typed when given,
// then OK.
void fillEditor(appkit::ScriptedEventSource& events, const std::optional<std::string>& name,
                const std::optional<std::string>& column, const std::optional<std::string>& body) {
  if (name) events.setText(3, *name);
  if (column) events.setText(4, *column);
  if (body) events.setText(5, *body);
  events.click(1);
}

}  // namespace

int cmdRules(int argc, char** argv) {
  Args args(argc, argv, {"json", "yes"});
  if (args.helpWanted())
    return printHelp(kUsage, "done (for test: the rule gave a result)",
                     "the project or the body file is missing or unreadable, the project\n"
                     "     cannot be saved, the rule is refused or unknown, the question was\n"
                     "     not answered with --yes, or the tested script failed");
  if (auto why =
          args.problem({"json", "yes", "name", "column", "body", "body-file", "sample"}, 2, 3);
      !why.empty())
    return usageError(kName, why);
  const auto& pos = args.positional();
  const std::string& path = pos[0];
  const std::string& action = pos[1];
  const bool needsName =
      action == "show" || action == "edit" || action == "delete" || action == "test";
  if (action != "list" && action != "add" && !needsName)
    return usageError(kName, "unknown action '" + displayPath(action) + "'");
  if (pos.size() != (needsName ? 3u : 2u))
    return usageError(
        kName, action + (needsName ? " takes one rule name" : " takes no further arguments"));
  if (action == "test" && !args.value("sample"))
    return usageError(kName, "test needs --sample \"column=value, ...\"");
  if (args.value("body") && args.value("body-file"))
    return usageError(kName, "give --body or --body-file, not both");
  bool badBody = false;
  std::optional<std::string> body = bodyOption(args, badBody);
  if (badBody) return kExitFailed;

  auto session = HostSession::open(path, kName);
  if (!session) return kExitFailed;
  std::vector<Rule> rules = rulesForDoc(session->doc());

  if (action == "list") {
    if (args.has("json")) {
      std::string out = "[";
      for (std::size_t i = 0; i < rules.size(); ++i) out += (i ? ",\n " : "") + jsonRule(rules[i]);
      std::printf("%s]\n", out.c_str());
    } else {
      for (const Rule& r : rules)
        std::printf("%s\t%s%s%s\n", r.name.c_str(), r.isScriptRule() ? "script" : "table",
                    r.isScriptRule() ? "" : "\t", r.contentOf.c_str());
    }
    return kExitOk;
  }

  if (action == "add") {
    Rule rule = Rule::rule();
    rule.name = args.value("name", "");
    rule.contentOf = args.value("column", "");
    rule.replacements = body.value_or("");
    if (!acceptable(rule, namesForRules(rules, ""))) return kExitFailed;
    PaletteTable table(*session);
    if (!table.ok()) return kExitFailed;
    table.events().rightClickRow(kTableTag, 0).chooseMenuItem(localizeString("new…"));
    fillEditor(table.events(), rule.name, rule.contentOf, rule.replacements);
    table.send();
    if (!findRule(table.rules(), rule.name)) return fail("the rule editor did not add the rule");
    if (!session->save()) return kExitFailed;
    warnAboutName(rule);
    std::printf("added rule '%s'\n", rule.name.c_str());
    return kExitOk;
  }

  const std::string& name = pos[2];
  Rule* rule = findRule(rules, name);
  if (!rule) {
    fail("no rule named '" + name + "' in " + path);
    return kExitFailed;
  }

  if (action == "show") {
    if (args.has("json")) {
      std::printf("%s\n", jsonRule(*rule).c_str());
    } else {
      std::printf("name: %s\nkind: %s\ncolumn: %s\n\n%s", rule->name.c_str(),
                  rule->isScriptRule() ? "script" : "table", rule->contentOf.c_str(),
                  rule->replacements.c_str());
      if (rule->replacements.empty() || rule->replacements.back() != '\n') std::printf("\n");
    }
    return kExitOk;
  }

  if (action == "edit") {
    Rule changed = *rule;
    if (auto n = args.value("name")) changed.name = *n;
    if (auto c = args.value("column")) changed.contentOf = *c;
    if (body) changed.replacements = *body;
    if (!acceptable(changed, namesForRules(rules, name))) return kExitFailed;
    PaletteTable table(*session);
    if (!table.ok()) return kExitFailed;
    table.events()
        .rightClickRow(kTableTag, table.rowOf(name))
        .chooseMenuItem(localizeString("edit…"));
    fillEditor(table.events(), args.value("name"), args.value("column"), body);
    table.send();
    const Rule* now = findRule(table.rules(), changed.name);
    if (!now || !(*now == changed)) return fail("the rule editor did not change the rule");
    if (!session->save()) return kExitFailed;
    warnAboutName(changed);
    std::printf("changed rule '%s'\n", changed.name.c_str());
    return kExitOk;
  }

  if (action == "delete") {
    // The palette asks before it deletes a rule.
    session->answerQuestions(args.has("yes"));
    PaletteTable table(*session);
    if (!table.ok()) return kExitFailed;
    table.events()
        .rightClickRow(kTableTag, table.rowOf(name))
        .chooseMenuItem(localizeString("delete…"));
    table.send();
    if (findRule(table.rules(), name)) return kExitFailed;
    if (!session->save()) return kExitFailed;
    std::printf("deleted rule '%s'\n", name.c_str());
    return kExitOk;
  }

  // test: the table's menu opens the rule in the editor; the sample goes
  // into its column field (and --body into its body field), the Test button
  // evaluates the body as a script over it, and Cancel leaves the rule as
  // it was. What Test showed is printed: a result on standard output, an
  // error as the command's failure.
  PaletteTable table(*session);
  if (!table.ok()) return kExitFailed;
  table.events()
      .rightClickRow(kTableTag, table.rowOf(name))
      .chooseMenuItem(localizeString("edit…"))
      .setText(4, *args.value("sample"));
  if (body) table.events().setText(5, *body);
  table.events().click(6).answerAlert(1).click(2);
  // The message the Test button shows is the command's result, printed
  // once below (on standard output, or as the failure); other messages go
  // on to the session.
  MessageSink messages;
  messages = setMessageSink([&messages](const Alert& alert) {
    const auto& shown = RuleController::lastTest();
    if (shown && alert.message == shown->text) return kAlertDefault;
    return messages(alert);
  });
  table.send();
  setMessageSink(std::move(messages));
  const std::optional<RuleController::TestOutcome>& outcome = RuleController::lastTest();
  if (!outcome) return fail("the rule editor did not test the rule");
  if (outcome->failed) return fail(outcome->text);
  std::printf("%s\n", outcome->text.c_str());
  return kExitOk;
}

}  // namespace app
