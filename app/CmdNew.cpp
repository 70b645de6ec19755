// brevora new PROJECT [--template NAME] [--paper SIZE] [--data FILE] [--from ARTWORK.pdf]
// [--force] [template options]: writes a ready project from a template as a
// commented project file, and prints the next command to run.

#include <glib.h>
#include <poppler.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "Args.h"
#include "Commands.h"
#include "TemplateProject.h"
#include "Templates.h"
#include "base/AtomicFile.h"
#include "base/WriteFaults.h"
#include "data/MyTabData.h"
#include "support/Localization.h"
#include "support/Strings.h"

namespace app {

namespace {

namespace fs = std::filesystem;

constexpr const char* kName = "new";
// Passed to parseGridOption for both --sheet and --grid. The two error messages spell out "from 1
// to 100" as text, so a change here has to be made there too.
constexpr int kMaxGrid = 100;

// kNone stands for "empty" as well as for no --template at all; cmdNew treats the two alike.
enum class Template { kNone, kLetter, kLabels, kTickets, kBadges };

struct Artwork {
  int pages = 0;
  double width = 0, height = 0;  // of the first page, points
};

// The page count and first page's size of a PDF as the host measures a PDF
// picture (its crop box, rotation applied); none with *why set when poppler
// cannot read it.
std::optional<Artwork> readArtwork(const std::string& path, std::string* why) {
  // GLib requires the error pointer to start as null. Both calls below can share it because the
  // second runs only if the first returned a URI and so left it unset.
  GError* error = nullptr;
  std::error_code ec;
  // g_filename_to_uri takes only absolute paths. With an error code, fs::absolute returns an empty
  // path on failure instead of throwing, and that then ends in the null document branch below.
  const std::string absolute = fs::absolute(path, ec).lexically_normal().string();
  gchar* uri = g_filename_to_uri(absolute.c_str(), nullptr, &error);
  PopplerDocument* doc = uri ? poppler_document_new_from_file(uri, nullptr, &error) : nullptr;
  g_free(uri);
  if (!doc) {
    *why = displayPath(path) + ": not a PDF that can be read" +
           (error && error->message ? std::string(" (") + error->message + ")" : std::string());
    // Frees the error only after its message has been copied into *why; it does nothing when no
    // error was set.
    g_clear_error(&error);
    return std::nullopt;
  }
  Artwork art;
  art.pages = poppler_document_get_n_pages(doc);
  if (art.pages > 0) {
    // Poppler counts pages from 0. If the page cannot be loaded, width and height keep their
    // initial 0 and the size test below refuses the file.
    PopplerPage* page = poppler_document_get_page(doc, 0);
    if (page) {
      poppler_page_get_size(page, &art.width, &art.height);
      g_object_unref(page);
    }
  }
  g_object_unref(doc);
  // Catches three cases at once: no pages, a first page that could not be loaded, and a side
  // shorter than one point.
  if (art.pages < 1 || art.width < 1 || art.height < 1) {
    *why = displayPath(path) + ": the PDF has no page to show";
    return std::nullopt;
  }
  // cmdNew applies the same 16000 point limit to --paper, and the message below repeats both
  // numbers as text, so they have to change together.
  constexpr double kMaxPageSide = 16000;
  constexpr int kMaxPages = 10000;
  if (art.width > kMaxPageSide || art.height > kMaxPageSide || art.pages > kMaxPages) {
    *why = displayPath(path) + ": its pages are larger than a layout takes (16000 points a " +
           "side, 10000 pages)";
    return std::nullopt;
  }
  return art;
}

// The path a project at `project` stores for `file`: relative to the
// project's folder when the file lies in it or below it, absolute
// otherwise (as the palette stores a data file).
std::string storedPath(const std::string& project, const std::string& file) {
  std::error_code ec;
  const fs::path folder = fs::absolute(project, ec).lexically_normal().parent_path();
  const fs::path target = fs::absolute(file, ec).lexically_normal();
  // Works on the text of the two paths, without following links. For a project in /w/a, the file
  // /w/a/data/x.csv gives "data/x.csv" and is stored so; /w/b/x.csv gives "../b/x.csv" and is
  // stored as /w/b/x.csv.
  const fs::path relative = target.lexically_relative(folder);
  // Compares the whole first path component, so a file whose name merely starts with two dots
  // still counts as inside the folder.
  if (!relative.empty() && *relative.begin() != "..") return relative.string();
  return target.string();
}

// A word as the shell takes it: quoted when it holds anything but plain
// path characters.
std::string shellWord(const std::string& word) {
  // An empty word starts out as not plain, so it comes out as '' and does not vanish from the
  // command line.
  bool plain = !word.empty();
  // The cast matters because isalnum is undefined for negative values, which bytes above 127 would
  // be where char is signed.
  for (char c : word)
    if (!(std::isalnum(static_cast<unsigned char>(c)) ||
          std::string_view("/._-+,=:@").find(c) != std::string_view::npos))
      plain = false;
  if (plain) return word;
  std::string out = "'";
  // Nothing can be escaped inside single quotes, so each quote closes the string, adds an escaped
  // quote and opens it again: it's becomes 'it'\''s'.
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Expects w and h in points; the unit only decides how they are written.
std::string sizeText(double w, double h, LengthUnit unit) {
  std::string a = lengthText(w, unit), b = lengthText(h, unit);
  return a + " x " + b;
}

// The distinct values (before any "#shade#opacity") of a column, in order.
std::vector<std::string> bandValuesOf(const MyTabData& table, const std::string& column) {
  // The vector keeps the order of first appearance while the set answers whether a value was seen;
  // the set alone would return them sorted.
  std::vector<std::string> values;
  std::set<std::string> seen;
  constexpr std::size_t kMaxColours = 64;
  for (const auto& row : table.rows()) {
    // A row without this column adds nothing.
    auto v = row.valueForKey(column);
    if (!v) continue;
    // Without a '#', find gives npos and the whole value is taken. "Ward A #20" is cut to "Ward A
    // " and then trimmed to "Ward A", so it counts as the same value as a plain "Ward A".
    std::string value(v->substr(0, v->find('#')));
    while (!value.empty() && value.back() == ' ') value.pop_back();
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    // A value that starts with '#' is empty after the cut and is skipped here, as is one that
    // holds a line break.
    if (value.empty() || value.find_first_of("\r\n") != std::string::npos) continue;
    if (seen.insert(value).second) values.push_back(value);
    // The list grows by at most one per row, so testing for equality cannot miss the limit. Rows
    // after the 64th distinct value are not looked at.
    if (values.size() == kMaxColours) break;
  }
  return values;
}

// Which options belong to which template.
struct OptionOwner {
  // Written without the leading dashes, as args.has() takes it; the error message adds them.
  const char* option;
  Template owner;
  const char* templateName;
};
// cmdNew refuses an option listed here when another template is chosen. A new template option in
// newSpec() needs a row here as well, or it is accepted with every template and silently ignored
// by the others.
constexpr OptionOwner kTemplateOptions[] = {
    {"fold-marks", Template::kLetter, "letter"}, {"preset", Template::kLabels, "labels"},
    {"sheet", Template::kLabels, "labels"},      {"label", Template::kLabels, "labels"},
    {"pitch", Template::kLabels, "labels"},      {"margins", Template::kLabels, "labels"},
    {"grid", Template::kTickets, "tickets"},     {"size", Template::kTickets, "tickets"},
};

}  // namespace

const CommandSpec& newSpec() {
  // Built once, on the first call, and kept for the life of the program, so the returned reference
  // stays valid.
  static const CommandSpec spec = [] {
    CommandSpec s;
    s.name = kName;
    s.synopsis =
        "PROJECT [--template letter|labels|tickets|badges|empty] [--paper SIZE]\n"
        "[--data FILE] [--from ARTWORK.pdf] [--force] [template options]";
    s.description =
        "Writes a ready project from a template: a commented project file that a run\n"
        "can use at once and that is easy to edit by hand. Nothing else is written; an\n"
        "existing PROJECT is replaced only with --force. Prints the next command to run.\n"
        "Lengths take a unit, mm, cm, in or pt; a bare number is millimetres.\n"
        "\n"
        "The templates:\n"
        "  letter   a window-envelope letter: DIN 5008 form B on A4, a #10 envelope's\n"
        "           window on Letter; sender, address block, date, subject, salutation,\n"
        "           justified body, footer\n"
        "  labels   a sheet of numbered address labels (--preset, or --sheet and --label)\n"
        "  tickets  a sheet of numbered tickets, cut-and-stack order\n"
        "  badges   a badge a page: colour band, photo, name, company (default paper A6)\n"
        "  empty    one page and no boxes, to draw in the editor (brevora serve); the\n"
        "           default\n";
    // The names must match the strings cmdNew passes to args.has() and args.value(). Entries with
    // a null value name are plain switches and are only tested with has().
    s.options = {
        {"template", "NAME", "the template (default empty)", ValueKind::kChoice, 0, 0,
         "letter|labels|tickets|badges|empty"},
        {"paper", "SIZE",
         "A4, A5, A6, Letter, Legal or WxH (210x297mm, 4x6in); default A4 (A6 for badges)",
         ValueKind::kText},
        {"data", "FILE",
         "name the placeholders after the columns of this data file (CSV, TSV, xlsx...) and "
         "store it as the layout's data file",
         ValueKind::kDataFile},
        {"from", "ARTWORK.pdf",
         "take the page size and page count of this PDF; every page shows its artwork page as a "
         "locked picture behind the boxes",
         ValueKind::kPdf},
        {"force", nullptr, "replace an existing PROJECT"},
        {"fold-marks", nullptr, "(letter) add fold marks and the hole mark at the left edge"},
        {"preset", "NAME",
         "(labels) a label sheet by its dimensions (see docs/templates.md): a4-3x8-70x36, "
         "a4-2x7-99.1x38.1, a4-3x7-63.5x38.1, letter-3x10-2.625x1in, letter-2x5-4x2in, ...",
         ValueKind::kText},
        {"sheet", "COLSxROWS", "(labels) labels across and down", ValueKind::kText},
        {"label", "WxH", "(labels) the size of a label", ValueKind::kText},
        {"pitch", "WxH",
         "(labels) from one label's corner to the next (default the label's size: no gaps)",
         ValueKind::kText},
        {"margins", "TOP,LEFT",
         "(labels) from the page's edges to the first label (default: the sheet centred on the "
         "page)",
         ValueKind::kText},
        {"grid", "COLSxROWS", "(tickets) tickets across and down (default 2x5)", ValueKind::kText},
        {"size", "WxH",
         "(tickets) the size of a ticket (default: the page divided, 10 mm from its edges)",
         ValueKind::kText},
    };
    s.positional = ValueKind::kProject;
    // Exactly one PROJECT. cmdNew takes positional().front() with no check of its own and depends
    // on this bound.
    s.minPositional = s.maxPositional = 1;
    s.ok = "the project was written";
    s.failed =
        "refused or failed: the project exists, an input cannot be read, the sheet does not fit";
    return s;
  }();
  return spec;
}

// Works in stages: the form of the options, then the input files, then whether the layout fits the
// page, then the output path, and only then the writing. Mistakes in the command line return
// usageError, while inputs, fit and output return failure, so a refusal at any of these stages
// comes before PROJECT is opened.
int cmdNew(int argc, char** argv) {
  const CommandSpec& spec = newSpec();
  Args args(spec, argc, argv);
  // Comes before the problem check so that asking for help works without a PROJECT.
  if (args.helpWanted()) return printHelp(spec);
  if (auto why = args.problem(spec); !why.empty()) return usageError(kName, why);

  // Stays kNone for "empty" too. The last branch below tests has() because a missing --template
  // also gives a name that matches no template.
  Template kind = Template::kNone;
  const std::string templateName = args.value("template", "");
  if (templateName == "letter")
    kind = Template::kLetter;
  else if (templateName == "labels")
    kind = Template::kLabels;
  else if (templateName == "tickets")
    kind = Template::kTickets;
  else if (templateName == "badges")
    kind = Template::kBadges;
  else if (args.has("template") && templateName != "empty")
    return usageError(kName, "unknown template '" + displayPath(templateName) +
                                 "' (letter, labels, tickets, badges or empty)");
  // With --template labels, --grid is refused as an option of tickets. No row is owned by kNone,
  // so an empty layout takes none of these options.
  for (const auto& o : kTemplateOptions)
    if (args.has(o.option) && o.owner != kind)
      return usageError(
          kName, std::string("--") + o.option + " is an option of --template " + o.templateName);
  if (args.has("from") && args.has("paper"))
    return usageError(kName, "give --paper or --from, not both: the artwork sets the page size");

  // The page: a named paper, a size, the artwork's, or the preset's.
  const LabelPreset* preset = nullptr;
  // From here on a preset that is not null also means the kind is kLabels, since the loop above
  // has refused --preset with any other template.
  if (auto name = args.value("preset")) {
    preset = labelPresetNamed(*name);
    if (!preset) {
      std::string names;
      for (const auto& p : labelPresets()) names += std::string(names.empty() ? "" : ", ") + p.name;
      return usageError(kName, "unknown --preset '" + displayPath(*name) + "' (" + names + ")");
    }
    // A preset brings its whole sheet, so no single measure of it can be overridden.
    if (args.has("sheet") || args.has("label") || args.has("pitch") || args.has("margins"))
      return usageError(kName, "give --preset or --sheet and --label, not both");
  }
  TemplatePage page;
  // The file name without folder and extension: "jobs/cards.txt" gives "cards". A path that ends
  // in a slash gives an empty name, hence the fallback.
  page.layoutName = fs::path(args.positional().front()).stem().string();
  if (page.layoutName.empty()) page.layoutName = "Layout";
  std::string paperText = args.value("paper", kind == Template::kBadges ? "A6" : "A4");
  // --paper is tolerated beside a preset only if it resolves to the preset's own paper. The first
  // test must come before the second, which dereferences the result of paperNamed.
  if (preset) {
    if (args.has("paper") && !paperNamed(paperText))
      return usageError(kName, std::string("--preset ") + preset->name + " is a sheet of " +
                                   preset->paper + " paper; leave out --paper");
    if (args.has("paper") && paperNamed(paperText)->name != std::string(preset->paper))
      return usageError(kName, std::string("--preset ") + preset->name + " is a sheet of " +
                                   preset->paper + " paper, not " + paperNamed(paperText)->name);
    paperText = preset->paper;
  }
  // Names are tried before WxH. With --from this still runs on the default paper, and the
  // artwork's size replaces the result further down.
  if (auto paper = paperNamed(paperText)) {
    page.width = paper->width;
    page.height = paper->height;
    page.unit = paper->unit;
    page.paperName = paper->name;
  } else if (auto size = parseSizeOption(paperText, LengthUnit::kMillimetre)) {
    if (size->width > 16000 || size->height > 16000)
      return usageError(kName, "--paper is larger than a layout takes (16000 points a side)");
    page.width = size->width;
    page.height = size->height;
    // A size given in points is shown in millimetres. That leaves kPoint as a page unit to artwork
    // alone, which sets it below.
    page.unit = size->unit == LengthUnit::kPoint ? LengthUnit::kMillimetre : size->unit;
  } else {
    return usageError(kName, "--paper must be " + paperNames() + " or WxH such as 210x297mm " +
                                 "(not '" + displayPath(paperText) + "')");
  }

  // Template options.
  LabelSheet sheet;
  if (kind == Template::kLabels) {
    if (preset) {
      sheet = preset->sheet;
      // The sheet takes the unit of its paper, so its lengths and the page's are expressed alike.
      sheet.unit = paperNamed(preset->paper)->unit;
    } else {
      if (!args.has("sheet") || !args.has("label"))
        return usageError(kName, "labels need --preset NAME, or --sheet COLSxROWS and --label WxH");
      auto grid = parseGridOption(*args.value("sheet"), kMaxGrid);
      if (!grid)
        return usageError(kName, "--sheet must be COLSxROWS, each from 1 to 100 (such as 3x8)");
      auto label = parseSizeOption(*args.value("label"), LengthUnit::kMillimetre);
      if (!label) return usageError(kName, "--label must be WxH, such as 70x36mm or 4x2in");
      sheet.columns = grid->first;
      sheet.rows = grid->second;
      sheet.labelWidth = label->width;
      sheet.labelHeight = label->height;
      // The pitch runs from corner to corner, so the label's own size means no gaps. Three 70 mm
      // columns span 210 mm; with a 72 mm pitch they span 2 x 72 + 70 = 214 mm.
      sheet.pitchX = label->width;
      sheet.pitchY = label->height;
      // Points leave the sheet's initial unit in place, much as for the page. --pitch does not
      // change the unit.
      if (label->unit != LengthUnit::kPoint) sheet.unit = label->unit;
      if (auto pitch = args.value("pitch")) {
        auto p = parseSizeOption(*pitch, LengthUnit::kMillimetre);
        if (!p) return usageError(kName, "--pitch must be WxH, such as 72x36mm");
        sheet.pitchX = p->width;
        sheet.pitchY = p->height;
      }
    }
  }
  TicketSheet tickets;
  // --grid and --size are independent; whichever is left out keeps the initial values of
  // TicketSheet.
  if (kind == Template::kTickets) {
    if (auto g = args.value("grid")) {
      auto grid = parseGridOption(*g, kMaxGrid);
      if (!grid)
        return usageError(kName, "--grid must be COLSxROWS, each from 1 to 100 (such as 2x5)");
      tickets.columns = grid->first;
      tickets.rows = grid->second;
    }
    if (auto s = args.value("size")) {
      auto size = parseSizeOption(*s, LengthUnit::kMillimetre);
      if (!size) return usageError(kName, "--size must be WxH, such as 90x50mm");
      tickets.width = size->width;
      tickets.height = size->height;
      if (size->unit != LengthUnit::kPoint) tickets.unit = size->unit;
    }
  }

  // Inputs.
  const std::string project = args.positional().front();
  // Collects the files this run reads. refuseOutput gets the list together with PROJECT, so a new
  // kind of input has to be added here too.
  std::vector<std::string> inputs;
  std::optional<Artwork> artwork;
  if (auto from = args.value("from")) {
    if (auto problem = inputFileProblem(*from); !problem.empty()) return failure(kName, problem);
    std::string why;
    artwork = readArtwork(*from, &why);
    if (!artwork) return failure(kName, why);
    inputs.push_back(*from);
    // Must happen before the label, ticket and letter checks below, which all measure against
    // page.width and page.height. Clearing the paper name keeps the default "A4" or "A6" out of
    // the summary line.
    page.width = artwork->width;
    page.height = artwork->height;
    page.unit = LengthUnit::kPoint;
    page.paperName.clear();
  }
  if (kind == Template::kLabels) {
    // Handled here and not with the other label options because centring needs the final page
    // size, which --from may just have changed. A preset without --margins keeps its own top and
    // left.
    if (args.has("margins")) {
      auto margins = parseMarginsOption(*args.value("margins"), LengthUnit::kMillimetre);
      if (!margins)
        return usageError(kName, "--margins must be TOP,LEFT, such as 4.5,0 or 0.5,0.16in");
      sheet.top = margins->first;
      sheet.left = margins->second;
    } else if (!preset) {
      centreLabelSheet(sheet, page.width, page.height);
    }
    // Runs for presets too, since --from can put a preset's sheet on a page of another size.
    if (auto problem = labelSheetProblem(sheet, page.width, page.height); !problem.empty())
      return failure(kName, problem);
  }
  if (kind == Template::kTickets) {
    if (auto problem = ticketSheetProblem(tickets, page.width, page.height); !problem.empty())
      return failure(kName, problem);
  }
  // Filled only for letters. The return below guarantees that it holds a value when the switch
  // dereferences it.
  std::optional<LetterStandard> standard;
  if (kind == Template::kLetter) {
    standard = letterStandardFor(page.width, page.height);
    if (!standard)
      return failure(kName,
                     "the letter's window positions are made for A4 and Letter pages, "
                     "not " +
                         sizeText(page.width, page.height, LengthUnit::kMillimetre));
  }

  TemplateData data;
  std::vector<std::string> bandValues;
  if (auto file = args.value("data")) {
    if (auto problem = inputFileProblem(*file); !problem.empty()) return failure(kName, problem);
    // Done before the data file is read, and only if no string table has been set up yet.
    if (!hasStringTable()) setupStrings(kLanguageFromSystem);
    auto table = MyTabData::tabDataWithFile(*file, std::nullopt);
    if (!table || table->keys().empty())
      return failure(kName, displayPath(*file) + ": no column names could be read from it");
    // The table lives only in this block, so whatever the templates need from it, the column names
    // and the band values, is taken out here.
    data.keys = table->keys();
    data.storedPath = storedPath(project, *file);
    if (kind == Template::kBadges) {
      // An empty name means no column serves for the band; bandValues then stays empty and goes to
      // badgesTemplate like that.
      const std::string band = badgeBandColumn(data.keys);
      if (!band.empty()) bandValues = bandValuesOf(*table, band);
    }
    inputs.push_back(*file);
  }

  // The output.
  struct stat st {};
  // lstat looks at a link itself and not at its target, so a dangling link counts as existing and
  // needs --force. A folder is refused even with --force.
  if (::lstat(project.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return failure(kName, displayPath(project) + ": is a folder");
    if (!args.has("force"))
      return failure(
          kName, displayPath(project) + " exists; give --force to replace it (nothing written)");
  }
  // Applies with --force as well, because that switch only lifts the check for an existing file.
  if (refuseOutput(kName, project, inputs)) return kExitFailed;

  TemplateLayout layout;
  std::string what;
  // Has one case for each enumerator; a new template needs its own, setting both the layout and
  // the words for the summary line. A 3x8 label sheet reads as 24 labels.
  switch (kind) {
    case Template::kLetter:
      layout = letterTemplate(page, *standard, data, args.has("fold-marks"));
      what = "a window-envelope letter";
      break;
    case Template::kLabels:
      layout = labelsTemplate(page, sheet, data);
      what = "a sheet of " + plural(sheet.columns * sheet.rows, "label");
      break;
    case Template::kTickets:
      layout = ticketsTemplate(page, tickets, data);
      what = "a sheet of " + plural(tickets.columns * tickets.rows, "ticket");
      break;
    case Template::kBadges:
      layout = badgesTemplate(page, data, bandValues);
      what = "a badge";
      break;
    case Template::kNone:
      layout = emptyTemplate(page, data);
      what = "an empty layout";
      break;
  }
  // Comes after the switch because it adds to a layout already built, whichever template made it.
  // The path follows the same relative or absolute rule as the data file.
  if (artwork) addArtwork(layout, storedPath(project, *args.value("from")), artwork->pages);

  const std::string text = projectText(layout);
  base::AtomicFile out;
  // The chain stops at the first step that fails, so commit is reached only after the whole text
  // was written, and error() tells why that step failed.
  if (!out.open(project) || !out.write(text) || !out.commit())
    return failure(kName, displayPath(project) + ": could not be written (" +
                              base::reasonText(out.error()) + ")");

  const int pages = artwork ? artwork->pages : 1;
  // Artwork pages are kept in points but shown in millimetres: 595 x 842 points come out as about
  // 210 x 297 mm.
  const LengthUnit shown = page.unit == LengthUnit::kPoint ? LengthUnit::kMillimetre : page.unit;
  // The temporary strings behind these c_str() calls live until the end of the whole printf
  // statement, so they must stay inside it.
  std::printf("%s: %s, %s%s, %s\n", displayPath(project).c_str(), what.c_str(),
              page.paperName.empty() ? "" : (page.paperName + " ").c_str(),
              sizeText(page.width, page.height, shown).c_str(), plural(pages, "page").c_str());
  // Quoted for the shell because the lines below are meant to be pasted, unlike displayPath, which
  // is used for messages.
  const std::string p = shellWord(project);
  // The order of the branches matters: an empty layout suggests serve or preview even when --data
  // was given, and only the other templates go on to run.
  if (kind == Template::kNone && !artwork) {
    std::printf("next: brevora serve %s\n", p.c_str());
  } else if (kind == Template::kNone) {
    // The picture is named after the layout without its folder, so "jobs/cards.txt" suggests
    // cards.png in the current folder.
    std::printf("next: brevora preview %s --png %s\n", p.c_str(),
                shellWord(page.layoutName + ".png").c_str());
  } else if (auto file = args.value("data")) {
    std::printf("next: brevora run %s\n", p.c_str());
  } else if (kind == Template::kTickets) {
    // No data file was given, so ticketsTemplate also worked without column names. Asking for the
    // counter column with an empty list gives the header to match, and the suggested file then
    // holds numbers 1 to 100 under it.
    std::printf(
        "next: brevora sequence --first 1 --last 100 --digits 4 --header %s > tickets.csv\n"
        "      brevora run %s --data tickets.csv\n",
        shellWord(ticketCounterColumn({})).c_str(), p.c_str());
  } else {
    std::printf("next: brevora run %s --data DATAFILE\n", p.c_str());
  }
  return kExitOk;
}

}  // namespace app
