// brevora pdf: the PDF engine's post-processing steps on their own.
//   underlay BACKGROUND TARGET -o OUT [--drop-last]
//   backgrounds TARGET --list FILE -o OUT
//   drop-last IN -o OUT
//   roundtrip IN -o OUT

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "Args.h"
#include "Commands.h"
#include "pdf/BVPDFDoc.h"
#include "support/Files.h"

namespace app {

namespace {

constexpr const char* kUsage =
    "usage: brevora pdf underlay BACKGROUND TARGET -o OUT [--drop-last]\n"
    "       brevora pdf backgrounds TARGET --list FILE -o OUT\n"
    "       brevora pdf drop-last IN -o OUT\n"
    "       brevora pdf roundtrip IN -o OUT\n"
    "\n"
    "  underlay     lays the pages of BACKGROUND under the pages of TARGET, cycling\n"
    "               (page j gets background page j mod n); --drop-last first removes\n"
    "               TARGET's last page, as a merge run does with its characters page\n"
    "  backgrounds  lays the first page of the file on line i of FILE under page i\n"
    "               of TARGET; FILE needs a line for every page\n"
    "  drop-last    removes the last page (a 1-page file stays as it is)\n"
    "  roundtrip    loads and writes the file again\n"
    "\n"
    "options:\n"
    "  -o, --output OUT   the file to write (written atomically; on failure nothing is written)\n"
    "  --list FILE        background files, one path a line\n"
    "  --drop-last        (underlay) remove TARGET's last page first\n";

bool isRegularFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Loads a PDF for a command; nothing (after a message) when it is missing,
// unreadable or has no pages.
std::unique_ptr<BVPDFDoc> loadPdf(const std::string& path) {
  if (!isRegularFile(path)) {
    std::fprintf(stderr, "brevora pdf: %s: no such file\n", path.c_str());
    return nullptr;
  }
  auto doc = BVPDFDoc::pdfDocWithPath(path);
  switch (doc->openError()) {
    case pdfparser::PdfOpenError::None:
      break;
    case pdfparser::PdfOpenError::Password:
      std::fprintf(stderr, "brevora pdf: %s: the file is encrypted and needs a password\n",
                   path.c_str());
      return nullptr;
    default:
      std::fprintf(stderr, "brevora pdf: %s: not a readable PDF file (%s)\n", path.c_str(),
                   doc->openErrorText().c_str());
      return nullptr;
  }
  if (!doc->catalog() || doc->pages().empty()) {
    std::fprintf(stderr, "brevora pdf: %s: the file has no pages\n", path.c_str());
    return nullptr;
  }
  return doc;
}

int write(BVPDFDoc& doc, const std::string& out) {
  if (!doc.writeToFile(out)) {
    std::fprintf(stderr, "brevora pdf: %s: could not be written\n", out.c_str());
    return kExitFailed;
  }
  std::printf("%s: %lld pages\n", out.c_str(), static_cast<long long>(doc.numberOfPages()));
  return kExitOk;
}

std::vector<std::string> readList(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

}  // namespace

int cmdPdf(int argc, char** argv) {
  // "-o" is the short form of "--output".
  std::vector<std::string> words;
  for (int i = 0; i < argc; ++i) words.push_back(std::strcmp(argv[i], "-o") ? argv[i] : "--output");
  std::vector<char*> wordPtrs;
  for (auto& w : words) wordPtrs.push_back(w.data());
  Args args(static_cast<int>(wordPtrs.size()), wordPtrs.data(), {"drop-last", "help"});
  if (args.has("help")) {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }
  auto usage = [](const std::string& why) {
    std::fprintf(stderr, "brevora pdf: %s\n\n%s", why.c_str(), kUsage);
    return kExitUsage;
  };
  if (!args.error().empty()) return usage(args.error());
  if (auto bad = args.unknown({"output", "list", "drop-last"}); !bad.empty())
    return usage("unknown option --" + bad.front());
  const auto& pos = args.positional();
  if (pos.empty()) return usage("missing subcommand");
  const std::string sub = pos[0];
  auto out = args.value("output");

  if (sub == "underlay") {
    if (pos.size() != 3) return usage("underlay needs BACKGROUND and TARGET");
    if (!out) return usage("missing -o OUT");
    auto background = loadPdf(pos[1]);
    if (!background) return kExitFailed;
    auto target = loadPdf(pos[2]);
    if (!target) return kExitFailed;
    if (args.has("drop-last")) target->deleteLastPage();
    mergeDocs(*background, *target);
    return write(*target, *out);
  }
  if (sub == "backgrounds") {
    if (pos.size() != 2) return usage("backgrounds needs TARGET");
    if (!out) return usage("missing -o OUT");
    auto listPath = args.value("list");
    if (!listPath) return usage("missing --list FILE");
    auto listText = dataWithContentsOfFile(*listPath);
    if (!listText) {
      std::fprintf(stderr, "brevora pdf: %s: cannot be read\n", listPath->c_str());
      return kExitFailed;
    }
    auto doc = loadPdf(pos[1]);
    if (!doc) return kExitFailed;
    std::vector<std::string> paths = readList(*listText);
    // The engine takes an empty list as nothing to do; here it is a list
    // without a line for the pages, like any short one.
    auto shortList = [&] {
      std::fprintf(stderr,
                   "brevora pdf: %s lists %zu files, but %s has %lld pages; nothing written\n",
                   listPath->c_str(), paths.size(), pos[1].c_str(),
                   static_cast<long long>(doc->numberOfPages()));
      return kExitFailed;
    };
    if (static_cast<long long>(paths.size()) < static_cast<long long>(doc->pages().size()))
      return shortList();
    for (const auto& p : paths)
      if (!p.empty() && !isRegularFile(p))
        std::fprintf(stderr, "brevora pdf: warning: %s: no such file; its page stays as it is\n",
                     p.c_str());
    try {
      mergeDocWithPaths(*doc, paths);
    } catch (std::exception&) {
      return shortList();
    }
    return write(*doc, *out);
  }
  if (sub == "drop-last" || sub == "roundtrip") {
    if (pos.size() != 2) return usage(sub + " needs IN");
    if (!out) return usage("missing -o OUT");
    auto doc = loadPdf(pos[1]);
    if (!doc) return kExitFailed;
    if (sub == "drop-last") doc->deleteLastPage();
    return write(*doc, *out);
  }
  return usage("unknown subcommand '" + sub + "'");
}

}  // namespace app
