// brevora pdf: the PDF engine's post-processing steps on their own.
//   underlay BACKGROUND TARGET -o OUT [--drop-last]
//   backgrounds TARGET --list FILE -o OUT
//   drop-last IN -o OUT
//   roundtrip IN -o OUT
//   join PART... -o OUT
//   inks IN [--json] [--resolution DPI]

#include <dirent.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Args.h"
#include "Commands.h"
#include "Json.h"
#include "base/AtomicFile.h"
#include "merge/RunShard.h"
#include "pdf/BVPDFDoc.h"
#include "support/Desktop.h"
#include "support/Files.h"
#include "support/Format.h"
#include "support/Paths.h"
#include "support/Strings.h"

namespace app {

namespace {

// Dispatches one subcommand word to a small PDF job and turns its outcome into an exit status.
// cmdPdf checks the arguments and, where a file is to be written, refuses an output that names an
// input before loading anything. The underlay, backgrounds, drop-last and roundtrip branches
// change a document in memory and pass it to write as their last step, so an earlier failure
// leaves the output untouched. The join branch hands paths to joinRunParts instead, and inks lets
// Ghostscript render TIFF files into a temporary folder, then measures them with
// separationCoverage.
constexpr const char* kUsage =
    "usage: brevora pdf underlay BACKGROUND TARGET -o OUT [--drop-last]\n"
    "       brevora pdf backgrounds TARGET --list FILE -o OUT\n"
    "       brevora pdf drop-last IN -o OUT\n"
    "       brevora pdf roundtrip IN -o OUT\n"
    "       brevora pdf join PART... -o OUT\n"
    "       brevora pdf inks IN [--json] [--resolution DPI]\n"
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
    "  inks         prints per page the ink coverage of every separation (Cyan,\n"
    "               Magenta, Yellow, Black and each spot colour) in percent of the\n"
    "               page, as the press would print it; rendered by Ghostscript\n"
    "               (gs, its tiffsep device) at DPI (default 72)\n"
    "\n"
    "options:\n"
    "  -o, --output OUT   the file to write (written atomically; on failure nothing is\n"
    "                     written); it must not be one of the inputs\n"
    "  --list FILE        background files, one path a line\n"
    "  --drop-last        (underlay) remove TARGET's last page first\n"
    "  --json             (inks) the coverage as JSON\n"
    "  --resolution DPI   (inks) 10 to 600 dots per inch\n"
    "\n"
    "OUT may be - for standard output. An empty line of the list leaves its page\n"
    "as it is; any other line must name a readable PDF file.\n";

constexpr const char* kName = "pdf";

int fail(const std::string& message) { return failure(kName, message); }

// Loads a PDF for a command; nothing (after a message) when it is missing,
// unreadable, no PDF or has no pages.
std::unique_ptr<BVPDFDoc> loadPdf(const std::string& path) {
  // The path is checked before the parser sees it, so a missing file gets a plain message instead
  // of a parse error. Callers get null only after a message has been printed, so they just return
  // their exit status.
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
    // For these two errors the text is printed without the path in front, unlike the default case,
    // because it already carries the file name.
    case pdfparser::PdfOpenError::TooLarge:
    case pdfparser::PdfOpenError::NoMemory:
      fail(displayPath(doc->openErrorText()));  // names the file and the object
      return nullptr;
    default:
      fail(shown + ": not a readable PDF file (" + displayPath(doc->openErrorText()) + ")");
      return nullptr;
  }
  // A file can open without error and still have no page tree to work on. Refusing it here lets
  // callers count on at least one page.
  if (!doc->catalog() || doc->pages().empty()) {
    fail(shown + ": the file has no pages");
    return nullptr;
  }
  return doc;
}

// Writes the document and reports its page count, as in "out.pdf: 3 pages". The page count is
// taken after the caller's changes, so it describes the file just written.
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
  // NUL needs its own test because it is valid UTF-8, yet a path handed on as a C string would end
  // there.
  if (text->find('\0') != std::string::npos || !isValidUTF8(*text)) {
    fail(displayPath(path) + ": not a text file (a list holds one path a line, in UTF-8)");
    return std::nullopt;
  }
  std::vector<std::string> lines;
  size_t start = 0;
  // Splits at line feeds and keeps empty lines, since a line's position decides its page.
  // "a.pdf\n\nb.pdf\n" gives three entries, the middle one empty; the final line feed adds no
  // fourth, because start then equals the size.
  while (start < text->size()) {
    size_t end = text->find('\n', start);
    if (end == std::string::npos) end = text->size();
    std::string line = text->substr(start, end - start);
    // Lists saved with CRLF line ends would otherwise carry a carriage return at the end of each
    // path.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    // For a last line without a line feed, end is the size, so start moves one past it and the
    // loop stops.
    start = end + 1;
  }
  return lines;
}

// The mean ink of an uncompressed 8-bit grey TIFF file as the tiffsep
// device writes one separation: 0..1 of the page. None when the file is no
// such TIFF.
std::optional<double> separationCoverage(const std::string& path) {
  // Reads the first image directory of the TIFF by hand, then averages the bytes of its strips.
  // The 8-byte minimum is the TIFF header: byte order mark, version and the offset of the
  // directory.
  auto bytes = dataWithContentsOfFile(path);
  if (!bytes || bytes->size() < 8) return std::nullopt;
  const std::string& b = *bytes;
  const bool little = b[0] == 'I';
  if (b.compare(0, 2, little ? "II" : "MM") != 0) return std::nullopt;
  // Reads two bytes in the file's own byte order, and gives 0 beyond the end so that a corrupt
  // offset cannot read outside the buffer. The bytes 48 00 (hex) are 72 in an "II" file and 18432
  // in an "MM" file.
  auto u16 = [&](std::size_t at) -> std::uint32_t {
    if (at + 2 > b.size()) return 0;
    const auto x = std::uint8_t(b[at]), y = std::uint8_t(b[at + 1]);
    return little ? x | y << 8 : x << 8 | y;
  };
  auto u32 = [&](std::size_t at) -> std::uint32_t {
    return little ? u16(at) | u16(at + 2) << 16 : u16(at) << 16 | u16(at + 2);
  };
  const std::size_t ifd = u32(4);
  const std::uint32_t count = u16(ifd);
  // Width and height start at zero so that a file without either tag is refused by the check after
  // the loop.
  std::uint32_t width = 0, height = 0, bits = 8, compression = 1, photometric = 1;
  std::vector<std::uint32_t> offsets, sizes;
  for (std::uint32_t i = 0; i < count; ++i) {
    // A directory is a 2-byte entry count followed by 12-byte entries: tag at 0, type at 2, value
    // count at 4, and the value or its offset at 8. The third entry (i = 2) thus begins at ifd +
    // 26.
    const std::size_t e = ifd + 2 + 12 * i;
    if (e + 12 > b.size()) return std::nullopt;
    const std::uint32_t tag = u16(e), type = u16(e + 2), n = u32(e + 4);
    auto value = [&](std::uint32_t k) -> std::uint32_t {
      const std::size_t size = type == 3 ? 2 : 4;
      // Values that fit in four bytes sit in the entry itself; larger sets are stored elsewhere
      // and the field holds their offset. Two shorts (type 3) take 4 bytes and are read at e + 8
      // and e + 10, while three take 6 and are looked up through the offset.
      const std::size_t at = n * size <= 4 ? e + 8 + k * size : u32(e + 8) + k * size;
      return type == 3 ? u16(at) : u32(at);
    };
    if (tag == 256) width = value(0);
    if (tag == 257) height = value(0);
    if (tag == 258) bits = value(0);
    if (tag == 259) compression = value(0);
    if (tag == 262) photometric = value(0);
    // Tags 273 and 279 hold the strip offsets and the strip byte counts. The limit of 1048576
    // values keeps a corrupt count from filling memory.
    if (tag == 273 || tag == 279)
      for (std::uint32_t k = 0; k < n && k < 1u << 20; ++k)
        (tag == 273 ? offsets : sizes).push_back(value(k));
  }
  // The averaging below takes one byte as one pixel, which holds only for uncompressed 8-bit data.
  // Offsets and sizes are paired by index, so their numbers must agree.
  if (bits != 8 || compression != 1 || width == 0 || height == 0 || offsets.size() != sizes.size())
    return std::nullopt;
  std::uint64_t sum = 0, pixels = 0;
  for (std::size_t k = 0; k < offsets.size(); ++k) {
    // The sum is made in 64 bits because two 32-bit values near their maximum would wrap around
    // and pass the test.
    if (std::uint64_t(offsets[k]) + sizes[k] > b.size()) return std::nullopt;
    for (std::uint32_t i = 0; i < sizes[k]; ++i) sum += std::uint8_t(b[offsets[k] + i]);
    pixels += sizes[k];
  }
  // Without strip data there is no mean, and the division below would be by zero.
  if (pixels == 0) return std::nullopt;
  // Dividing by 255 scales the mean byte to 0..1. A mean byte of 51 gives 0.2: that is 20% ink
  // when photometric is 0, and 80% otherwise.
  const double mean = double(sum) / double(pixels) / 255;
  // White is zero: the value is the ink; black is zero: full ink is 0.
  return photometric == 0 ? mean : 1 - mean;
}

// Ink coverage per page, from the separations Ghostscript renders.
int inks(const std::string& in, bool json, int dpi) {
  if (std::string why = inputFileProblem(in); !why.empty()) return fail(why);
  const auto gs = findProgram("gs");
  if (!gs) return fail("inks needs Ghostscript (gs, Debian package ghostscript)");
  const std::string folder = privateTemporarySubfolder("inks");
  if (folder.empty()) return fail("no private temporary folder for the separations");
  // The compression is turned off because separationCoverage reads only plain strips. Ghostscript
  // replaces %d with the page number, and the tiffsep device adds the ink's name in parentheses,
  // as in "p1(Cyan).tif". After "--" the next argument is the file name, even when it begins with
  // a dash.
  const int status = runProgram(
      *gs, {"-q", "-dBATCH", "-dNOPAUSE", "-dSAFER", "-sDEVICE=tiffsep", "-r" + std::to_string(dpi),
            "-sCompression=none", "-sOutputFile=" + folder + "/p%d.tif", "--", in});
  // page -> separation -> coverage in percent.
  std::map<int, std::map<std::string, double>> pages;
  // The names are collected before any file is deleted, so the folder does not change while it is
  // being read. If it cannot be opened the list stays empty, and the check for empty pages reports
  // the failure.
  std::vector<std::string> files;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* e = readdir(dir)) files.push_back(e->d_name);
    closedir(dir);
  }
  bool unreadable = false;
  for (const std::string& name : files) {
    // The first "(" and the last ").tif" enclose the ink's name, so a spot colour with parentheses
    // of its own stays whole. In "p1(Cyan).tif" they are at 2 and 7, which cuts out the four
    // letters "Cyan". The composite image of a page has no parentheses and is not measured.
    const std::size_t open = name.find('('), close = name.rfind(").tif");
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tif") == 0)
      if (open != std::string::npos && close != std::string::npos && close > open &&
          name[0] == 'p') {
        // atoi stops at the parenthesis, so "p12(Black).tif" gives page 12.
        const int page = std::atoi(name.c_str() + 1);
        if (auto c = separationCoverage(folder + "/" + name))
          pages[page][name.substr(open + 1, close - open - 1)] = *c * 100;
        else
          unreadable = true;
      }
    // Every file goes, measured or not, and the status is tested only after the loop, so a failed
    // rendering is cleared away as well.
    if (name != "." && name != "..") removeFile(folder + "/" + name);
  }
  // One unreadable separation fails the whole command, because a page printed without one of its
  // inks would look complete.
  if (status != 0 || pages.empty() || unreadable)
    return fail(displayPath(in) + ": Ghostscript could not render its separations");
  // Process inks first, then the spot colours by name.
  auto order = [](const std::map<std::string, double>& inks) {
    std::vector<std::string> names;
    for (const char* p : {"Cyan", "Magenta", "Yellow", "Black"})
      if (inks.count(p)) names.push_back(p);
    // The map is sorted by name, and inks already listed are skipped. Black, Cyan and Orange come
    // out as Cyan, Black, Orange.
    for (const auto& [name, value] : inks)
      if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    return names;
  };
  std::string out;
  if (json) out += "{\"file\": " + jsonString(in) + ", \"pages\": [";
  bool firstPage = true;
  // The numeric map key puts page 2 before page 10, whatever order the folder listed the files in.
  for (const auto& [page, values] : pages) {
    if (json) {
      out += std::string(firstPage ? "" : ", ") + "{\"page\": " + std::to_string(page) +
             ", \"inks\": {";
      bool first = true;
      for (const std::string& name : order(values)) {
        out += std::string(first ? "" : ", ") + jsonString(name) + ": " +
               stringWithFormat("%.3f", values.at(name));
        first = false;
      }
      out += "}}";
    } else {
      out += "page " + std::to_string(page) + ":";
      for (const std::string& name : order(values))
        out += stringWithFormat("  %@ %.2f%%", name, values.at(name));
      out += "\n";
    }
    firstPage = false;
  }
  if (json) out += "]}\n";
  std::fputs(out.c_str(), stdout);
  return kExitOk;
}

}  // namespace

// Runs the subcommand in the first positional argument. Each branch returns by itself, so the last
// line is reached only by an unknown word.
int cmdPdf(int argc, char** argv) {
  Args args(argc, argv, {"drop-last", "json"});
  if (args.helpWanted())
    return printHelp(kUsage, "the PDF file was written",
                     "an input is missing, unreadable, no PDF or has no pages, the list is\n"
                     "     short, no text or names a file that is no readable PDF, or OUT\n"
                     "     names an input or could not be written; nothing is written then");
  auto usage = [](const std::string& why) { return usageError(kName, why); };
  const auto& pos = args.positional();
  // This has to be known before the arguments are checked, because join takes any number of parts
  // while the other subcommands have at most three words. The minimum is 0 so that a missing
  // subcommand gets the message that lists them.
  const bool join = !pos.empty() && pos[0] == "join";
  if (auto why = args.problem({"output", "list", "drop-last", "json", "resolution"}, 0,
                              join ? SIZE_MAX : 3);
      !why.empty())
    return usage(why);
  if (pos.empty())
    return usage("missing subcommand (underlay, backgrounds, drop-last, roundtrip, join, inks)");
  const std::string sub = pos[0];
  const auto out = args.value("output");
  // Gives the usage error, or an empty string when all is there. The count includes the
  // subcommand, so underlay with its two files needs 3. Once it passes, out holds a value and may
  // be dereferenced.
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
    // The page must go before the merge, since the cycling runs over the pages that remain. With
    // four target pages and two backgrounds, three pages are left and get backgrounds 0, 1 and 0.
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
      // insert reports false for a path seen before, so a background used on many pages is loaded
      // and checked once.
      if (p.empty() || !checked.insert(p).second) continue;
      // These names are known only after the list has been read, so the clash with the output is
      // tested here rather than with the other inputs.
      if (refuseOutput(kName, *out, {p})) return kExitFailed;
      // The document is loaded only as a test and dropped at once; loadPdf has already printed the
      // reason.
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
  if (sub == "inks") {
    if (pos.size() != 2) return usage("inks needs IN");
    int dpi = 72;
    if (auto r = args.value("resolution")) {
      char* end = nullptr;
      const long v = std::strtol(r->c_str(), &end, 10);
      // The whole text must be a number: "72dpi" stops at the "d" and is refused. A number too
      // large for long comes back as the largest long and fails the upper limit.
      if (r->empty() || *end || v < 10 || v > 600)
        return usage("--resolution takes 10 to 600 dots per inch");
      dpi = int(v);
    }
    return inks(pos[1], args.has("json"), dpi);
  }
  if (join) {
    if (pos.size() < 2) return usage("join needs the parts");
    // Unlike the other subcommands, join needs a real file, so "-" is refused too.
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
      // The recorded failure is used only when it has an error code and names this output, so the
      // reason for some other failed write is not added to the message.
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
