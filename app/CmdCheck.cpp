// brevora check PROJECT [--data FILE [--sheet NAME]] [run dialog options]
// [--copies-column COLUMN] [--yes] [--json]: the preflight of a run. Everything up to the run
// happens as `brevora run` does it (data file, the palette's check, the run
// dialog answered from the options, the rule results); then every copy is
// filled as the PDF export fills it, without exporting, and every problem
// of every record is printed. Nothing is written: the project is not saved.

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "Args.h"
#include "Commands.h"
#include "CopiesOption.h"
#include "HostSession.h"
#include "Json.h"
#include "LayoutData.h"
#include "ProgressConsole.h"
#include "RunDialog.h"
#include "appkit/Application.h"
#include "appkit/Events.h"
#include "base/AtomicFile.h"
#include "data/MyTabData.h"
#include "merge/Preflight.h"
#include "meta/Metadata.h"
#include "rules/Rule.h"
#include "support/Files.h"

namespace app {

namespace {

constexpr const char* kName = "check";

using Kind = PreflightProblem::Kind;

// How one kind of problem is named in the two outputs: the key for JSON, and the two noun forms
// for the summary's counts.
struct KindName {
  Kind kind;
  const char* json;  // the key of the list and the count
  const char* singular;
  const char* plural;
};
// The row order is the order of the JSON keys and of the counts in the summary. Rows are matched
// by kind, so it need not follow the enum. A kind without a row would still raise the total and
// print its line, but appear in no count and no JSON list.
constexpr KindName kKinds[] = {
    {Kind::kOverset, "overset", "overset text", "overset texts"},
    {Kind::kPicture, "pictures", "picture", "pictures"},
    {Kind::kCode, "codes", "code value", "code values"},
    {Kind::kColour, "colours", "colour value", "colour values"},
    {Kind::kMissingValue, "missingValues", "missing value", "missing values"},
    {Kind::kMissingColumn, "missingColumns", "missing column", "missing columns"},
    {Kind::kRule, "rules", "rule", "rules"},
    {Kind::kCopies, "copies", "copies value", "copies values"},
    {Kind::kFont, "fonts", "font", "fonts"},
    {Kind::kLongValue, "longValues", "value too long", "values too long"},
    {Kind::kResolution, "lowResolution", "low-resolution picture", "low-resolution pictures"},
    {Kind::kPrintColour, "rgbColours", "RGB colour", "RGB colours"},
    {Kind::kBleed, "bleed", "box short of the bleed", "boxes short of the bleed"},
    {Kind::kEmbedding, "unembeddableFonts", "font that cannot be embedded",
     "fonts that cannot be embedded"},
    {Kind::kHairline, "hairlines", "hairline", "hairlines"},
};

// A box of a record, or (record 0) a box without a frame number, which
// shows the same in every copy.
std::string where(const PreflightProblem& p) {
  // Record 0 is the mark for such a box, and its frame number is left out: "box #4 on page 1: "
  // against "record 2: box #4 (frame 7) on page 3: ".
  if (p.record == 0)
    return "box #" + std::to_string(p.box) + " on page " + std::to_string(p.page) + ": ";
  return "record " + std::to_string(p.record) + ": box #" + std::to_string(p.box) + " (frame " +
         std::to_string(p.frame) + ") on page " + std::to_string(p.page) + ": ";
}

// Pixels per inch as a person reads them: whole, but with a tenth where
// the whole number would hide how low it is (0.4) or reach the limit (149.7).
std::string ppiText(double ppi) {
  char buf[32];
  // With the limit of 150 that the help text names, 149.7 would round to 150 and the line would
  // read "150 ppi, below 150 ppi", so it keeps its tenth. 149.2 rounds to 149 and is printed
  // whole.
  const bool tenth = ppi < 10 || (ppi < kMinPicturePpi && std::round(ppi) >= kMinPicturePpi);
  std::snprintf(buf, sizeof buf, tenth ? "%.1f" : "%.0f", ppi);
  return buf;
}

std::string quoted(const std::string& text) { return "'" + displayPath(text) + "'"; }

// The printed line for one problem. PreflightProblem has one set of fields for all kinds, so a
// field's meaning depends on the kind: column can be a data column, a rule's name, a style sheet
// or the use of a colour. The cases here and in jsonProblem() must read the fields alike.
std::string line(const PreflightProblem& p) {
  switch (p.kind) {
    case Kind::kOverset:
      return where(p) + "text overset, " + std::to_string(p.characters) +
             (p.characters == 1 ? " character does" : " characters do") + " not fit";
    case Kind::kPicture:
      return where(p) + "picture " + displayPath(p.path) +
             (p.column.empty() ? std::string() : " (column " + quoted(p.column) + ")") + " " +
             p.reason;
    case Kind::kCode:
      return where(p) + "value " + quoted(p.value) + " of column " + quoted(p.column) +
             " cannot be encoded: " + displayPath(p.reason);
    case Kind::kColour:
      return where(p) + "colour value " + quoted(p.value) + " of column " + quoted(p.column) +
             " names no colour of the layout";
    case Kind::kMissingValue:
      return where(p) + "the data has no value for the placeholder <<" + displayPath(p.column) +
             ">>";
    case Kind::kMissingColumn:
      return where(p) + "the record has no column " + quoted(p.column) +
             "; the box keeps its own content";
    case Kind::kFont:
      // A font belongs to a box or, when box is 0, to a style sheet whose name is in column. No
      // record is named, and reason holds the font drawn instead.
      return "font " + quoted(p.value) +
             (p.box ? " (box #" + std::to_string(p.box) + " on page " + std::to_string(p.page) + ")"
                    : " (style sheet " + quoted(p.column) + ")") +
             " is not installed; the text is drawn in " + quoted(p.reason);
    case Kind::kPrintColour:
      return where(p) + "the " + p.column + " colour " + quoted(p.value) +
             " is RGB; a PDF/X print file needs CMYK or spot colours";
    case Kind::kBleed:
      return where(p) + "the box " + p.reason;
    case Kind::kEmbedding:
      return where(p) + "font " + quoted(p.value) + " cannot be embedded: it " + p.reason;
    case Kind::kHairline: {
      char width[32];
      // For a hairline the ppi field carries the line's width in points, not a resolution.
      std::snprintf(width, sizeof width, "%.2f", p.ppi);
      return p.value + " are " + width + " pt wide, thinner than " + "0.25 pt";
    }
    case Kind::kResolution:
      return where(p) + "picture " + displayPath(p.path) + " is " + ppiText(p.ppi) +
             " ppi at its placed size, below " + ppiText(kMinPicturePpi) + " ppi";
    case Kind::kLongValue:
      // This concerns the value of a record and not one box, so the line has no place from
      // where().
      return "record " + std::to_string(p.record) + ": the value of column " + quoted(p.column) +
             " (" + std::to_string(p.characters) +
             " characters) does not fit into the layout's text; a box showing it leaves it out";
    case Kind::kRule:
      // One problem stands for all failures of a rule: count says how many records failed, while
      // record and reason describe the first of them.
      return "rule " + quoted(p.column) + " failed for " + std::to_string(p.count) +
             (p.count == 1 ? " record" : " records") + "; first, record " +
             std::to_string(p.record) + ": " + displayPath(p.reason);
    case Kind::kCopies:
      return copiesProblemText({p.record, p.value});
  }
  // The switch has no default, so a compiler that warns about unhandled enum values can point out
  // a new kind. Until it has a case, its line would be empty.
  return {};
}

// The key goes in without escaping, so it must be a plain literal, as the keys here and in kKinds
// are. Text values go through jsonString() instead.
std::string jsonNumber(const char* key, std::int64_t n) {
  return std::string("\"") + key + "\":" + std::to_string(n);
}
std::string jsonText(const char* key, const std::string& text) {
  return std::string("\"") + key + "\":" + jsonString(text);
}

// One problem as a JSON object. It does not name its kind, because jsonReport() puts it into the
// list of that kind. Texts are passed on unescaped by displayPath(), so a reader of the JSON gets
// the real path or value and not its terminal form.
std::string jsonProblem(const PreflightProblem& p) {
  std::string out = "{" + jsonNumber("record", p.record);
  // Adds the place for the kinds that are tied to a box. Rule, copies and long-value problems skip
  // it and keep only the record.
  auto placed = [&] {
    out += "," + jsonNumber("box", p.box) + "," + jsonNumber("frame", p.frame) + "," +
           jsonNumber("page", p.page);
  };
  switch (p.kind) {
    case Kind::kOverset:
      placed();
      out += "," + jsonNumber("characters", p.characters);
      break;
    case Kind::kPicture:
      placed();
      out += "," + jsonText("column", p.column) + "," + jsonText("path", p.path) + "," +
             jsonText("problem", p.reason);
      break;
    case Kind::kCode:
      placed();
      out += "," + jsonText("column", p.column) + "," + jsonText("value", p.value) + "," +
             jsonText("error", p.reason);
      break;
    case Kind::kColour:
      placed();
      out += "," + jsonText("column", p.column) + "," + jsonText("value", p.value);
      break;
    case Kind::kMissingValue:
    case Kind::kMissingColumn:
      placed();
      out += "," + jsonText("column", p.column);
      break;
    case Kind::kFont:
      // Assigns instead of appending, which discards the record written above: a missing font is
      // reported by box and page, or by style sheet when box is 0.
      out = "{" + jsonNumber("box", p.box) + "," + jsonNumber("page", p.page) + "," +
            jsonText("family", p.value) + "," + jsonText("drawnIn", p.reason);
      if (!p.box) out += "," + jsonText("styleSheet", p.column);
      break;
    case Kind::kResolution:
      placed();
      {
        char ppi[32];
        // jsonNumber() takes whole numbers only, so the fraction is formatted here and written
        // without quotes to stay a JSON number. It has one decimal at any size, unlike ppiText().
        std::snprintf(ppi, sizeof ppi, "%.1f", p.ppi);
        out += "," + jsonText("path", p.path) + ",\"ppi\":" + ppi;
      }
      break;
    case Kind::kPrintColour:
      placed();
      out += "," + jsonText("colour", p.value) + "," + jsonText("use", p.column);
      break;
    case Kind::kBleed:
      placed();
      out += "," + jsonText("problem", p.reason);
      break;
    case Kind::kEmbedding:
      placed();
      out += "," + jsonText("family", p.value) + "," + jsonText("problem", p.reason);
      break;
    case Kind::kHairline: {
      char width[32];
      std::snprintf(width, sizeof width, "%.2f", p.ppi);
      out += "," + jsonText("what", p.value) + ",\"width\":" + width;
      break;
    }
    case Kind::kRule:
      out += "," + jsonText("rule", p.column) + "," + jsonNumber("failedRecords", p.count) + "," +
             jsonText("error", p.reason);
      break;
    case Kind::kCopies:
      out += "," + jsonText("value", p.value);
      break;
    case Kind::kLongValue:
      out += "," + jsonText("column", p.column) + "," + jsonNumber("characters", p.characters);
      break;
  }
  return out + "}";
}

// Writes the totals, then "counts" with a number per kind, then one list per kind under the same
// key. Kinds without problems are included as 0 and [], so a reader can rely on each key of kKinds
// being there.
std::string jsonReport(const PreflightReport& r) {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.3f", r.seconds);
  std::string out = "{" + jsonNumber("records", r.records) + "," + jsonNumber("copies", r.copies) +
                    "," + jsonNumber("pages", r.pages) + ",\"seconds\":" + seconds + "," +
                    jsonNumber("problems", std::int64_t(r.problems.size())) + ",\"counts\":{";
  // The loop variable is a reference into the table, so comparing its address with the table's
  // start finds the first row, the one that takes no comma.
  for (const KindName& k : kKinds)
    out +=
        std::string(&k == kKinds ? "" : ",") + jsonNumber(k.json, std::int64_t(r.countOf(k.kind)));
  out += "}";
  for (const KindName& k : kKinds) {
    out += ",\"" + std::string(k.json) + "\":[";
    bool first = true;
    for (const PreflightProblem& p : r.problems) {
      // The problems are gone through once per kind, which keeps their report order within each
      // list.
      if (p.kind != k.kind) continue;
      out += (first ? "" : ",") + jsonProblem(p);
      first = false;
    }
    out += "]";
  }
  return out + "}\n";
}

std::string summary(const PreflightReport& r) {
  // A set, so that a record with several problems counts once. Rule problems are left out because
  // they name only the first record that failed, and record 0 is no record. Overset texts in
  // records 2, 2 and 5 and one in a box without a frame number give "4 problems in 2 records (4
  // overset texts)".
  std::set<std::int64_t> records;
  for (const PreflightProblem& p : r.problems)
    if (p.kind != Kind::kRule && p.record > 0) records.insert(p.record);
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.2f", r.seconds);
  std::string out = std::to_string(r.copies) + (r.copies == 1 ? " copy" : " copies") + " (" +
                    std::to_string(r.pages) + (r.pages == 1 ? " page" : " pages") + ", " +
                    std::to_string(r.records) + (r.records == 1 ? " record" : " records") +
                    ") checked in " + seconds + " s: ";
  if (r.problems.empty()) return out + "no problems";
  out += std::to_string(r.problems.size()) + (r.problems.size() == 1 ? " problem" : " problems");
  if (!records.empty())
    out += " in " + std::to_string(records.size()) + (records.size() == 1 ? " record" : " records");
  std::string counts;
  // Unlike the JSON counts, kinds with no problem are left out here.
  for (const KindName& k : kKinds)
    if (const std::size_t n = r.countOf(k.kind))
      counts +=
          (counts.empty() ? "" : ", ") + std::to_string(n) + " " + (n == 1 ? k.singular : k.plural);
  return out + " (" + counts + ")";
}

}  // namespace

const CommandSpec& checkSpec() {
  // Built on the first call and kept until the program ends. Args stores a pointer to the table it
  // is given, so a temporary would not do.
  static const CommandSpec spec = [] {
    CommandSpec s;
    s.name = kName;
    s.synopsis =
        "PROJECT [--data FILE [--sheet NAME]] [run options]\n"
        "[--copies-column COLUMN] [--yes] [--json] [--quiet]";
    s.description =
        "The preflight of 'brevora run' with the same options: every copy is filled as\n"
        "the run fills it (the same settings, refills and rules), but no PDF or\n"
        "document is written and the project is not saved. Every problem of every\n"
        "record is printed, one line each, then a summary: text that does not fit its\n"
        "boxes, pictures that are missing or cannot be decoded, QR and barcode values\n"
        "that cannot be encoded, colour values that name no colour of the layout,\n"
        "placeholders whose column the record has no value for, tagged picture and\n"
        "colour boxes whose column the record lacks, rules that failed, copies-column\n"
        "values that are no number, fonts that are not installed (with the font drawn\n"
        "instead), and pictures below 150 ppi at their placed size. With a PDF style\n"
        "that makes a print file (bleed, marks or PDF/X) it reports what a print\n"
        "shop's prepress refuses: RGB colours in a PDF/X style, backgrounds and\n"
        "pictures that end short of the page edge and do not reach the bleed (or\n"
        "touch it with no bleed), fonts that cannot be embedded, and lines under\n"
        "0.25 pt. A missing picture\n"
        "names the output page and the record. Boxes without a frame number are\n"
        "checked once, as the layout has them (text they cut off, coarse pictures).\n"
        "On a terminal a check that takes more than a second shows one progress line.\n";
    const std::vector<Option> data = {
        {"data", "FILE", "the data file (default the layout's own)", ValueKind::kDataFile},
        {"sheet", "NAME",
         "the sheet of a workbook data file (default: the stored sheet, or the first)",
         ValueKind::kText},
        {"encoding", "NAME",
         "read a delimited data file in that encoding, not the guessed one (UTF-8, UTF-16LE, "
         "UTF-16BE, Windows-1252, Mac OS Roman, ISO-8859-1); stored with its path",
         ValueKind::kText},
    };
    // A null argument makes an option a flag: Args collects such entries before parsing, and
    // "--yes=1" is then a usage error.
    const std::vector<Option> rest = {
        {"copies-column", "COLUMN", "expand the records as 'brevora run' does", ValueKind::kText},
        {"yes", nullptr, "answer yes to the run's questions"},
        {"json", nullptr, "print the counts and one list per kind of problem"},
        {"quiet", nullptr, "no progress line on the terminal"},
    };
    s.options = joinOptions(joinOptions(data, runDialogOptions()), rest);
    s.positional = ValueKind::kProject;
    // With both limits at 1, no project gives "missing an argument" and a second one "unexpected
    // argument".
    s.minPositional = s.maxPositional = 1;
    s.ok = "every copy was filled and no problem was found";
    // The five spaces in the continuation lines match the width of "  1  ", which helpText() puts
    // before this text.
    s.failed =
        "problems were found (they are printed), or the project or the data\n"
        "     cannot be read, a question was not confirmed or the dialog refused\n"
        "     the settings";
    return s;
  }();
  return spec;
}

int cmdCheck(int argc, char** argv) {
  const CommandSpec& spec = checkSpec();
  Args args(spec, argc, argv);
  // Comes before the checks, so --help works even on a command line with other faults.
  if (args.helpWanted()) return printHelp(spec);
  RunDialogOptions options;
  std::string why = readRunDialogOptions(args, options);
  // A fault in the command line itself replaces the reason from the dialog options, so an unknown
  // option is named first. The encoding is looked at only when nothing else is wrong.
  if (std::string p = args.problem(spec); !p.empty()) why = p;
  if (why.empty()) why = encodingOptionProblem(args);
  if (!why.empty()) return usageError(kName, why);

  auto session = openLayoutToMerge(kName, args, options.pdfStyle);
  if (!session) return kExitFailed;
  DocRef doc = session->doc();

  // The data file as the run chooses and reads it; the project is not saved.
  LayoutDataSource source(doc);
  const DataSourceChoice choice = dataSourceChoice(args);
  const DataSourceResult data = useDataSource(doc, nullptr, source, choice);
  if (!acceptDataSource(kName, data, choice, source)) return kExitFailed;
  MyTabData* tabData = data.table;
  std::vector<CopiesProblem> copiesProblems;
  // Without a data table there are no records to expand and the option has no effect. No result
  // from expandCopies() ends the command, while a list of bad values is kept and joins the report
  // after the check.
  if (auto column = args.value("copies-column"); column && tabData) {
    auto problems = expandCopies(kName, *tabData, *column, true);
    if (!problems) return kExitFailed;
    copiesProblems = std::move(*problems);
  }

  ProgressConsole console(args.has("quiet"));
  scriptRunDialog(options, console);
  // The console takes the place of the application's event source for the length of the check. It
  // is a local object, so the previous source must be back before this function returns. That is
  // why the result is kept in checked and tested only after the restore; an early return in
  // between would leave a dangling pointer.
  appkit::EventSource* previous = appkit::Application::shared().setEventSource(&console);
  PreflightReport report;
  // Stays empty when no progress is to be shown, so doPreflightAction() gets a function object
  // that holds no target.
  std::function<void(const RunProgress&)> progress;
  if (console.showsProgress())
    progress = [&console](const RunProgress& at) { console.progress(at); };
  const bool checked = doPreflightAction(doc, tabData, rulesForDoc(doc), report, progress);
  appkit::Application::shared().setEventSource(previous);
  if (!checked) return kExitFailed;
  // Each problem is inserted at the front, so going backwards keeps their order: from a, b the
  // loop inserts b, then a, and the report starts a, b. This must happen before the output and the
  // exit status below, which both read report.problems.
  for (auto it = copiesProblems.rbegin(); it != copiesProblems.rend(); ++it) {
    PreflightProblem p;
    p.kind = Kind::kCopies;
    p.record = it->record;
    p.value = it->value;
    report.problems.insert(report.problems.begin(), std::move(p));
  }

  if (args.has("json")) {
    std::fputs(jsonReport(report).c_str(), stdout);
  } else {
    for (const PreflightProblem& p : report.problems) std::printf("%s\n", line(p).c_str());
    std::printf("%s\n", summary(report).c_str());
  }
  // The status is the same for text and JSON: a single problem of whatever kind gives 1, so a
  // script can test it without reading the output.
  return report.problems.empty() ? kExitOk : kExitFailed;
}

}  // namespace app
