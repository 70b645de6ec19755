// brevora pdf: the PDF engine's post-processing steps on their own.
//   underlay BACKGROUND TARGET -o OUT [--drop-last]
//   backgrounds TARGET --list FILE -o OUT
//   drop-last IN -o OUT
//   roundtrip IN -o OUT
//   join PART... -o OUT

#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Args.h"
#include "Commands.h"
#include "base/AtomicFile.h"
#include "merge/RunShard.h"
#include "pdf/BVPDFDoc.h"
#include "support/Files.h"
#include "support/Format.h"
#include "support/Strings.h"

namespace app {

namespace {

constexpr const char* kUsage =
    "usage: brevora pdf underlay BACKGROUND TARGET -o OUT [--drop-last]\n"
    "       brevora pdf backgrounds TARGET --list FILE -o OUT\n"
    "       brevora pdf drop-last IN -o OUT\n"
    "       brevora pdf roundtrip IN -o OUT\n"
    "       brevora pdf join PART... -o OUT\n"
    "\n"
    "  underlay     lays the pages of BACKGROUND under the pages of TARGET, cycling\n"
    "               (page j gets background page j mod n); --drop-last first removes\n"
    "               TARGET's last page, as a merge run does with its characters page\n"
    "  backgrounds  lays the first page of the file on line i of FILE under page i\n"
    "               of TARGET; FILE needs a line for every page\n"
    "  drop-last    removes the last page (a 1-page file stays as it is)\n"
    "  roundtrip    loads and writes the file again\n"
    "  join         joins the parts made by the shards of one run ('brevora run\n"
    "               --shard I/N'), in shard order, into the run's one result; every\n"
    "               shard must be there once, and all of the same run. The first\n"
    "               overset or missing-picture report of the parts is printed\n"
    "\n"
    "options:\n"
    "  -o, --output OUT   the file to write (written atomically; on failure nothing is\n"
    "                     written); it must not be one of the inputs\n"
    "  --list FILE        background files, one path a line\n"
    "  --drop-last        (underlay) remove TARGET's last page first\n"
    "\n"
    "OUT may be - for standard output. An empty line of the list leaves its page\n"
    "as it is; any other line must name a readable PDF file.\n";

constexpr const char* kName = "pdf";

int fail(const std::string& message) { return failure(kName, message); }

// Loads a PDF for a command; nothing (after a message) when it is missing,
// unreadable, no PDF or has no pages.
std::unique_ptr<BVPDFDoc> loadPdf(const std::string& path) {
  if (std::string why = inputFileProblem(path); !why.empty()) {
    fail(why);
    return nullptr;
  }
  const std::string shown = displayPath(path);
  auto doc = BVPDFDoc::pdfDocWithPath(path);
  switch (doc->openError()) {
    case pdfparser::PdfOpenError::None:
      break;
    case pdfparser::PdfOpenError::Password:
      fail(shown + ": the file is encrypted and needs a password");
      return nullptr;
    case pdfparser::PdfOpenError::TooLarge:
    case pdfparser::PdfOpenError::NoMemory:
      fail(displayPath(doc->openErrorText()));  // names the file and the object
      return nullptr;
    default:
      fail(shown + ": not a readable PDF file (" + displayPath(doc->openErrorText()) + ")");
      return nullptr;
  }
  if (!doc->catalog() || doc->pages().empty()) {
    fail(shown + ": the file has no pages");
    return nullptr;
  }
  return doc;
}

int write(BVPDFDoc& doc, const std::string& out) {
  // The document says why when it cannot write ("OUT: could not be written (...)").
  if (!doc.writeToFile(outputPath(out))) return kExitFailed;
  // The summary would end up inside the PDF on standard output.
  if (!isStandardOutput(out))
    std::printf("%s: %s\n", displayPath(out).c_str(), plural(doc.numberOfPages(), "page").c_str());
  return kExitOk;
}

// The lines of a list file; none (after a message) when it is no text: a
// NUL byte or bytes that are not UTF-8.
std::optional<std::vector<std::string>> readList(const std::string& path) {
  if (std::string why = inputFileProblem(path); !why.empty()) {
    fail(why);
    return std::nullopt;
  }
  auto text = dataWithContentsOfFile(path);
  if (!text) {
    fail(displayPath(path) + ": cannot be read");
    return std::nullopt;
  }
  if (text->find('\0') != std::string::npos || !isValidUTF8(*text)) {
    fail(displayPath(path) + ": not a text file (a list holds one path a line, in UTF-8)");
    return std::nullopt;
  }
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text->size()) {
    size_t end = text->find('\n', start);
    if (end == std::string::npos) end = text->size();
    std::string line = text->substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

}  // namespace

int cmdPdf(int argc, char** argv) {
  Args args(argc, argv, {"drop-last"});
  if (args.helpWanted())
    return printHelp(kUsage, "the PDF file was written",
                     "an input is missing, unreadable, no PDF or has no pages, the list is\n"
                     "     short, no text or names a file that is no readable PDF, or OUT\n"
                     "     names an input or could not be written; nothing is written then");
  auto usage = [](const std::string& why) { return usageError(kName, why); };
  const auto& pos = args.positional();
  const bool join = !pos.empty() && pos[0] == "join";
  if (auto why = args.problem({"output", "list", "drop-last"}, 0, join ? SIZE_MAX : 3);
      !why.empty())
    return usage(why);
  if (pos.empty())
    return usage("missing subcommand (underlay, backgrounds, drop-last, roundtrip, join)");
  const std::string sub = pos[0];
  const auto out = args.value("output");
  auto needs = [&](std::size_t count, const char* what) -> std::string {
    if (pos.size() != count) return sub + " needs " + what;
    if (!out || out->empty()) return "missing -o OUT";
    return {};
  };

  if (sub == "underlay") {
    if (auto why = needs(3, "BACKGROUND and TARGET"); !why.empty()) return usage(why);
    if (refuseOutput(kName, *out, {pos[1], pos[2]})) return kExitFailed;
    auto background = loadPdf(pos[1]);
    if (!background) return kExitFailed;
    auto target = loadPdf(pos[2]);
    if (!target) return kExitFailed;
    if (args.has("drop-last")) target->deleteLastPage();
    mergeDocs(*background, *target);
    return write(*target, *out);
  }
  if (sub == "backgrounds") {
    if (auto why = needs(2, "TARGET"); !why.empty()) return usage(why);
    auto listPath = args.value("list");
    if (!listPath) return usage("missing --list FILE");
    if (refuseOutput(kName, *out, {pos[1], *listPath})) return kExitFailed;
    auto paths = readList(*listPath);
    if (!paths) return kExitFailed;
    auto doc = loadPdf(pos[1]);
    if (!doc) return kExitFailed;
    // The engine takes an empty list as nothing to do; here it is a list
    // without a line for the pages, like any short one.
    auto shortList = [&] {
      return fail(displayPath(*listPath) + " lists " + plural(paths->size(), "file") + ", but " +
                  displayPath(pos[1]) + " has " + plural(doc->numberOfPages(), "page") +
                  "; nothing written");
    };
    if (paths->size() < doc->pages().size()) return shortList();
    // The engine leaves a page alone when its file cannot be read; here
    // every file a page uses must be a readable PDF. An empty line leaves
    // its page as it is.
    std::vector<std::string> used(paths->begin(), paths->begin() + doc->pages().size());
    std::set<std::string> checked;
    for (const std::string& p : used) {
      if (p.empty() || !checked.insert(p).second) continue;
      if (refuseOutput(kName, *out, {p})) return kExitFailed;
      if (!loadPdf(p)) return fail("nothing written");
    }
    try {
      mergeDocWithPaths(*doc, *paths);
    } catch (std::exception&) {
      return shortList();
    }
    return write(*doc, *out);
  }
  if (sub == "drop-last" || sub == "roundtrip") {
    if (auto why = needs(2, "IN"); !why.empty()) return usage(why);
    if (refuseOutput(kName, *out, {pos[1]})) return kExitFailed;
    auto doc = loadPdf(pos[1]);
    if (!doc) return kExitFailed;
    if (sub == "drop-last") doc->deleteLastPage();
    return write(*doc, *out);
  }
  if (join) {
    if (pos.size() < 2) return usage("join needs the parts");
    if (!out || out->empty() || isStandardOutput(*out)) return usage("missing -o OUT (a file)");
    const std::vector<std::string> parts(pos.begin() + 1, pos.end());
    if (refuseOutput(kName, *out, parts)) return kExitFailed;
    for (const std::string& p : parts)
      if (std::string why = inputFileProblem(p); !why.empty()) return fail(why);
    const std::string outPath = outputPath(*out);
    const JoinResult joined = joinRunParts(parts, outPath, PartsAfterJoin::kKeepToExit);
    if (!joined.error.empty()) {
      // The joiner says which file could not be written; the writer knows why.
      std::string error = joined.error;
      const base::WriteFailure& failure = base::lastWriteFailure();
      if (error == outPath + ": could not be written" && failure.error != 0 &&
          failure.path == outPath)
        error += " (" + base::reasonText(failure.error) + ")";
      return fail(displayPath(error) + "; nothing written");
    }
    std::printf("%s: %s\n", displayPath(*out).c_str(), plural(joined.pages, "page").c_str());
    // The run's report: a joined run with a report failed, as one run does.
    if (joined.oversetPage > 0)
      return fail(stringWithFormat("overset text on output page %d", joined.oversetPage));
    if (joined.missingPage > 0)
      return fail(stringWithFormat("the picture %@ is missing (page %d)",
                                   displayPath(joined.missingPath), joined.missingPage));
    return kExitOk;
  }
  return usage("unknown subcommand '" + displayPath(sub) + "'");
}

}  // namespace app
