// Script rules and table rules evaluated over records.
#include "rules/ScriptEvaluation.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "data/MyTabData.h"
#include "js/JsEngine.h"
#include "rules/Rule.h"
#include "rules/ScriptLimits.h"
#include "support/Log.h"
#include "support/Prefs.h"
#include "support/Strings.h"

namespace {

using Strings = std::vector<std::string>;

RowMapping record(const std::vector<std::pair<std::string, std::string>>& entries) {
  return RowMapping::withEntries(entries);
}

Rule makeRule(std::string name, std::string contentOf, std::string replacements) {
  Rule r;
  r.name = std::move(name);
  r.contentOf = std::move(contentOf);
  r.replacements = std::move(replacements);
  return r;
}

TEST(Substitution, ReplacesEveryReferenceInRecordOrder) {
  // A value holding a reference to a later column is substituted too; the
  // record's order decides between a name and its prefix.
  RowMapping r = record({{"A", "$B!"}, {"B", "b"}, {"Age", "21"}});
  // Columns are replaced one after the other over the whole text. A turns "$A $B $A" into "$B! $B
  // $B!", and then B, which comes later in the record, turns that into "b! b b!".
  EXPECT_EQ(substituteRecord("$A $B $A", r), "b! b b!");
  // $A matches the start of $Age and gives "$B!ge", then B gives "b!ge". By the time the column
  // Age has its turn, no $Age is left.
  EXPECT_EQ(substituteRecord("$Age", r), "b!ge");  // "$A" comes first in the record
  RowMapping prefixFirst = record({{"Na", "x"}, {"Name", "Bob"}});
  EXPECT_EQ(substituteRecord("$Name", prefixFirst), "xme");
  RowMapping longFirst = record({{"Name", "Bob"}, {"Na", "x"}});
  // With the longer name first, $Name is used up before $Na is looked for, so both come out right.
  EXPECT_EQ(substituteRecord("$Name $Na", longFirst), "Bob x");
  // A $ that starts no column name of the record stays as it is.
  EXPECT_EQ(substituteRecord("cost $5 $", record({})), "cost $5 $");
  EXPECT_EQ(scriptForRule("f", "return 1"), "var f = function() {return 1}");
}

TEST(StringsWithJavascript, EvaluatesBodiesOverARecord) {
  struct Case {
    const char* body;
    Strings expected;
  };
  RowMapping r = record({{"Age", "21"}, {"Name", "'Ann'"}});
  // Values go in as source text: $Age * 2 becomes 21 * 2, and $Name is a string only because its
  // cell carries quotes. A body that returns nothing gives the word "undefined". The two-element
  // arrays come back as two strings, with null as an empty one, while the three-element array
  // becomes the single string "1,2,3".
  const Case cases[] = {
      {"return $Age * 2", {"42"}},
      {"var x = $Age", {"undefined"}},
      {"return [$Name, 'Bold']", {"Ann", "Bold"}},
      {"return [1, 2, 3]", {"1,2,3"}},
      {"return [$Name, null]", {"Ann", ""}},
      {"return '100%'", {"100%"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    std::optional<std::string> error;
    EXPECT_EQ(stringsWithJavascript(c.body, r, "Rule1", error), c.expected);
    EXPECT_FALSE(error) << *error;
  }
}

TEST(StringsWithJavascript, RulesSeeTheLanguageAndNothingOfTheEngine) {
  // The global object's own names, sorted: the built-ins of the language.
  std::optional<std::string> error;
  // Seen is in the list because the script declares the rule's function with var, which makes it a
  // property of the global object. The exact list means that a global added to the engine or
  // removed from it fails here.
  EXPECT_EQ(stringsWithJavascript("return Object.getOwnPropertyNames(globalThis).sort().join(' ')",
                                  record({}), "Seen", error),
            Strings{"Array ArrayBuffer Boolean DataView Date Error EvalError Float32Array "
                    "Float64Array Function Infinity Int16Array Int32Array Int8Array JSON Math "
                    "NaN Number Object Proxy RangeError ReferenceError Reflect RegExp Seen "
                    "String Symbol SyntaxError TextDecoder TextEncoder TypeError URIError "
                    "Uint16Array Uint32Array Uint8Array Uint8ClampedArray decodeURI "
                    "decodeURIComponent encodeURI encodeURIComponent escape eval globalThis "
                    "isFinite isNaN parseFloat parseInt undefined unescape"});
  EXPECT_FALSE(error) << *error;
  // Nothing of the engine is left to reach: no Duktape object (its Pointer
  // values show heap addresses), no plain buffers.
  const char* probes[] = {
      "return typeof Duktape",
      "return typeof Buffer + typeof CBOR + typeof performance",
      "return Object.getOwnPropertyNames(Uint8Array).sort().join(' ')",
      "return Object.getOwnPropertyNames(Math).length > 30",
  };
  // typeof on an undeclared name gives "undefined" instead of throwing, so three absent objects
  // join into the word three times over.
  const Strings expected[] = {{"undefined"},
                              {"undefinedundefinedundefined"},
                              {"BYTES_PER_ELEMENT length name prototype"},
                              {"true"}};
  for (size_t i = 0; i < std::size(probes); ++i) {
    SCOPED_TRACE(probes[i]);
    EXPECT_EQ(stringsWithJavascript(probes[i], record({}), "Seen", error), expected[i]);
    EXPECT_FALSE(error) << *error;
  }
}

TEST(StringsWithJavascript, FailuresGiveTheFallbackAndAnError) {
  RowMapping r = record({{"Age", "21"}});
  // The cases are a syntax error, a thrown error, a rule name that cannot name a function, and a
  // reference to an undeclared variable. Each has to give one empty string plus a message.
  const std::pair<const char*, const char*> cases[] = {
      {"return (", "r"},
      {"throw new Error('no')", "r"},
      {"return 1", "not an identifier"},
      {"return nothing", "r"},
  };
  for (const auto& [body, name] : cases) {
    SCOPED_TRACE(body);
    std::optional<std::string> error;
    EXPECT_EQ(stringsWithJavascript(body, r, name, error), Strings{""});
    ASSERT_TRUE(error);
    EXPECT_FALSE(error->empty());
  }
  std::optional<std::string> untouched = "kept";
  stringsWithJavascript("return 1", r, "r", untouched);
  // Success does not clear an earlier error, so a caller that tests error after the call must pass
  // in an empty one.
  EXPECT_EQ(untouched, "kept");
}

TEST(StringsWithJavascript, RecordsCannotSeeEachOther) {
  // Record 1 changes what it can and throws; record 2 must see none of it.
  const char* body =
      "if ($n == 1) { seen = 'leak'; String.prototype.x = 'changed'; "
      "Math.random = function() { return 4 }; Object.freeze(Object.prototype); "
      "throw new Error('first') } "
      "return [typeof seen, ''.x, Math.random() < 1, Object.isFrozen(Object.prototype)].join()";
  std::vector<RowMapping> rows;
  // The order 1, 2, 1, 2 puts a record that changes the globals ahead of each one that checks
  // them.
  for (int n : {1, 2, 1, 2}) rows.push_back(record({{"n", std::to_string(n)}}));
  std::vector<const RowMapping*> pointers;
  // The addresses are taken in a second loop because push_back may move the elements while rows
  // still grows.
  for (const RowMapping& r : rows) pointers.push_back(&r);
  std::vector<std::optional<std::string>> errors;
  std::vector<RuleResult> results = stringsWithJavascript(body, pointers, "Probe", &errors, {});
  // join() writes the undefined ''.x as nothing, hence the two commas in a row. A leaked
  // Math.random would return 4 and turn true into false, and a leaked freeze would turn the last
  // false into true.
  const std::string clean = "undefined,,true,false";
  EXPECT_EQ(results, (std::vector<RuleResult>{{""}, {clean}, {""}, {clean}}));
  EXPECT_NE(errors[0].value_or("").find("first"), std::string::npos);
  EXPECT_FALSE(errors[1]);
}

TEST(TableRule, LooksValuesUpOrPassesThemThrough) {
  Rule rule = makeRule("Land", "Country", "D=Deutschland\nF=France\n=none given");
  EXPECT_EQ(tableValueForRecord(rule, nullptr), Strings{""});
  // D is in the table and CH is not, so CH passes through unchanged. An empty cell matches the
  // line that starts with =, but a record without the Country column does not and gives an empty
  // string.
  const std::pair<RowMapping, std::string> cases[] = {
      {record({{"Country", "D"}}), "Deutschland"},
      {record({{"Country", "CH"}}), "CH"},
      {record({{"Country", ""}}), "none given"},
      {record({{"Other", "D"}}), ""},
  };
  for (const auto& [r, expected] : cases)
    EXPECT_EQ(tableValueForRecord(rule, &r), Strings{expected});
}

class ValuesForRule : public ::testing::Test {
 protected:
  void SetUp() override {
    table_.setupWithString("Name\tAge\tCountry\nAnn\t21\tD\nBob\t30\tF\nCid\t45\tX\n");
    ASSERT_EQ(table_.numberOfRows(), 3);
  }
  MyTabData table_;
};

TEST_F(ValuesForRule, ComputesEveryRecordAndLogsErrors) {
  setupLog(true, 0);
  EXPECT_EQ(valuesForRule(makeRule("Twice", "", "return $Age * 2"), table_),
            (std::vector<RuleResult>{{"42"}, {"60"}, {"90"}}));
  EXPECT_EQ(valuesForRule(makeRule("Land", "Country", "D=Deutschland\nF=France"), table_),
            (std::vector<RuleResult>{{"Deutschland"}, {"France"}, {"X"}}));
  // The condition becomes 30 == 30 for Bob alone. His failure leaves an empty value in his place
  // and the records around him keep theirs.
  EXPECT_EQ(
      valuesForRule(makeRule("Odd", "", "if ($Age == 30) throw new Error('thirty'); return 'ok'"),
                    table_),
      (std::vector<RuleResult>{{"ok"}, {""}, {"ok"}}));
  std::string log = stringWithContentsOfFile(logPath()).value_or("");
  stopLog();
  // The log counts records from 1, so Bob in row 1 of the table is record 2.
  EXPECT_NE(log.find("rule Odd, record 2: Error: thirty"), std::string::npos) << log;
}

TEST_F(ValuesForRule, RunawayRulesEndInTheirErrorsAndOthersStayRight) {
  js::JsLimits limits;
  limits.timeMilliseconds = 500;
  limits.memoryBytes = 16LL << 20;
  // The quotes around $Name are needed because the cells hold bare words: Ann without them would
  // be read as a variable.
  Rule loop = makeRule("Loop", "", "if ($Age == 30) for (;;) {} return '$Name'");
  // Hog takes 4 MB a step: it reaches the memory limit in a few steps, long
  // before the time limit also on a busy machine.
  Rule hog = makeRule("Hog", "",
                      "var a = [], s = 'x'.repeat(1 << 22); if ($Age == 45) for (;;) a.push(s + "
                      "a.length); return $Age + 1");
  std::vector<std::optional<std::string>> errors;
  std::vector<const RowMapping*> rows;
  // These pointers serve both runs below, so the mappings must stay valid beyond this loop.
  for (std::int64_t i = 0; i < table_.numberOfRows(); ++i) rows.push_back(table_.mappingForRow(i));
  EXPECT_EQ(stringsWithJavascript(loop.replacements, rows, loop.name, &errors, limits),
            (std::vector<RuleResult>{{"Ann"}, {""}, {"Cid"}}));
  // errors is indexed by record from 0 and is passed to the next run as well, so it is checked
  // before that call.
  EXPECT_EQ(errors[1], js::timeLimitError(500));
  // Every record builds s, whose 1 << 22 = 4194304 characters fit under the 16 MB limit, so Ann
  // and Bob still get 21 + 1 and 30 + 1. Only Cid enters the loop that keeps adding strings.
  EXPECT_EQ(stringsWithJavascript(hog.replacements, rows, hog.name, &errors, limits),
            (std::vector<RuleResult>{{"22"}, {"31"}, {""}}));
  EXPECT_EQ(errors[2], js::memoryLimitError(16LL << 20));
  EXPECT_FALSE(errors[0]);
}

TEST(RuleFailuresOfARun, CountFirstErrorAndTheStopAfterThreeOverruns) {
  // Thirty records; the stop comes after kMaxRuleOverruns overruns, however
  // many workers run side by side.
  std::string text = "N\n";
  // N equals the record number, so a body can pick out a record by its value.
  for (int i = 1; i <= 30; ++i) text += std::to_string(i) + "\n";
  MyTabData table;
  table.setupWithString(text);
  ASSERT_EQ(table.numberOfRows(), 30);
  js::JsLimits limits;
  limits.timeMilliseconds =
      1000;  // wide enough that a loaded machine never ends a quick evaluation
  // N % 10 == 2 holds for 2, 12 and 22, which makes three failures but no overrun. Looping at 5
  // and 25 makes two overruns, one short of the stop. The endless loop stops after three, and the
  // 27 records skipped then count as failed too: 3 + 27 = 30.
  const struct {
    const char* body;
    std::int64_t failed, first;
    const char* error;  // what the first error starts with
    std::int64_t overruns, skipped;
  } cases[] = {
      {"return $N * 2", 0, 0, "", 0, 0},
      {"if ($N % 10 == 2) throw new Error('bad ' + $N); return 1", 3, 2, "Error: bad 2", 0, 0},
      {"if ($N == 5 || $N == 25) for (;;) {} return 1", 2, 5, "time limit exceeded", 2, 0},
      {"for (;;) {}", 30, 0, "", 3, 27},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    setupLog(true, 0);
    RuleFailures f;
    std::vector<RuleResult> values = valuesForRule(makeRule("R", "", c.body), table, limits, &f);
    std::string log = stringWithContentsOfFile(logPath()).value_or("");
    stopLog();
    ASSERT_EQ(values.size(), 30u);
    EXPECT_EQ(f.rule, "R");
    EXPECT_EQ(f.records, 30);
    EXPECT_EQ(f.failedRecords, c.failed);
    // A first of 0 leaves firstRecord unchecked. In the endless loop every record fails, and the
    // case does not say which one is reported.
    if (c.first) {
      EXPECT_EQ(f.firstRecord, c.first);
    }
    // Searching with rfind from position 0 can match only at the start, so this compares a prefix
    // and leaves the rest of the message open.
    EXPECT_EQ(f.firstError.rfind(c.error, 0), 0u) << f.firstError;
    EXPECT_EQ(f.overruns, c.overruns);
    EXPECT_EQ(f.skippedRecords, c.skipped);
    EXPECT_EQ(f.stopped(), c.skipped > 0);
    const auto stops = log.find("rule R: stopped after running past its time limit 3 times");
    EXPECT_EQ(stops != std::string::npos, c.skipped > 0) << log;
    if (stops != std::string::npos) {
      // Several workers can overrun side by side, yet the stop may be logged only once, so a
      // search from just past the first hit must find nothing.
      EXPECT_EQ(log.find("rule R: stopped", stops + 1), std::string::npos);
    }
  }
}

TEST(RuleFailuresOfARun, ReportKeepsFailingRulesAndSaysOneLineEach) {
  RuleReport report;
  report.add(RuleFailures{"Fine", 4});
  // The values are the rule, its records, the failed ones, the first failing record, its error,
  // then the overruns and the skipped records.
  report.add(RuleFailures{"Odd", 4, 1, 2, "Error: odd"});
  report.add(RuleFailures{"Spin", 40, 40, 1, "time limit exceeded: x", 3, 37});
  report.add(RuleFailures{"Twice", 4, 1, 1, "first"});
  report.add(RuleFailures{"Twice", 4});  // a later rule of the name wins
  // Fine has no failures, and the clean second entry for Twice replaces the failing one, so
  // neither gets a line. Spin gets two, with the stop ahead of the failure count.
  EXPECT_EQ(
      reportLines(report),
      (std::vector<std::string>{
          "rule \"Odd\" failed for 1 of 4 records; first, record 2: Error: odd",
          "rule \"Spin\" was stopped after running past its time limit 3 times; 37 records "
          "were not evaluated",
          "rule \"Spin\" failed for 40 of 40 records; first, record 1: time limit exceeded: x"}));
  EXPECT_TRUE(RuleReport{}.empty());
}

TEST(SampleRecord, SplitsTrimsAndTakesTheFirstValue) {
  using Entries = std::vector<std::pair<std::string, std::string>>;
  // The text is cut at commas and each piece is trimmed before it is split at =. So " b = 2"
  // becomes "b = 2" and then "b " and " 2", with the inner spaces kept. The value ends at a second
  // =, a piece without = gets an empty value, and a piece without a name is dropped.
  const std::pair<const char*, Entries> cases[] = {
      {"a=1, b = 2", {{"a", "1"}, {"b ", " 2"}}},
      {"\tname\t,x=1=2", {{"name", ""}, {"x", "1"}}},
      {"a=1,", {{"a", "1"}}},
      {"=5, a=", {{"a", ""}}},
      {"", {}},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(sampleRecord(text).entries(), expected) << text;
}

TEST(ScriptFunctionName, RefusesWhatCannotNameAFunction) {
  // Letters beyond ASCII are allowed, and so is Math, although a rule of that name hides the
  // built-in object within its own script.
  for (const char* good : {"Total", "_x", "$a1", "\xC3\xA9t\xC3\xA9", "Math"})
    EXPECT_TRUE(isScriptFunctionName(good)) << good;
  // The name is placed in "var <name> = function() {...}", where a reserved word, a space, a
  // hyphen or a dot would be a syntax error.
  for (const char* bad : {"", "1st", "my rule", "a-b", "if", "return", "a.b"})
    EXPECT_FALSE(isScriptFunctionName(bad)) << bad;
}

TEST(ScriptLimits, DefaultsAndPreferences) {
  js::JsLimits d = scriptLimits();
  EXPECT_EQ(d.timeMilliseconds, 2000);
  EXPECT_EQ(d.memoryBytes, 64LL << 20);
  auto reader = [](std::map<std::string, std::string> prefs) {
    // The map is captured by value because the returned reader is used after the parameter is
    // gone.
    return [prefs](std::string_view key, std::string_view fallback) {
      auto it = prefs.find(std::string(key));
      return it == prefs.end() ? std::string(fallback) : it->second;
    };
  };
  js::JsLimits set =
      scriptLimits(reader({{"scriptTimeLimit", "0.5"}, {"scriptMemoryLimit", "128"}}));
  // The time preference is in seconds, so 0.5 gives 500 ms. The memory preference is in units of 1
  // << 20 bytes.
  EXPECT_EQ(set.timeMilliseconds, 500);
  EXPECT_EQ(set.memoryBytes, 128LL << 20);
  js::JsLimits bad =
      scriptLimits(reader({{"scriptTimeLimit", "soon"}, {"scriptMemoryLimit", "0"}}));
  // Text that is no number and a limit of 0 both fall back to the default, so 0 does not switch a
  // limit off.
  EXPECT_EQ(bad.timeMilliseconds, 2000);
  EXPECT_EQ(bad.memoryBytes, 64LL << 20);
}

TEST(ScriptLimits, CurrentLimitsComeFromTheStore) {
  // This holds only while gPrefs is null, so it has to come before the store is created below.
  EXPECT_EQ(currentScriptLimits().timeMilliseconds, 2000);  // no store yet
  std::string file = ::testing::TempDir() + "limits.plist";
  // A file left by an earlier run would otherwise bring its own values into the store.
  std::remove(file.c_str());
  gPrefs = std::make_unique<CPrefs>();
  gPrefs->setupWithPath(file);
  gPrefs->setStringForKey("scriptTimeLimit", "0.25", false);
  gPrefs->setStringForKey("scriptMemoryLimit", "16", false);
  js::JsLimits limits = currentScriptLimits();
  // limits is a separate object and stays usable after the store is gone. Clearing gPrefs keeps
  // these short limits from reaching later tests in the same process.
  gPrefs.reset();
  EXPECT_EQ(limits.timeMilliseconds, 250);
  EXPECT_EQ(limits.memoryBytes, 16LL << 20);
}

}  // namespace
