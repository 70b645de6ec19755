// brevora: the host's shell. It starts the stand-in host, opens projects and
// drives the plug-in the way a person at the palette would.

#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>
#include <system_error>

#include "Args.h"
#include "Commands.h"
#include "HostSession.h"
#include "Options.h"
#include "merge/UnfinishedFiles.h"
#include "support/Paths.h"

namespace {

constexpr app::Command kCommands[] = {
    {"new", "write a ready project from a template (letter, labels, tickets, badges)", app::cmdNew},
    {"import", "turn a layout document (.sla) into a project, with a report", app::cmdImport},
    {"run", "the merge run: one PDF or a merged document for every record", app::cmdRun},
    {"check", "the preflight of a run: every problem of every record, nothing written",
     app::cmdCheck},
    {"data", "read a data file (show, sheets); choose or paste a project's data (use, paste)",
     app::cmdData},
    {"pdf", "underlay, backgrounds, drop-last, roundtrip: the PDF post-processing", app::cmdPdf},
    {"info", "list a project's layouts, boxes, merge settings and rules", app::cmdInfo},
    {"remove-metadata", "remove the merge settings of a layout or a text box",
     app::cmdRemoveMetadata},
    {"rules", "list, show, add, edit, delete and test a project's rules", app::cmdRules},
    {"merge-text", "fill a template from standard input with one record", app::cmdMergeText},
    {"list-merge", "merge every record into one text box (text-box mode)", app::cmdListMerge},
    {"insert", "type a placeholder into a text box", app::cmdInsert},
    {"tag", "tag picture or empty boxes with a data column", app::cmdTag},
    {"export", "export a project as PDF through an output style (no merge)", app::cmdExport},
    {"preview", "draw a page as the screen shows it, to PNG", app::cmdPreview},
    {"print", "print a project to a PostScript file", app::cmdPrint},
    {"styles", "list the output styles of a project", app::cmdStyles},
    {"number", "give boxes frame numbers (the frame number button)", app::cmdNumber},
    {"sequence", "print a column of numbers (the number sequence command)", app::cmdSequence},
    {"omr", "create an OMR box on a page", app::cmdOmr},
    {"copy-frames", "copy a box into a numbered grid on its spread", app::cmdCopyFrames},
    {"settings", "show or confirm the run dialog's settings for a data file", app::cmdSettings},
    {"key", "press a key with boxes selected (a digit sets their frame numbers)", app::cmdKey},
    {"palette", "show what the palette shows for a project: source, table, menu", app::cmdPalette},
    {"path-list", "list file paths as the palette's path list command", app::cmdPathList},
    {"prefs", "show, read, change or open the plug-in's preferences", app::cmdPrefs},
    {"serve", "the palette in a browser, with a preview of any record", app::cmdServe},
};

// The program's version and the versions of the libraries it was built
// with (the build writes them in: BREVORA_VERSION, BREVORA_BUILT_WITH).
void printVersion() {
  std::printf("brevora %s\nbuilt with %s\n", BREVORA_VERSION, BREVORA_BUILT_WITH);
}

void printUsage(FILE* out) {
  std::fprintf(out,
               "usage: brevora COMMAND [options]\n\n"
               "Brevora fills laid-out documents with the records of a data file.\n\n"
               "commands:\n");
  for (const auto& c : kCommands) std::fprintf(out, "  %-16s %s\n", c.name, c.summary);
  std::fprintf(out,
               "\nRun 'brevora COMMAND --help' for a command's options, 'brevora --version'\n"
               "for the program's version and the libraries it was built with.\n");
}

// True when the arguments ask for help: -h or --help before "--", or "help"
// as the first word of a command with subcommands.
bool asksForHelp(int argc, char** argv) {
  if (argc > 0 && !std::strcmp(argv[0], "help")) return true;
  for (int i = 0; i < argc && std::strcmp(argv[i], "--"); ++i)
    if (!std::strcmp(argv[i], "-h") || !std::strcmp(argv[i], "--help")) return true;
  return false;
}

// Runs one command as main() found it, in its plug-in session.
}  // namespace

namespace app {

const std::vector<const CommandSpec*>& commandSpecs() {
  static const std::vector<const CommandSpec*> specs = {
      // clang-format off
      &runSpec(), &infoSpec(), &exportSpec(), &previewSpec(), &printSpec(), &stylesSpec(),
      &numberSpec(), &sequenceSpec(), &omrSpec(), &copyFramesSpec(),
      &mergeTextSpec(), &listMergeSpec(), &insertSpec(), &tagSpec(),
      &keySpec(), &removeMetadataSpec(), &importSpec(), &serveSpec(),
      &paletteSpec(), &pathListSpec(), &newSpec(), &checkSpec(),
      // clang-format on
  };
  return specs;
}

}  // namespace app

namespace {

int runCommand(const app::Command& c, int argc, char** argv) {
  app::MessagePrinter messages(c.name);
  // Without its string table every message would show as its key; help
  // needs no resources.
  if (asksForHelp(argc - 2, argv + 2)) return c.handler(argc - 2, argv + 2);
  if (!pathForResource("MyStrings", "xml")) {
    std::fprintf(stderr,
                 "brevora %s: resources not found: install with cmake --install or set "
                 "BREVORA_RESOURCES\n",
                 c.name);
    return app::kExitFailed;
  }
  app::PluginSession plugin;
  if (!plugin.active()) {
    std::fprintf(stderr, "brevora %s: the host refused to activate the plug-in\n", c.name);
    return app::kExitFailed;
  }
  return c.handler(argc - 2, argv + 2);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "brevora: missing command\nsee 'brevora --help'\n");
    return app::kExitUsage;
  }
  const char* name = argv[1];
  if (!std::strcmp(name, "--help") || !std::strcmp(name, "-h") || !std::strcmp(name, "help")) {
    printUsage(stdout);
    return app::kExitOk;
  }
  if (!std::strcmp(name, "--version")) {
    printVersion();
    return app::kExitOk;
  }
  if (!std::strcmp(name, "--option-table")) {
    // For the build, which makes the shell's completion from it.
    std::fputs(app::optionTable().c_str(), stdout);
    return app::kExitOk;
  }
  for (const auto& c : kCommands) {
    if (std::strcmp(name, c.name)) continue;
    try {
      return runCommand(c, argc, argv);
    } catch (const std::bad_alloc&) {
      // Whatever the command was doing is not done: it fails, and the
      // files a run had begun go.
      removeUnfinishedFiles();
      std::fprintf(stderr, "brevora %s: not enough memory; the command was stopped\n", c.name);
      return app::kExitFailed;
    } catch (const std::system_error& e) {
      // No thread to be had (the process's limits): the same.
      removeUnfinishedFiles();
      std::fprintf(stderr, "brevora %s: %s; the command was stopped\n", c.name, e.what());
      return app::kExitFailed;
    }
  }
  std::fprintf(stderr, "brevora: unknown command '%s'\nsee 'brevora --help'\n",
               app::displayPath(name).c_str());
  return app::kExitUsage;
}
