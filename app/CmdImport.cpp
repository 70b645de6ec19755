// brevora import DOC.sla [-o PROJECT] [--force] | brevora import --check DOC.sla:
// turns a layout document into a project and reports what could not be shown
// as it was.

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include "Args.h"
#include "Commands.h"
#include "ImportLayout.h"
#include "base/AtomicFile.h"
#include "base/WriteFaults.h"
#include "xt/ProjectFile.h"
#include "xt/XT.h"

namespace app {

namespace {

namespace fs = std::filesystem;

// Carries one conversion from start to finish. cmdImport checks the options, has readSlaDocument
// fill an ImportedLayout, makes the project text from it, and loads that text once as a test. It
// then prints the report and either stops there (--check) or writes the file. The same
// ImportedLayout feeds both the project text and printReport, so the report speaks of exactly what
// is written. Each failure returns before the next step, and the target is opened only after the
// checks on it have passed.
constexpr const char* kName = "import";

void printReport(const std::string& doc, const ImportedLayout& layout) {
  std::string fields;
  for (const std::string& f : layout.fields)
    fields += (fields.empty() ? "" : ", ") + ("<<" + f + ">>");
  std::printf("%s: %s%s, %s%s\n", displayPath(doc).c_str(),
              plural(layout.pageCount, "page").c_str(), layout.facing ? " (facing pages)" : "",
              plural(layout.objects, "object").c_str(),
              fields.empty() ? ", no fields" : (", fields " + fields).c_str());
  if (layout.notes.empty()) {
    std::printf("everything was imported as it is\n");
    return;
  }
  // The document's notes first, then page by page, each in the order found.
  std::vector<ImportNote> notes = layout.notes;
  // The comparison looks at the page alone, so the sort has to be stable: notes for pages 2, 0, 2
  // come out as 0, 2, 2, with the two notes of page 2 still in the order they were found.
  std::stable_sort(notes.begin(), notes.end(),
                   [](const ImportNote& a, const ImportNote& b) { return a.page < b.page; });
  for (const ImportNote& n : notes) std::printf("%s\n", displayPath(importNoteText(n)).c_str());
}

}  // namespace

const CommandSpec& importSpec() {
  // Built once, on the first call, and returned by reference afterwards, so parsing, checking and
  // help work from one object.
  static const CommandSpec spec = [] {
    CommandSpec s;
    s.name = kName;
    s.synopsis =
        "DOC.sla [-o PROJECT] [--force]\n"
        "brevora import --check DOC.sla";
    s.description =
        "Reads a layout document (.sla, XML) and writes it as a project: its pages,\n"
        "text frames with their stories and styles, frame chains, image frames,\n"
        "rectangles and lines, groups, layers, colours, master pages (drawn on every\n"
        "page that uses them). %VAR_name% fields become <<name>> placeholders; a text\n"
        "frame holding fields gets frame number 1, an image frame whose file is a field\n"
        "is tagged with that column. The report lists, per page and object, what\n"
        "could not be shown as it was and whether it was imported approximately or\n"
        "left out.\n";
    s.options = {
        {"output", "PROJECT", "the project to write (default: DOC.qxp beside DOC.sla)",
         ValueKind::kProject, 0, 0, nullptr, 'o'},
        {"force", nullptr, "replace an existing PROJECT"},
        {"check", nullptr, "print the report only; nothing is written"},
    };
    s.positional = ValueKind::kFile;
    s.minPositional = s.maxPositional = 1;
    s.ok = "the project was written (or, with --check, the report printed)";
    s.failed = "the document could not be read, or the project not written";
    return s;
  }();
  return spec;
}

int cmdImport(int argc, char** argv) {
  const CommandSpec& spec = importSpec();
  Args args(spec, argc, argv);
  if (args.helpWanted()) return printHelp(spec);
  if (auto why = args.problem(spec); !why.empty()) return usageError(kName, why);
  const bool check = args.has("check");
  if (check && (args.has("output") || args.has("force")))
    return usageError(kName, "--check writes nothing; leave out -o and --force");
  const std::string doc = args.positional().front();
  if (auto problem = inputFileProblem(doc); !problem.empty()) return failure(kName, problem);

  std::string project = args.value("output", "");
  // Only the extension is exchanged: "in/flyer.sla" gives "in/flyer.qxp". A bare "flyer.sla" gives
  // "flyer.qxp", whose parent path is empty, hence the "." below.
  if (project.empty()) project = fs::path(doc).replace_extension(".qxp").string();
  fs::path folder = fs::path(project).parent_path();
  if (folder.empty()) folder = ".";
  std::error_code ec;
  const fs::path absoluteFolder = fs::absolute(folder, ec);

  ImportedLayout layout;
  std::string error;
  // The folder handed over is the one the project goes to, which differs from the document's own
  // when -o names another place.
  if (!readSlaDocument(doc, absoluteFolder.string(), layout, error))
    return failure(kName, displayPath(error));
  const std::string text = importedProjectText(layout);

  // The text must open as a project before it is written.
  const xt::ProjectRef opened = xt::loadProjectText(text, project, error);
  if (opened < 0)
    return failure(kName, "the project made could not be read back: " + displayPath(error));
  // This load was only a test; the file is written from the text, not from the opened project.
  xt::closeProject(opened);

  printReport(doc, layout);
  // A --check run has been through the reading and the test load too, so its exit code covers
  // both.
  if (check) return kExitOk;

  struct stat st {};
  // lstat does not follow a symbolic link, so a link counts as an existing file even when its
  // target is gone, and needs --force.
  if (::lstat(project.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return failure(kName, displayPath(project) + ": is a folder");
    if (!args.has("force"))
      return failure(
          kName, displayPath(project) + " exists; give --force to replace it (nothing written)");
  }
  if (refuseOutput(kName, project, {doc})) return kExitFailed;
  base::AtomicFile out;
  // The calls are chained so that commit is reached only after open and write have both succeeded.
  if (!out.open(project) || !out.write(text) || !out.commit())
    return failure(kName, displayPath(project) + ": could not be written (" +
                              base::reasonText(out.error()) + ")");
  std::printf("wrote %s\n", displayPath(project).c_str());
  if (!layout.fields.empty())
    std::printf("next: brevora run %s --data DATAFILE\n", displayPath(project).c_str());
  return kExitOk;
}

}  // namespace app
