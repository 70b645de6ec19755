/*
 * Computes rule values, from JavaScript or from a replacement table. For a script rule,
 * valuesForRule substitutes every record into the body, passes the bodies to the shared engine as
 * one batch, and turns the outcomes into results plus an account of failures. A table rule needs
 * no engine: it looks up the record's column value in the parsed replacements. The editor's test
 * takes the same substitution and engine path with a single record built by sampleRecord. Results
 * and records correspond by index throughout, so no step may drop or reorder an entry.
 */
#include "rules/ScriptEvaluation.h"

#include "data/MyTabData.h"
#include "js/JsEngine.h"
#include "rules/Rule.h"
#include "rules/ScriptLimits.h"
#include "support/Prefs.h"
#include "support/Log.h"

std::string substituteRecord(std::string_view body, const RowMapping& record) {
  std::string text(body);
  std::string pattern;
  std::string next;
  // Columns are applied one after another to the growing text, so order matters: with a="$b"
  // followed by b="2", "$a" becomes "$b" and then "2"; with b first it stays "$b".
  record.forEachEntry([&](std::string_view key, std::string_view value) {
    pattern.assign(1, '$');
    pattern.append(key);
    std::size_t at = text.find(pattern);
    if (at == std::string::npos) return;
    next.clear();
    std::size_t from = 0;
    while (at != std::string::npos) {
      next.append(text, from, at - from);
      next.append(value);
      // Continues behind the match in the old text, so an inserted value is not searched again for
      // the same column. A column a whose value is "$a" therefore ends after one pass instead of
      // looping forever.
      from = at + pattern.size();
      at = text.find(pattern, from);
    }
    next.append(text, from, std::string::npos);
    text.swap(next);
  });
  return text;
}

std::string scriptForRule(std::string_view name, std::string_view substitutedBody) {
  std::string script;
  // The fixed parts take 20 characters (4 + 15 + 1), so 24 spare ones avoid a reallocation.
  script.reserve(name.size() + substitutedBody.size() + 24);
  script.append("var ").append(name).append(" = function() {");
  script.append(substitutedBody).append("}");
  return script;
}

// Without a preferences object the limits come from scriptLimits() with no lookup.
js::JsLimits currentScriptLimits() {
  // Read at every evaluation, so a changed preference holds from the next one.
  if (!gPrefs) return scriptLimits();
  return scriptLimits([](std::string_view key, std::string_view fallback) {
    return gPrefs->stringForKey(key, fallback);
  });
}

namespace {

const RowMapping& orEmpty(const RowMapping* record) {
  static const RowMapping kEmpty;
  return record ? *record : kEmpty;
}

// The engine's outcome for every record: the body with the record
// substituted, evaluated as scriptForRule's text.
std::vector<js::JsOutcome> outcomesForRecords(std::string_view body,
                                              std::span<const RowMapping* const> records,
                                              std::string_view name, const js::JsLimits& limits) {
  std::vector<std::string> bodies;
  bodies.reserve(records.size());
  for (const RowMapping* record : records)
    bodies.push_back(substituteRecord(body, orEmpty(record)));
  return js::JsEngine::shared().evaluateBatch(bodies, name, limits, js::JsSource::FunctionBody);
}

// Moves the strings out of the outcome, so call it once per outcome. A failed one yields one empty
// string, not an empty vector.
RuleResult resultOf(js::JsOutcome& outcome) {
  if (outcome.error) return RuleResult{std::string()};
  return std::move(outcome.strings);
}

}  // namespace

std::vector<RuleResult> stringsWithJavascript(std::string_view body,
                                              std::span<const RowMapping* const> records,
                                              std::string_view name,
                                              std::vector<std::optional<std::string>>* errors,
                                              const js::JsLimits& limits) {
  std::vector<js::JsOutcome> outcomes = outcomesForRecords(body, records, name, limits);
  std::vector<RuleResult> results;
  results.reserve(outcomes.size());
  // Resets the caller's vector first, so entries from an earlier batch cannot remain.
  if (errors) errors->assign(outcomes.size(), std::nullopt);
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    if (outcomes[i].error && errors) (*errors)[i] = outcomes[i].error;
    results.push_back(resultOf(outcomes[i]));
  }
  return results;
}

RuleResult stringsWithJavascript(std::string_view body, const RowMapping& record,
                                 std::string_view name, std::optional<std::string>& error) {
  const RowMapping* one = &record;
  std::vector<std::optional<std::string>> errors;
  std::vector<RuleResult> results = stringsWithJavascript(
      body, std::span<const RowMapping* const>(&one, 1), name, &errors, currentScriptLimits());
  // Assigns only on failure. Indexing element 0 is valid because one record went in and one
  // outcome comes back per record.
  if (errors[0]) error = std::move(errors[0]);
  return std::move(results[0]);
}

RuleResult tableValueForRecord(const Rule& rule, const RowMapping* record) {
  std::optional<std::string_view> value;
  if (record) value = record->valueForKey(rule.contentOf);
  if (!value) return RuleResult{std::string()};
  auto dict = rule.replacementsDict();
  auto it = dict.find(*value);
  // With the table line "1=one", the value "1" gives "one", while "2" has no entry and passes
  // through as "2".
  return RuleResult{it != dict.end() ? it->second : std::string(*value)};
}

std::vector<RuleResult> valuesForRule(const Rule& rule, const MyTabData& tabData,
                                      const js::JsLimits& limits, RuleFailures* failures) {
  const std::int64_t n = tabData.numberOfRows();
  // Gives a table rule its complete account: the record count with zero failures, so failed() is
  // false. A script rule overwrites it at the end.
  if (failures) *failures = RuleFailures{rule.name, n};
  std::vector<RuleResult> results;
  if (!rule.isScriptRule()) {
    // Parsed once for the whole table, where tableValueForRecord parses it again on each call.
    auto dict = rule.replacementsDict();
    results.reserve(static_cast<std::size_t>(n));
    for (std::int64_t r = 0; r < n; ++r) {
      const RowMapping* record = tabData.mappingForRow(r);
      std::optional<std::string_view> value;
      if (record) value = record->valueForKey(rule.contentOf);
      if (!value) {
        results.push_back(RuleResult{std::string()});
        continue;
      }
      auto it = dict.find(*value);
      results.push_back(RuleResult{it != dict.end() ? it->second : std::string(*value)});
    }
    return results;
  }
  std::vector<const RowMapping*> records;
  records.reserve(static_cast<std::size_t>(n));
  // Null rows are kept as null pointers; leaving them out would shift the results and the logged
  // record numbers.
  for (std::int64_t r = 0; r < n; ++r) records.push_back(tabData.mappingForRow(r));
  js::JsLimits ruleLimits = limits;
  ruleLimits.maxOverruns = kMaxRuleOverruns;
  std::vector<js::JsOutcome> outcomes =
      outcomesForRecords(rule.replacements, records, rule.name, ruleLimits);
  RuleFailures account;
  account.rule = rule.name;
  account.records = n;
  results.reserve(outcomes.size());
  for (std::size_t r = 0; r < outcomes.size(); ++r) {
    js::JsOutcome& o = outcomes[r];
    if (o.error) {
      ++account.failedRecords;
      account.overruns += o.overran;
      // A skipped record counts as failed too, but gets no log line and cannot become the first
      // failure, since it was not run. With 40 records, 3 overruns and 37 skipped, failedRecords
      // is 40 and skippedRecords 37.
      if (o.notEvaluated) {
        ++account.skippedRecords;
      } else {
        MyLog("rule %@, record %lld: %@", rule.name, static_cast<long long>(r + 1), *o.error);
        if (account.firstRecord == 0) {
          account.firstRecord = static_cast<std::int64_t>(r + 1);
          account.firstError = *o.error;
        }
      }
    }
    results.push_back(resultOf(o));
  }
  if (account.stopped())
    MyLog(
        "rule %@: stopped after running past its time limit %lld times; %lld records not "
        "evaluated",
        rule.name, static_cast<long long>(account.overruns),
        static_cast<long long>(account.skippedRecords));
  // Moves the account away, so it has to follow the log message that reads it.
  if (failures) *failures = std::move(account);
  return results;
}

std::vector<RuleResult> valuesForRule(const Rule& rule, const MyTabData& tabData,
                                      RuleFailures* failures) {
  return valuesForRule(rule, tabData, currentScriptLimits(), failures);
}

RowMapping sampleRecord(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> entries;
  std::size_t start = 0;
  // The "<=" allows one last empty piece: "a=1," has size 4, so start 4 gives an empty piece,
  // which is skipped, and start 5 ends the loop. Empty text passes through once in the same way.
  while (start <= text.size()) {
    std::size_t end = text.find(',', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view piece = text.substr(start, end - start);
    while (!piece.empty() && (piece.front() == ' ' || piece.front() == '\t'))
      piece.remove_prefix(1);
    while (!piece.empty() && (piece.back() == ' ' || piece.back() == '\t')) piece.remove_suffix(1);
    // Trimming touched only the ends of the piece, so "a = 1" names the column "a " with the value
    // " 1". For "b=2=x" the value is "2".
    std::size_t eq = piece.find('=');
    std::string_view name = piece.substr(0, eq);
    std::string_view value;
    if (eq != std::string_view::npos) {
      value = piece.substr(eq + 1);
      value = value.substr(0, value.find('='));
    }
    if (!name.empty()) entries.emplace_back(std::string(name), std::string(value));
    start = end + 1;
  }
  return RowMapping::withEntries(entries);
}

bool isScriptFunctionName(std::string_view name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  for (char c : name) {
    auto u = static_cast<unsigned char>(c);
    // Bytes from 0x80 up belong to non-ASCII characters in UTF-8 and pass unjudged.
    if (u >= 0x80) continue;
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
          c == '$'))
      return false;
  }
  static constexpr std::string_view kReserved[] = {
      "break",  "case",     "catch",  "class",  "const",  "continue",   "debugger", "default",
      "delete", "do",       "else",   "enum",   "export", "extends",    "false",    "finally",
      "for",    "function", "if",     "import", "in",     "instanceof", "new",      "null",
      "return", "super",    "switch", "this",   "throw",  "true",       "try",      "typeof",
      "var",    "void",     "while",  "with"};
  // Whole-name, case-sensitive comparison: "if" is refused, "If" and "if2" pass.
  for (std::string_view r : kReserved)
    if (name == r) return false;
  return true;
}
