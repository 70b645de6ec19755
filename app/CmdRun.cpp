// brevora run PROJECT [--data FILE [--sheet NAME]] [run dialog options] [--yes]
// [--json]: the personalisation run, as a person at the palette makes it. The
// project opens as the front document; --data chooses the layout's data file
// as the choose button does, --sheet a workbook's sheet as the sheet menu
// does; the data is loaded as the palette's idle check loads it; the action
// button is pressed and the run dialog answered from the options; questions
// are answered yes only with --yes. The stored settings the dialog changed
// are saved with the project.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "Args.h"
#include "Commands.h"
#include "CopiesOption.h"
#include "HostSession.h"
#include "Json.h"
#include "LayoutData.h"
#include "Palette.h"
#include "ProgressConsole.h"
#include "RunDialog.h"
#include "appkit/Application.h"
#include "base/AtomicFile.h"
#include "data/MyTabData.h"
#include "merge/PersonalizeAction.h"
#include "merge/Run.h"
#include "merge/RunRequest.h"
#include "merge/UnfinishedFiles.h"
#include "meta/Metadata.h"
#include "rules/Rule.h"
#include "support/Desktop.h"
#include "support/Files.h"
#include "support/Localization.h"
#include "support/Paths.h"
#include "support/Xml.h"

namespace app {

namespace {

constexpr const char* kName = "run";
constexpr long long kMaxSplitCopies = 1000000;

}  // namespace

const CommandSpec& runSpec() {
  static const CommandSpec spec = [] {
    CommandSpec s;
    s.name = kName;
    s.synopsis =
        "PROJECT [--data FILE [--sheet NAME]] [--range A-B] [--step N]\n"
        "[--cut-and-stack] [--pdf-style NAME | --document] [--var-data-only]\n"
        "[--merge-static] [--keep-static] [--remove-empty-lines]\n"
        "[--overset report|ignore]\n"
        "[--missing-images report|ignore] [--background COLUMN] [--open]\n"
        "[--jobs N | --shard I/N [-o PART] [--progress-lines]]\n"
        "[--output-folder DIR] [--yes] [--json] [--quiet]";
    s.description =
        "The merge run of the palette's action button: every numbered box of the\n"
        "layout is filled once per record, and the result goes into the folder\n"
        "Brevora next to the project (or the folder --output-folder names): one PDF\n"
        "made through a PDF output style (NAME_FIRST-LAST.pdf), or a merged document\n"
        "(NAME_FIRST-LAST.qxp). The run dialog is answered from the options; an\n"
        "option not given keeps what the dialog opens with (the layout's stored\n"
        "settings). Settings that change are saved with the project. On a terminal a\n"
        "run that takes more than a second shows one progress line: records done, pages\n"
        "per second and the time left (--quiet: none).\n";
    const std::vector<Option> data = {
        {"data", "FILE",
         "the data file; it becomes the layout's data file. Without it the layout's own data "
         "file is used",
         ValueKind::kDataFile},
        {"sheet", "NAME",
         "the sheet of a workbook data file, as the palette's sheet menu picks it (default: the "
         "stored sheet, or the first)",
         ValueKind::kText},
        {"encoding", "NAME",
         "read a delimited data file in that encoding, not the guessed one (UTF-8, UTF-16LE, "
         "UTF-16BE, Windows-1252, Mac OS Roman, ISO-8859-1); stored with its path",
         ValueKind::kText},
    };
    const std::vector<Option> rest = {
        {"jobs", "N",
         "make a PDF run in N worker processes, each a block of copies, joined into the one "
         "result (default: the number of cores, but one worker per 200 copies at most; 1 = one "
         "process; never more workers than copies). A merged document (--document) and a split "
         "output (--split) are made by one process",
         ValueKind::kNumber, 1, kMaxWorkers},
        {"shard", "I/N",
         "make only block I (from 0) of N blocks of copies, as a part for 'brevora pdf join'; "
         "the project is not saved. The part is -o PART, else NAME_FIRST-LAST.partI-of-N.pdf in "
         "the output folder",
         ValueKind::kText},
        {"output", "PART",
         "(with --shard) the part to write; it may not be one of the run's inputs (project, "
         "data, pictures, backgrounds)",
         ValueKind::kPdf, 0, 0, nullptr, 'o'},
        {"progress-lines", nullptr,
         "(with --shard) print the copies done on standard output, one number a line; overset "
         "and missing-picture reports stay in the part and do not fail"},
        {"output-folder", "DIR",
         "write the result (the PDF, the merged document, the split PDFs or the part) into DIR, "
         "made when missing, instead of the folder Brevora next to the project",
         ValueKind::kFolder},
        {"split", "N",
         "one PDF per N copies (1: one per copy) instead of one PDF, each named "
         "NAME_FIRST-LAST.pdf after its records",
         ValueKind::kNumber, 1, kMaxSplitCopies},
        {"name", "PATTERN",
         "with --split: name each PDF from the data of its first record, placeholders as in "
         "texts (\"<<Name>>_<<City>>\"; <<#>> is the record number); names are made safe and "
         "unique (\" (2)\")",
         ValueKind::kText},
        {"copies-column", "COLUMN",
         "each record takes as many slots as its value in COLUMN says (0 to 1000; 0 leaves it "
         "out); another value is reported and counts as 1",
         ValueKind::kText},
        {"yes", nullptr,
         "answer yes to the run's questions (a layout without numbered boxes, a layout that is "
         "itself a run's result); without it they are refused"},
        {"json", nullptr,
         "print path, pages, records, copies, seconds and the overset and missing-picture "
         "report as JSON"},
        {"quiet", nullptr, "no progress line on the terminal"},
    };
    s.options = joinOptions(joinOptions(data, runDialogOptions()), rest);
    s.positional = ValueKind::kProject;
    s.minPositional = s.maxPositional = 1;
    s.ok = "the run wrote its PDF or merged document; its path is printed";
    s.failed =
        "the project or the data cannot be read, a question was not\n"
        "     confirmed, the dialog refused the settings, the output folder\n"
        "     cannot be made, or the run failed or stopped at overset text or a\n"
        "     missing picture (its message is printed once; nothing is written\n"
        "     under the result's name then)";
    return s;
  }();
  return spec;
}

namespace {

double secondsNow() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// --jobs, --shard, -o and --progress-lines into the request. The usage
// fault, or empty when the options are fine.
std::string readRunJobs(const Args& args, RunRequest& request) {
  const std::optional<long long> jobs = args.number("jobs");
  if (args.has("jobs") && !jobs) return "--jobs takes a number from 1 to 256";
  if (auto shard = args.value("shard")) {
    if (args.has("jobs")) return "--shard and --jobs do not go together";
    if (args.has("split")) return "--split writes files of its own; it does not go with --shard";
    int index = -1, count = 0, used = 0;
    if (std::sscanf(shard->c_str(), "%d/%d%n", &index, &count, &used) != 2 ||
        used != int(shard->size()) || count < 1 || index < 0 || index >= count)
      return "--shard takes I/N with 0 <= I < N (the block I, counted from 0, of N)";
    RunShard s;
    s.index = index;
    s.count = count;
    if (auto out = args.value("output")) {
      if (out->empty()) return "-o needs a path";
      s.partPath = absolutePath(*out);
    }
    s.showProblems = !args.has("progress-lines");
    if (args.has("progress-lines")) {
      // At most every 0.1 s, and the last copy always.
      s.copyDone = [last = 0.0](std::int32_t done, std::int32_t copies) mutable {
        const double t = secondsNow();
        if (t - last < 0.1 && done < copies) return;
        last = t;
        std::printf("%d\n", done);
        std::fflush(stdout);
      };
    }
    request.shard = std::move(s);
    return {};
  }
  if (args.has("output")) return "-o goes with --shard (a run writes into its output folder)";
  if (args.has("progress-lines")) return "--progress-lines goes with --shard";
  request.jobs = jobs ? int(*jobs) : 0;
  return {};
}

// The palette's action button (resources/layouts/Panel.xml).
constexpr int kActionTag = 15;

// The person for the length of the command: the console's events, files
// opened through the workspace (which reports them); messages stay with
// the session, which answers questions.
class ConsoleScope {
 public:
  explicit ConsoleScope(appkit::EventSource& source)
      : previousSource_(appkit::Application::shared().setEventSource(&source)),
        previousOpener_(setDocumentOpener(
            [](const std::string& path) { return appkit::Workspace::shared().openFile(path); })) {}
  ~ConsoleScope() {
    setDocumentOpener(previousOpener_);
    appkit::Application::shared().setEventSource(previousSource_);
  }
  ConsoleScope(const ConsoleScope&) = delete;
  ConsoleScope& operator=(const ConsoleScope&) = delete;

 private:
  appkit::EventSource* previousSource_;
  DocumentOpener previousOpener_;
};

// Ctrl-C and SIGTERM: the run's unfinished files go, then the handler that
// was there (the atomic writer's, which removes its temporary files) runs.
struct sigaction sPrevious[2];

void onSignal(int sig) {
  removeUnfinishedFiles();
  const int i = sig == SIGINT ? 0 : 1;
  if (sPrevious[i].sa_handler != SIG_DFL && sPrevious[i].sa_handler != SIG_IGN &&
      !(sPrevious[i].sa_flags & SA_SIGINFO)) {
    sPrevious[i].sa_handler(sig);
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

void installSignalCleanup() {
  // A shell starts a background job with SIGINT ignored, and the atomic
  // writer leaves an ignored signal alone: `kill -INT` then ended the run
  // through this handler with no writer's handler to chain to, and the
  // writer's temporary files stayed. A run asked to stop stops and cleans
  // up, so both signals get their default first.
  for (int sig : {SIGINT, SIGTERM}) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) == 0 && !(old.sa_flags & SA_SIGINFO) &&
        old.sa_handler == SIG_IGN)
      signal(sig, SIG_DFL);
  }
  // The atomic writer installs its handler with its first temporary file;
  // make one now so that handler exists and this one can run before it.
  // (In the process's private folder: making it puts the handler that
  // removes that folder between this one and the atomic writer's.)
  if (const std::string folder = privateTemporaryFolder(); !folder.empty()) {
    base::AtomicFile probe;
    if (probe.open(folder + "/.run-probe")) probe.abandon();
  }
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, &sPrevious[0]);
  sigaction(SIGTERM, &sa, &sPrevious[1]);
}

std::string jsonReport(const RunOutcome& o) {
  std::string out = "{\"path\":" + (o.outputPath.empty() ? "null" : jsonString(o.outputPath));
  out += ",\"pages\":" + std::to_string(o.pages);
  out += ",\"records\":" + std::to_string(o.records);
  out += ",\"copies\":" + std::to_string(o.copies);
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.3f", o.seconds);
  out += ",\"seconds\":";
  out += seconds;
  out += ",\"overset\":" +
         (o.oversetPage > 0 ? "{\"page\":" + std::to_string(o.oversetPage) + "}" : "null");
  out += ",\"missingPicture\":" + (o.missingPage > 0
                                       ? "{\"page\":" + std::to_string(o.missingPage) +
                                             ",\"record\":" + std::to_string(o.missingRecord) +
                                             ",\"path\":" + jsonString(o.missingPath) + "}"
                                       : "null");
  out += ",\"cancelled\":";
  out += o.cancelled ? "true" : "false";
  if (!o.parts.empty()) {
    out += ",\"files\":[";
    for (const OutputPart& part : o.parts) {
      out += std::string(&part == &o.parts.front() ? "" : ",") +
             "{\"path\":" + jsonString(part.path) + ",\"pages\":" + std::to_string(part.pages) +
             ",\"records\":[";
      for (std::size_t i = 0; i < part.records.size(); ++i)
        out += (i ? "," : "") + std::to_string(part.records[i]);
      out += "]}";
    }
    out += "]";
  }
  out += ",\"stopped\":";
  out += o.stopped ? "true" : "false";
  if (!o.failure.empty()) out += ",\"failure\":" + jsonString(o.failure.text());
  return out + "}\n";
}

}  // namespace

int cmdRun(int argc, char** argv) {
  const CommandSpec& spec = runSpec();
  Args args(spec, argc, argv);
  if (args.helpWanted()) return printHelp(spec);
  // The run's request: everything the command line asks beyond the
  // dialog's answers, which the action button adds.
  RunRequest request;
  RunDialogOptions options;
  std::string why = readRunDialogOptions(args, options);
  if (why.empty()) why = readRunJobs(args, request);
  if (auto n = args.number("split")) request.splitCopies = static_cast<std::int32_t>(*n);
  if (auto pattern = args.value("name")) request.splitNamePattern = *pattern;
  if (auto folder = args.value("output-folder")) {
    if (folder->empty()) why = "--output-folder needs a folder";
    request.outputFolder = absolutePath(*folder);
    request.outputFolderAdvice = "name another with --output-folder DIR";
  } else {
    request.outputFolderAdvice = "name one you can write with --output-folder DIR";
  }
  if (std::string p = args.problem(spec); !p.empty()) why = p;
  if (why.empty()) why = encodingOptionProblem(args);
  if (why.empty() && args.value("name") && !args.value("split")) why = "--name needs --split N";
  if (why.empty() && request.splitCopies > 0 && options.document)
    why = "--split makes PDF files; it does not go with --document";
  if (why.empty() && args.value("split") && (args.value("jobs") || args.value("shard")))
    why = "--split does not go with --jobs or --shard";
  if (!why.empty()) return usageError(kName, why);
  // The command ends after its run: the end of the process frees its PDF.
  request.keepDocumentsToExit = true;
  request.yes = args.has("yes");
  if (auto column = args.value("copies-column")) request.copiesColumn = *column;

  auto session = openLayoutToMerge(kName, args, options.pdfStyle);
  if (!session) return kExitFailed;
  DocRef doc = session->doc();
  request.projectPath = absolutePath(session->path());
  const std::string storedBefore = xmlStringForNode(nodeForDoc(doc));

  // The palette, opened on the layout, loads its data file; --data is the
  // choose button when it names another file. Then the action button, with
  // the run dialog answered from the options.
  ProgressConsole console(args.has("quiet"));
  ConsoleScope scope(console);
  Palette palette(kName, console);
  if (!palette.ok()) return kExitFailed;
  BrevoraPanelController& c = palette.controller();
  const DataSourceChoice choice = dataSourceChoice(args);
  const DataSourceResult data = useDataSource(doc, nullptr, palette, choice);
  if (!acceptDataSource(kName, data, choice, palette)) return kExitFailed;
  MyTabData* tabData = data.table;
  if (options.background && tabData) {
    const auto& keys = tabData->keys();
    if (std::find(keys.begin(), keys.end(), *options.background) == keys.end())
      return failure(kName, "the data has no column '" + displayPath(*options.background) + "'");
  }
  if (auto column = args.value("copies-column");
      column && tabData && !expandCopies(kName, *tabData, *column, false))
    return kExitFailed;
  // The data file and sheet the run reads, resolved here once.
  request.dataPath = data.path;
  if (c.tabData()) request.sheet = c.tabData()->sheet().value_or("");

  scriptRunDialog(options, console);
  installSignalCleanup();

  const bool shard = request.shard.has_value();
  if (!shard && console.showsProgress())
    request.progress = [&console](const RunProgress& at) { console.progress(at); };
  c.setRunRequest(std::move(request));
  const bool ran = palette.click(kActionTag);
  c.setRunRequest(std::nullopt);
  const RunOutcome outcome = ran && c.lastRun() ? *c.lastRun() : RunOutcome();

  // The merged document was saved by the run; the command closes it.
  if (outcome.mergedDoc != kNoDocRef) xt::closeProject(xt::projectForDoc(outcome.mergedDoc));
  // A shard leaves the project alone: its shards may run at once. A run
  // that failed keeps nothing it chose (its data file above all).
  if (const std::string storedAfter = xmlStringForNode(nodeForDoc(doc));
      !shard && outcome.failure.empty() && storedAfter != storedBefore) {
    if (!session->save()) return kExitFailed;
    reportSavedSettings(kName, session->path(), storedBefore, storedAfter);
  }

  if (!ran) return kExitFailed;
  const bool finished = !outcome.outputPath.empty() && outcome.failure.empty() &&
                        !outcome.stopped && !outcome.cancelled;
  if (!outcome.failure.empty() && !outcome.failureShown) session->error(outcome.failure.text());
  if (args.has("json")) {
    std::fputs(jsonReport(outcome).c_str(), stdout);
  } else if (finished && !outcome.parts.empty()) {
    for (const OutputPart& part : outcome.parts) std::printf("%s\n", part.path.c_str());
  } else if (finished) {
    std::printf("%s\n", outcome.outputPath.c_str());
  }
  return finished ? kExitOk : kExitFailed;
}

}  // namespace app
