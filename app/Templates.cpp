/*
 * Turns command-line option texts and a data file's column names into a finished TemplateLayout
 * for a letter, a label sheet, tickets, badges or an empty page. Option texts become points first,
 * then the sheet checks answer a message or an empty string, and the template functions fill the
 * layout with colours, stories and boxes through LayoutBuilder. Columns are recognised by their
 * folded names and enter the texts as placeholders. ticketSheetProblem also fills in missing
 * ticket sizes, so it has to run before ticketsTemplate. addArtwork works on a layout that already
 * has its boxes, because it numbers on from their ids.
 */
#include "Templates.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "Args.h"
#include "base/Utf.h"

namespace app {

namespace {

// Points in one unit, so that a product such as 210 * kMm is a length in points, the unit of all
// layout coordinates.
constexpr double kMm = kPointsPerMillimetre;
constexpr double kIn = kPointsPerInch;

// Colour ids of the layout's own colours (the host's fixed ones end at 9).
constexpr int kWhite = 1;
// Ids need to be unique within one layout only. Letters and tickets give 10 to "Brand", badges
// give it to "Neutral".
constexpr int kBrand = 10;
constexpr int kPaperTint = 11;
// Shares 11 with kPaperTint. That works because tickets use the paper tint and badges the band
// colours, never both in one layout.
constexpr int kFirstBandColour = 11;

const TemplateColour kBrandColour{kBrand, "Brand", 0.12, 0.435, 0.545};

// The size test comes first: without it the unsigned subtraction would wrap for a text shorter
// than the tail, and substr would throw.
bool endsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// Rounds down to a multiple of `step`.
double floorTo(double value, double step) { return std::floor(value / step + 1e-9) * step; }

// The ASCII letters a Latin-1 letter folds to, for U+00C0 to U+00FF.
constexpr const char* kLatin1Folded[64] = {
    "a", "a", "a", "a", "a", "a", "ae", "c", "e", "e", "e", "e", "i", "i", "i",  "i",
    "d", "n", "o", "o", "o", "o", "o",  "x", "o", "u", "u", "u", "u", "y", "th", "ss",
    "a", "a", "a", "a", "a", "a", "ae", "c", "e", "e", "e", "e", "i", "i", "i",  "i",
    "d", "n", "o", "o", "o", "o", "o",  "",  "o", "u", "u", "u", "u", "y", "th", "y"};

// Builds a layout's stories and boxes with consecutive ids.
class LayoutBuilder {
 public:
  // box() adds to spreads.front(), so there must be one page before the first box.
  explicit LayoutBuilder(TemplateLayout& layout) : layout_(layout) {
    if (layout_.spreads.empty()) layout_.spreads.emplace_back();
  }

  // Story ids start at 1, which leaves 0, the default of TemplateBox::story, for boxes without a
  // story.
  int story(std::vector<TemplateParagraph> paragraphs) {
    const int id = ++lastStory_;
    layout_.stories.push_back({id, std::move(paragraphs)});
    return id;
  }
  // Adds the box to the first page; answers it for further settings.
  TemplateBox& box(BoxKind kind, std::string name, std::string comment, double left, double top,
                   double right, double bottom) {
    TemplateBox b;
    b.id = ++lastBox_;
    b.kind = kind;
    b.name = std::move(name);
    b.comment = std::move(comment);
    // The parameters run left, top, right, bottom but the struct declares top, left, bottom,
    // right; assigning by name keeps the two orders from being mixed up.
    b.left = left;
    b.top = top;
    b.right = right;
    b.bottom = bottom;
    layout_.spreads.front().push_back(std::move(b));
    // The reference points into the page's vector. The next box may move the vector's storage, so
    // callers finish their settings before they add another box.
    return layout_.spreads.front().back();
  }
  TemplateBox& text(std::string name, std::string comment, double left, double top, double right,
                    double bottom, std::vector<TemplateParagraph> paragraphs) {
    // The story is stored first, so its id is known when the box that shows it is made.
    const int id = story(std::move(paragraphs));
    TemplateBox& b =
        box(BoxKind::kText, std::move(name), std::move(comment), left, top, right, bottom);
    b.story = id;
    return b;
  }

 private:
  TemplateLayout& layout_;
  // The counters start afresh in each builder and do not look at ids already in the layout, so a
  // layout should be filled by a single builder.
  int lastStory_ = 0;
  int lastBox_ = 0;
};

TemplateParagraph para(std::string text, double size, int style = 0,
                       ParaAlignment align = ParaAlignment::kLeft, int colour = -1) {
  TemplateParagraph p;
  p.align = align;
  // An empty text makes a paragraph without runs, which stands as a blank line, as between the
  // sender's town and phone number in the letter.
  if (!text.empty()) p.runs.push_back({std::move(text), size, style, colour});
  return p;
}

// One paragraph per line of `lines`.
std::vector<TemplateParagraph> paras(const std::vector<std::string>& lines, double size,
                                     ParaAlignment align = ParaAlignment::kLeft) {
  std::vector<TemplateParagraph> out;
  for (const auto& line : lines) out.push_back(para(line, size, 0, align));
  return out;
}

// A key that is empty or holds the placeholder's own brackets could not be written between "<<"
// and ">>" and read back, so such columns are passed over.
bool usableColumn(const std::string& key) {
  return !key.empty() && key.find(">>") == std::string::npos && key.find("<<") == std::string::npos;
}

std::string placeholder(const std::string& column) { return "<<" + column + ">>"; }

// The placeholders of the non-empty columns, each but the last carrying
// `separator` ("<<Title >><<Name>>", "<<City, >><<State >><<ZIP>>").
std::string joined(const std::vector<std::pair<std::string, std::string>>& parts) {
  // Absent columns are dropped before separators are chosen, because the last part present carries
  // none. With a city and a ZIP but no state the result is "<<City, >><<ZIP>>"; with the city
  // alone it is "<<City>>".
  std::vector<std::pair<std::string, std::string>> present;
  for (const auto& p : parts)
    if (!p.first.empty()) present.push_back(p);
  std::string out;
  for (std::size_t i = 0; i < present.size(); ++i)
    out += i + 1 < present.size() ? placeholder(present[i].first + present[i].second)
                                  : placeholder(present[i].first);
  return out;
}

std::string recipientLine(const AddressColumns& c) {
  // A full-name column wins over first and last name, so data holding all three does not print the
  // person twice.
  if (!c.name.empty()) return joined({{c.title, " "}, {c.name, ""}});
  return joined({{c.title, " "}, {c.first, " "}, {c.last, ""}});
}

// The address block's lines for the columns; `us`: "City, State ZIP".
std::vector<std::string> addressLines(const AddressColumns& c, const std::vector<std::string>& keys,
                                      bool us) {
  std::vector<std::string> lines;
  // No column was recognised: each usable key becomes a line of its own, in the data's order, so
  // the block still shows the data.
  if (c.none()) {
    for (const auto& k : keys)
      if (usableColumn(k)) lines.push_back(placeholder(k));
    return lines;
  }
  // joined() answers an empty string when none of its columns exist; dropping it here keeps blank
  // lines for missing columns out of the block.
  auto add = [&](const std::string& line) {
    if (!line.empty()) lines.push_back(line);
  };
  add(recipientLine(c));
  add(joined({{c.company, ""}}));
  add(joined({{c.street, ""}}));
  if (us) {
    // Gives "<<City, >><<State >><<ZIP>>" on one line; the other branch writes ZIP and city
    // together and puts the state on a line below.
    add(joined({{c.city, ", "}, {c.state, " "}, {c.zip, ""}}));
  } else {
    add(joined({{c.zip, " "}, {c.city, ""}}));
    add(joined({{c.state, ""}}));
  }
  add(joined({{c.country, ""}}));
  return lines;
}

std::string salutation(const AddressColumns& c) {
  if (!c.name.empty()) return "Dear " + joined({{c.title, " "}, {c.name, ""}}) + ",";
  // With a title and a last name the first name is left out, giving "Dear <<Title >><<Last>>,".
  if (!c.last.empty() && !c.title.empty())
    return "Dear " + joined({{c.title, " "}, {c.last, ""}}) + ",";
  // Reached when the title or the last name is missing. A title that stands with only a first name
  // is not used: the result is "Dear <<First>>,".
  if (!c.first.empty() || !c.last.empty())
    return "Dear " + joined({{c.first, " "}, {c.last, ""}}) + ",";
  return "Dear Sir or Madam,";
}

// The first key whose folded name is one of `names`; empty when none is.
std::string firstKeyNamed(const std::vector<std::string>& keys,
                          std::initializer_list<std::string_view> names) {
  // The data's column order decides, not the order of `names`: if "Firma" comes before "Company",
  // "Firma" is taken. The key is returned as the data spells it, while `names` must be given
  // already folded or they never match.
  for (const auto& k : keys) {
    if (!usableColumn(k)) continue;
    const std::string f = foldedHeader(k);
    for (auto n : names)
      if (f == n) return k;
  }
  return {};
}

// The font size (in steps of 0.5 pt, at most `largest`) at which `lines`
// lines fit into `height` points.
double fittingSize(double height, std::size_t lines, double largest) {
  // Also avoids a division by zero below.
  if (lines == 0) return largest;
  // Counts 1.25 times the size as the height of a line. Five lines in 27 points give 27 / 6.25 =
  // 4.32, rounded down to 4; rounding up could push the last line out.
  const double size = floorTo(height / (double(lines) * 1.25), 0.5);
  // The size stops at 4 points however little height there is. `largest` must not be below 4, as
  // std::clamp requires its bounds in order.
  return std::clamp(size, 4.0, largest);
}

std::string settingsNote(const TemplateData& data) {
  // Starts with a line break so that it can be appended straight to a header comment; without a
  // stored path it adds nothing.
  return data.storedPath.empty() ? std::string() : "\nIts data file: " + data.storedPath + ".";
}

}  // namespace

// ---------------------------------------------------------------------------
// Lengths and sizes on the command line

std::optional<double> parseLengthOption(std::string_view text, LengthUnit bareUnit) {
  // The bare unit counts only if the text ends in none of the known suffixes: "2cm" is 2 * 10 *
  // kMm, about 56.7 points, whatever bareUnit says.
  double per = pointsPerUnit(bareUnit);
  std::string_view number = text;
  static constexpr std::pair<std::string_view, double> kUnits[] = {
      {"mm", kMm}, {"cm", 10 * kMm}, {"in", kIn}, {"pt", 1}};
  for (const auto& [suffix, points] : kUnits) {
    if (endsWith(text, suffix)) {
      number = text.substr(0, text.size() - suffix.size());
      per = points;
      break;
    }
  }
  // The range applies to the number as written, before it is converted to points. Negative lengths
  // are refused here for sizes and margins alike.
  auto value = parseDecimal(number, 0, 1e9, "a length");
  if (!value) return std::nullopt;
  return *value * per;
}

namespace {

// The two lengths of "A<sep>B"; a unit after B applies to an A without one.
std::optional<std::pair<double, double>> parsePair(std::string_view text, char separator,
                                                   LengthUnit bareUnit, LengthUnit* unitWritten) {
  const std::size_t at = text.find(separator);
  // Exactly one separator is accepted: "90" and "90x50x3" both fail.
  if (at == std::string_view::npos || text.find(separator, at + 1) != std::string_view::npos)
    return std::nullopt;
  const std::string_view first = text.substr(0, at), second = text.substr(at + 1);
  static constexpr std::pair<std::string_view, LengthUnit> kSuffixes[] = {
      {"mm", LengthUnit::kMillimetre},
      {"cm", LengthUnit::kMillimetre},
      {"in", LengthUnit::kInch},
      {"pt", LengthUnit::kPoint}};
  std::string firstText(first);
  // Stays the bare unit when B has no suffix, even if A has one: in "90mmx50" the 50 is read in
  // the bare unit.
  if (unitWritten) *unitWritten = bareUnit;
  for (const auto& [suffix, unit] : kSuffixes) {
    if (!endsWith(second, suffix)) continue;
    // Centimetres are reported as millimetres, since LengthUnit has no value for them; the length
    // itself is still converted as centimetres.
    if (unitWritten) *unitWritten = unit;
    const bool firstHasUnit = std::any_of(std::begin(kSuffixes), std::end(kSuffixes),
                                          [&](const auto& s) { return endsWith(first, s.first); });
    // "90x50mm" becomes "90mm" and "50mm", while "3.5inx50mm" keeps its inches because A has a
    // unit of its own.
    if (!firstHasUnit) firstText += suffix;
    break;
  }
  auto a = parseLengthOption(firstText, bareUnit);
  auto b = parseLengthOption(second, bareUnit);
  if (!a || !b) return std::nullopt;
  return std::make_pair(*a, *b);
}

}  // namespace

std::optional<SizePoints> parseSizeOption(std::string_view text, LengthUnit bareUnit) {
  SizePoints size;
  auto pair = parsePair(text, 'x', bareUnit, &size.unit);
  // A side below one point is refused, so "0x50mm" fails and later code gets a page or label with
  // an extent.
  if (!pair || pair->first < 1 || pair->second < 1) return std::nullopt;
  size.width = pair->first;
  size.height = pair->second;
  return size;
}

std::optional<std::pair<double, double>> parseMarginsOption(std::string_view text,
                                                            LengthUnit bareUnit) {
  // Zero margins are allowed, so there is no lower limit as for sizes. The written unit is not
  // needed, hence the null pointer.
  return parsePair(text, ',', bareUnit, nullptr);
}

std::optional<std::pair<int, int>> parseGridOption(std::string_view text, int max) {
  const std::size_t x = text.find('x');
  if (x == std::string_view::npos) return std::nullopt;
  // At least one column and one row, which keeps the divisions by the grid in ticketSheetProblem
  // from dividing by zero.
  auto cols = parseNumber(text.substr(0, x), 1, max, "columns");
  auto rows = parseNumber(text.substr(x + 1), 1, max, "rows");
  if (!cols || !rows) return std::nullopt;
  return std::make_pair(int(*cols), int(*rows));
}

std::optional<Paper> paperNamed(std::string_view name) {
  static constexpr Paper kPapers[] = {
      {"A4", 210 * kMm, 297 * kMm, LengthUnit::kMillimetre},
      {"A5", 148 * kMm, 210 * kMm, LengthUnit::kMillimetre},
      {"A6", 105 * kMm, 148 * kMm, LengthUnit::kMillimetre},
      {"Letter", 8.5 * kIn, 11 * kIn, LengthUnit::kInch},
      {"Legal", 8.5 * kIn, 14 * kIn, LengthUnit::kInch},
  };
  for (const auto& p : kPapers) {
    const std::string_view n = p.name;
    // The sizes are compared first because std::equal gets no end for the second range and would
    // read past a shorter name.
    if (n.size() == name.size() && std::equal(n.begin(), n.end(), name.begin(), [](char a, char b) {
          // std::tolower is undefined for negative values, which a plain char can have for bytes
          // above 127, hence the casts.
          return std::tolower(static_cast<unsigned char>(a)) ==
                 std::tolower(static_cast<unsigned char>(b));
        }))
      return p;
  }
  return std::nullopt;
}

// Written by hand: a paper added to kPapers in paperNamed has to be added here as well.
std::string paperNames() { return "A4, A5, A6, Letter, Legal"; }

// ---------------------------------------------------------------------------
// Columns

bool AddressColumns::none() const {
  // True sends addressLines to its fallback of one line per column. A field added to
  // AddressColumns must be tested here too, or data with just that column would be treated as
  // unrecognised.
  return title.empty() && name.empty() && first.empty() && last.empty() && company.empty() &&
         street.empty() && zip.empty() && city.empty() && state.empty() && country.empty();
}

// Brings a column name to a plain form for comparison: "First Name" and "first_name" both give
// "firstname", "Prénom" gives "prenom" and "Straße" gives "strasse".
std::string foldedHeader(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size();) {
    const char32_t c = base::decodeUTF8(name, i);
    // The loop header does not advance i. A byte that does not decode is skipped by hand, so
    // malformed text still comes to an end.
    if (c == base::kInvalidCodePoint) {
      ++i;
      continue;
    }
    // Separators vanish entirely, among them the no-break space 0xA0, so spelling variants of a
    // header meet in one form.
    if (c == ' ' || c == '.' || c == '-' || c == '_' || c == '\t' || c == 0xA0) continue;
    if (c < 0x80) {
      out += char(std::tolower(int(c)));
    } else if (c >= 0xC0 && c <= 0xFF) {
      // The range test keeps the index within 0 to 63, the table's 64 entries.
      out += kLatin1Folded[c - 0xC0];
    } else if (c == 0x152 || c == 0x153) {
      // The ligature lies outside Latin-1 and so outside the table.
      out += "oe";
    } else {
      // Other characters stay as they are, with no change of case, so a name in such a script
      // matches only its exact spelling.
      base::appendUTF8(out, c);
    }
  }
  return out;
}

AddressColumns guessAddressColumns(const std::vector<std::string>& keys) {
  AddressColumns c;
  // Without data the template gets sample column names. first, last and state stay empty, so the
  // recipient line becomes "<<Title >><<Name>>".
  if (keys.empty()) {
    c.title = "Title";
    c.name = "Name";
    c.company = "Company";
    c.street = "Street";
    c.zip = "ZIP";
    c.city = "City";
    c.country = "Country";
    return c;
  }
  // Each word list holds folded forms, compared whole and not as parts of a name. The lists share
  // no word, so one column fills at most one field; keep that when adding words, or a value would
  // appear twice in the address.
  c.title = firstKeyNamed(
      keys, {"title", "anrede", "civilite", "salutation", "honorific", "prefix", "titel", "titre"});
  c.name = firstKeyNamed(keys, {"name", "fullname", "nomcomplet", "recipient", "empfanger",
                                "destinataire", "contact", "contactname"});
  c.first =
      firstKeyNamed(keys, {"first", "firstname", "givenname", "forename", "vorname", "prenom"});
  c.last = firstKeyNamed(keys, {"last", "lastname", "surname", "familyname", "nachname",
                                "familienname", "nom", "nomdefamille"});
  c.company = firstKeyNamed(keys, {"company", "companyname", "firm", "firma", "societe",
                                   "organisation", "organization", "unternehmen", "entreprise"});
  c.street = firstKeyNamed(keys, {"street", "streetaddress", "address", "address1", "addressline1",
                                  "strasse", "str", "anschrift", "rue", "adresse", "adresse1"});
  c.zip = firstKeyNamed(keys, {"zip", "zipcode", "postcode", "postalcode", "plz", "postleitzahl",
                               "codepostal", "cp", "npa"});
  c.city = firstKeyNamed(
      keys, {"city", "town", "ort", "stadt", "wohnort", "ville", "localite", "commune"});
  c.state = firstKeyNamed(keys, {"state", "province", "region", "county", "bundesland"});
  c.country = firstKeyNamed(keys, {"country", "land", "pays"});
  return c;
}

// Never answers an empty string, since every ticket prints this column: a known counter name
// first, then the first usable column, then "Ticket".
std::string ticketCounterColumn(const std::vector<std::string>& keys) {
  if (keys.empty()) return "Ticket";
  std::string k = firstKeyNamed(keys, {"ticket", "ticketnumber", "ticketno", "number", "no", "nr",
                                       "nummer", "numero", "counter", "serial", "billet"});
  if (!k.empty()) return k;
  for (const auto& key : keys)
    if (usableColumn(key)) return key;
  return "Ticket";
}

std::string badgePhotoColumn(const std::vector<std::string>& keys) {
  if (keys.empty()) return "Photo";
  // Empty when the data has no such column. badgesTemplate then leaves the photo box untagged and
  // outside the merge.
  return firstKeyNamed(keys, {"photo", "picture", "image", "portrait", "bild", "foto"});
}

std::string badgeBandColumn(const std::vector<std::string>& keys) {
  if (keys.empty()) return "BGTrack";
  // Compares the key as spelled, not folded: "BGTrack" counts, but "bgtrack" and a bare "BG" do
  // not.
  for (const auto& k : keys)
    if (usableColumn(k) && k.size() > 2 && k.compare(0, 2, "BG") == 0) return k;
  return {};
}

// ---------------------------------------------------------------------------
// Label sheets

const std::vector<LabelPreset>& labelPresets() {
  // Sheets by their dimensions: grid, label, pitch, top and left margin.
  static const std::vector<LabelPreset> kPresets = {
      {"a4-3x8-70x36", "A4", {3, 8, 70 * kMm, 36 * kMm, 70 * kMm, 36 * kMm, 4.5 * kMm, 0}},
      {"a4-3x7-70x42.3", "A4", {3, 7, 70 * kMm, 42.3 * kMm, 70 * kMm, 42.3 * kMm, 0.45 * kMm, 0}},
      {"a4-2x7-99.1x38.1",
       "A4",
       {2, 7, 99.1 * kMm, 38.1 * kMm, 101.6 * kMm, 38.1 * kMm, 15.15 * kMm, 4.65 * kMm}},
      {"a4-3x7-63.5x38.1",
       "A4",
       {3, 7, 63.5 * kMm, 38.1 * kMm, 66.04 * kMm, 38.1 * kMm, 15.15 * kMm, 7.21 * kMm}},
      {"a4-3x8-63.5x33.9",
       "A4",
       {3, 8, 63.5 * kMm, 33.9 * kMm, 66.04 * kMm, 33.9 * kMm, 12.9 * kMm, 7.21 * kMm}},
      {"a4-2x4-99.1x67.7",
       "A4",
       {2, 4, 99.1 * kMm, 67.7 * kMm, 101.6 * kMm, 67.7 * kMm, 13.1 * kMm, 4.65 * kMm}},
      {"a4-4x10-48.5x25.4",
       "A4",
       {4, 10, 48.5 * kMm, 25.4 * kMm, 48.5 * kMm, 25.4 * kMm, 21.5 * kMm, 8 * kMm}},
      {"letter-3x10-2.625x1in",
       "Letter",
       {3, 10, 2.625 * kIn, 1 * kIn, 2.75 * kIn, 1 * kIn, 0.5 * kIn, 0.1875 * kIn}},
      {"letter-2x10-4x1in",
       "Letter",
       {2, 10, 4 * kIn, 1 * kIn, 4.1875 * kIn, 1 * kIn, 0.5 * kIn, 0.15625 * kIn}},
      {"letter-2x7-4x1.333in",
       "Letter",
       {2, 7, 4 * kIn, 4.0 / 3 * kIn, 4.1875 * kIn, 4.0 / 3 * kIn, 0.8333 * kIn, 0.15625 * kIn}},
      {"letter-2x5-4x2in",
       "Letter",
       {2, 5, 4 * kIn, 2 * kIn, 4.1875 * kIn, 2 * kIn, 0.5 * kIn, 0.15625 * kIn}},
      {"letter-2x3-4x3.333in",
       "Letter",
       {2, 3, 4 * kIn, 10.0 / 3 * kIn, 4.1875 * kIn, 10.0 / 3 * kIn, 0.5 * kIn, 0.15625 * kIn}},
      {"letter-4x20-1.75x0.5in",
       "Letter",
       {4, 20, 1.75 * kIn, 0.5 * kIn, 2.05 * kIn, 0.5 * kIn, 0.5 * kIn, 0.3 * kIn}},
  };
  // The list is built once and lives until the program ends, so pointers into it stay valid.
  return kPresets;
}

// The name must match exactly, with its case, unlike a paper's name. Null means there is no such
// preset.
const LabelPreset* labelPresetNamed(std::string_view name) {
  for (const auto& p : labelPresets())
    if (name == p.name) return &p;
  return nullptr;
}

void centreLabelSheet(LabelSheet& s, double pageWidth, double pageHeight) {
  // The pitch counts only between labels, so n columns span (n - 1) pitches plus one label. Two
  // labels of 99.1 mm at a pitch of 101.6 mm span 200.7 mm, which leaves 4.65 mm on each side of
  // A4. A grid wider than the page gives a negative margin, which labelSheetProblem then reports.
  s.left = (pageWidth - (s.columns - 1) * s.pitchX - s.labelWidth) / 2;
  s.top = (pageHeight - (s.rows - 1) * s.pitchY - s.labelHeight) / 2;
}

std::string labelSheetProblem(const LabelSheet& s, double pageWidth, double pageHeight) {
  constexpr double kSlack = 0.01;  // points: rounding of lengths written in mm or in
  // A pitch equal to the label's size is fine: the labels then touch without a gap.
  if (s.pitchX + kSlack < s.labelWidth || s.pitchY + kSlack < s.labelHeight)
    return "the labels overlap: --pitch must be at least the label's size";
  // Measured from the page's corner, margin included: 7.21 + 2 * 66.04 + 63.5 = 202.79 mm for
  // three labels of 63.5 mm, which fits on A4's 210 mm.
  const double right = s.left + (s.columns - 1) * s.pitchX + s.labelWidth;
  const double bottom = s.top + (s.rows - 1) * s.pitchY + s.labelHeight;
  // Without the slack a sheet that fills the page exactly, such as three labels of 70 mm across
  // 210 mm, could fail on the last bits of the sums.
  if (s.left < -kSlack || s.top < -kSlack || right > pageWidth + kSlack ||
      bottom > pageHeight + kSlack) {
    char buf[200];
    std::snprintf(buf, sizeof buf,
                  "the sheet of labels (%.1f x %.1f mm from the margins) does not fit on the "
                  "page (%.1f x %.1f mm)",
                  right / kMm, bottom / kMm, pageWidth / kMm, pageHeight / kMm);
    return buf;
  }
  return {};
}

std::string ticketSheetProblem(TicketSheet& s, double pageWidth, double pageHeight) {
  // A width or height not above zero means it was not given. The page less 20 mm is shared out and
  // rounded down to half a millimetre: five rows on A4 get (297 - 20) / 5 = 55.4, so 55 mm. The
  // result is stored in the caller's sheet, where ticketsTemplate reads it.
  if (s.width <= 0) s.width = floorTo((pageWidth - 20 * kMm) / s.columns, 0.5 * kMm);
  if (s.height <= 0) s.height = floorTo((pageHeight - 20 * kMm) / s.rows, 0.5 * kMm);
  // Applies to given sizes as well as to derived ones.
  if (s.width < 10 * kMm || s.height < 10 * kMm)
    return "the tickets would be smaller than 10 mm; give fewer in --grid or a larger --paper";
  // Given sizes may use the whole page; the 20 mm are kept free only when the size is derived.
  if (s.columns * s.width > pageWidth + 0.01 || s.rows * s.height > pageHeight + 0.01) {
    char buf[200];
    std::snprintf(buf, sizeof buf,
                  "%d x %d tickets of %.1f x %.1f mm do not fit on the page (%.1f x %.1f mm)",
                  s.columns, s.rows, s.width / kMm, s.height / kMm, pageWidth / kMm,
                  pageHeight / kMm);
    return buf;
  }
  return {};
}

// ---------------------------------------------------------------------------
// The letter

std::optional<LetterStandard> letterStandardFor(double width, double height) {
  // One point of tolerance accepts sizes rounded to whole points, such as 595 x 842 for A4 (595.28
  // x 841.89). A page turned sideways matches neither standard.
  auto near = [](double a, double b) { return std::fabs(a - b) <= 1; };
  if (near(width, 210 * kMm) && near(height, 297 * kMm)) return LetterStandard::kDin5008B;
  if (near(width, 8.5 * kIn) && near(height, 11 * kIn)) return LetterStandard::kUsNumber10;
  return std::nullopt;
}

namespace {

// Where the letter's parts go, in points (see docs/templates.md).
struct LetterGeometry {
  // Both functions below fill this struct by position, so a member that is moved or inserted must
  // be moved or inserted in their lists too; since they are all doubles, a slip would still
  // compile.
  double left, right;  // the text column
  double headTop, headBottom, infoLeft, infoTop, infoBottom;
  double fieldLeft, fieldRight;  // the address's text inside the window
  double returnTop, returnBottom, addressTop, addressBottom;
  double dateTop, dateBottom, subjectTop, subjectBottom, bodyTop, bodyBottom;
  double footerTop, footerBottom;
  double folds[2], hole;  // fold marks and the hole mark, from the top
  double markLeft, markRight;
};

// The address's text starts at 20 + 5 = 25 mm and ends at 20 + 85 - 5 = 100 mm. The notes end at
// 45 + 17.7 = 62.7 mm, where the return line stops and the address begins, and the field ends at
// 45 + 45 = 90 mm.
LetterGeometry din5008B() {
  // DIN 5008 form B: the address field 20 mm from the left edge, 45 mm from
  // the top, 85 x 45 mm: 17.7 mm for notes with the return line at its
  // foot, then 27.3 mm for the address; text starts 5 mm inside the field.
  return {25 * kMm,    190 * kMm,
          15 * kMm,    35 * kMm,
          125 * kMm,   50 * kMm,
          90 * kMm,    25 * kMm,
          100 * kMm,   57.7 * kMm,
          62.7 * kMm,  62.7 * kMm,
          90 * kMm,    97 * kMm,
          103 * kMm,   106 * kMm,
          112 * kMm,   117 * kMm,
          262 * kMm,   272 * kMm,
          285 * kMm,   {105 * kMm, 210 * kMm},
          148.5 * kMm, 3 * kMm,
          8 * kMm};
}

// The first fold is at 11 / 3 = 3.67 in, so the window's lower edge shows 3.67 - 0.5 = 3.17 in
// from the top and its upper edge 1.125 in higher. Text from 2.0625 to 3.125 in stays just inside
// both, and moving either fold moves this range.
LetterGeometry usNumber10() {
  // The window of a #10 envelope (9 1/2 x 4 1/8 in): 4 1/2 x 1 1/8 in, 7/8 in
  // from the left and 1/2 in from the bottom. The letter, folded in thirds
  // with its top third in front, rests on the envelope's bottom and is
  // centred across it: the window shows 3/8 to 4 7/8 in from its left edge
  // and 2.04 to 3.17 in from its top. Return line and address sit inside.
  return {1 * kIn,     7.5 * kIn,
          0.5 * kIn,   1.1 * kIn,
          5.25 * kIn,  0.75 * kIn,
          1.75 * kIn,  0.875 * kIn,
          4.75 * kIn,  2.0625 * kIn,
          2.25 * kIn,  2.25 * kIn,
          3.125 * kIn, 3.5 * kIn,
          3.75 * kIn,  3.875 * kIn,
          4.125 * kIn, 4.375 * kIn,
          9.75 * kIn,  10.2 * kIn,
          10.6 * kIn,  {11.0 / 3 * kIn, 22.0 / 3 * kIn},
          5.5 * kIn,   0.125 * kIn,
          0.375 * kIn};
}

}  // namespace

TemplateLayout letterTemplate(const TemplatePage& page, LetterStandard standard,
                              const TemplateData& data, bool foldMarks) {
  // The standard picks positions, unit and sample texts together. The positions are fixed and do
  // not scale with page.width and page.height, so the page should have the size the standard was
  // chosen for.
  const bool us = standard == LetterStandard::kUsNumber10;
  const LetterGeometry g = us ? usNumber10() : din5008B();
  TemplateLayout layout;
  layout.name = page.layoutName;
  layout.pageWidth = page.width;
  layout.pageHeight = page.height;
  layout.pageUnit = page.unit;
  // The standard sets the unit of the box lengths; the page size alone keeps the unit it was given
  // in.
  layout.unit = us ? LengthUnit::kInch : LengthUnit::kMillimetre;
  layout.colours.push_back(kBrandColour);
  layout.settings.dataPath = data.storedPath;
  // Columns exist for the whole file but may be empty in one record, so a line can still come out
  // empty during the run.
  layout.settings.removeEmptyLines = true;
  layout.headerComment =
      std::string("A window-envelope letter for ") +
      (us ? "Letter paper: the address shows in the window of a #10 envelope when the letter "
            "is folded in thirds."
          : "A4 paper: the address field of DIN 5008 form B, for DL and C5/6 window envelopes.") +
      "\nThe address block and the body are merge boxes (frame number 1): their placeholders "
      "name the data's columns, and a run fills them once per record. Empty address lines are "
      "removed. Edit the static texts (sender, date, subject, body, footer) as you like." +
      settingsNote(data);

  const AddressColumns columns = guessAddressColumns(data.keys);
  LayoutBuilder b(layout);
  const std::string sender = "Sender Name";
  const std::string senderStreet = us ? "100 Main Street" : "Street 1";
  const std::string senderTown = us ? "Springfield, ST 12345" : "12345 Town";

  // The letterhead ends 10 mm short of the sender's column: at 115 mm on A4, where that column
  // starts at 125 mm.
  b.text("Letterhead", "The letterhead: your name or company (a logo can go beside it).", g.left,
         g.headTop, g.infoLeft - 10 * kMm, g.headBottom,
         {para(sender, 16, 1, ParaAlignment::kLeft, kBrand)});
  b.text("Sender", "The sender's details, beside the address field.", g.infoLeft, g.infoTop,
         g.right, g.infoBottom,
         {para(sender, 9, 1), para(senderStreet, 9), para(senderTown, 9), para("", 9),
          para("Phone +00 000 000 000", 9), para("mail@example.com", 9)});
  b.text("Return line",
         "The return line: the sender in one line, shown in the envelope's window above the "
         "address.",
         g.fieldLeft, g.returnTop, g.fieldRight, g.returnBottom,
         {para(sender + " \xC2\xB7 " + senderStreet + " \xC2\xB7 " + senderTown, 7)});
  {
    TemplateBox& address =
        b.text("Address",
               "The address block: one line per part of the address, filled from the data. Lines "
               "whose columns are empty are removed.",
               g.fieldLeft, g.addressTop, g.fieldRight, g.addressBottom,
               paras(addressLines(columns, data.keys, us), us ? 10 : 10.5));
    // Set before the next box is added, while the reference still holds. The body gets the same
    // number 1, so address and salutation take the same record.
    address.frameNumber = 1;
  }
  b.text("Date", "The date, right-aligned.", g.left, g.dateTop, g.right, g.dateBottom,
         {para(us ? "January 1, 2027" : "Town, 1 January 2027", 10.5, 0, ParaAlignment::kRight)});
  b.text("Subject", "The subject line.", g.left, g.subjectTop, g.right, g.subjectBottom,
         {para("Subject of the letter", 11, 1)});
  {
    std::vector<TemplateParagraph> body;
    TemplateParagraph hello = para(salutation(columns), 10.5);
    // Equal to the type size, so about one blank line follows the salutation.
    hello.spaceAfter = 10.5;
    body.push_back(hello);
    for (const char* text :
         {"This is the body of the letter. Its paragraphs are justified: every line but a "
          "paragraph's last fills the width of the column, so the text reads as a block. "
          "Replace it with your own text; placeholders such as the salutation's are filled "
          "from each record.",
          "A second paragraph follows after a little space. The text flows on to the end of "
          "the box; a longer letter needs a second page or a smaller type size."}) {
      TemplateParagraph p = para(text, 10.5, 0, ParaAlignment::kJustified);
      p.spaceAfter = 6;
      body.push_back(p);
    }
    TemplateParagraph regards = para("Kind regards", 10.5);
    // Leaves room for a signature between the closing and the sender's name.
    regards.spaceAfter = 30;
    body.push_back(regards);
    body.push_back(para(sender, 10.5));
    TemplateBox& box = b.text("Body", "The salutation, the body (justified) and the closing.",
                              g.left, g.bodyTop, g.right, g.bodyBottom, std::move(body));
    box.frameNumber = 1;
  }
  b.text("Footer", "The footer: company details, centred.", g.left, g.footerTop, g.right,
         g.footerBottom,
         {para(sender + " \xC2\xB7 " + senderStreet + " \xC2\xB7 " + senderTown, 7.5, 0,
               ParaAlignment::kCentre),
          para("Bank 0000 0000 \xC2\xB7 Tax number 00/000/00000", 7.5, 0, ParaAlignment::kCentre)});
  if (foldMarks) {
    const double half = 0.1 * kMm;
    for (int i = 0; i < 2; ++i) {
      // Only the first mark carries the comment, which speaks for both. Background 2 is one of the
      // host's fixed colours, so it needs no entry in layout.colours.
      b.box(BoxKind::kNone, "Fold mark " + std::to_string(i + 1),
            i == 0 ? "Fold marks: where the letter is folded for the envelope." : "", g.markLeft,
            g.folds[i] - half, g.markRight, g.folds[i] + half)
          .background = 2;
    }
    // Reaches 2 mm further right than the fold marks, which tells it apart from them.
    b.box(BoxKind::kNone, "Hole mark", "The hole mark: the middle of the page, for punching.",
          g.markLeft, g.hole - half, g.markRight + 2 * kMm, g.hole + half)
        .background = 2;
  }
  return layout;
}

// ---------------------------------------------------------------------------
// Labels, tickets, badges

TemplateLayout labelsTemplate(const TemplatePage& page, const LabelSheet& s,
                              const TemplateData& data) {
  TemplateLayout layout;
  layout.name = page.layoutName;
  layout.pageWidth = page.width;
  layout.pageHeight = page.height;
  layout.pageUnit = page.unit;
  // The sheet's own unit comes first, then the page's. Points give way to millimetres, so the
  // file's lengths read in mm or in.
  layout.unit =
      s.unit.value_or(page.unit == LengthUnit::kPoint ? LengthUnit::kMillimetre : page.unit);
  layout.settings.dataPath = data.storedPath;
  layout.settings.removeEmptyLines = true;
  const int count = s.columns * s.rows;
  layout.headerComment =
      "A sheet of " + plural(count, "address label") + ", " + std::to_string(s.columns) +
      " across and " + std::to_string(s.rows) + " down, each " +
      lengthText(s.labelWidth, layout.unit) + " x " + lengthText(s.labelHeight, layout.unit) +
      ".\nThe labels have the frame numbers 1 to " + std::to_string(count) +
      " in reading order (left to right, top to bottom): each takes the next record, so a "
      "sheet holds " +
      std::to_string(count) + " records. Empty address lines are removed." + settingsNote(data);
  const AddressColumns columns = guessAddressColumns(data.keys);
  // Built once, because each label has the same placeholders; the frame number is what gives each
  // its own record.
  const std::vector<std::string> lines = addressLines(columns, data.keys, false);
  // At most 2 mm, less on small labels: a label 0.5 in high has 12.7 / 8, about 1.6 mm. The same
  // inset is taken off twice for the type size and set on the box, so the two must stay equal.
  const double inset = std::min({2 * kMm, s.labelHeight / 8, s.labelWidth / 8});
  const double size = fittingSize(s.labelHeight - 2 * inset, lines.size(), 10);
  LayoutBuilder b(layout);
  int n = 0;
  for (int row = 0; row < s.rows; ++row) {
    for (int col = 0; col < s.columns; ++col) {
      // Counts along the rows, so frame numbers follow reading order as the header comment
      // promises; swapping the loops would number down the columns.
      ++n;
      // The position steps by the pitch but the box has the label's size, so a pitch larger than
      // the label leaves a gap between neighbours.
      const double left = s.left + col * s.pitchX, top = s.top + row * s.pitchY;
      TemplateBox& box =
          b.text("Label " + std::to_string(n),
                 n == 1 ? "Label 1 (row 1, column 1): the first record of each sheet." : "", left,
                 top, left + s.labelWidth, top + s.labelHeight, paras(lines, size));
      box.frameNumber = n;
      box.valign = BoxVerticalAlign::kCentre;
      box.inset = inset;
    }
  }
  return layout;
}

// Expects a sheet that ticketSheetProblem has passed, with width and height above zero; nothing is
// filled in or checked again here.
TemplateLayout ticketsTemplate(const TemplatePage& page, const TicketSheet& s,
                               const TemplateData& data) {
  TemplateLayout layout;
  layout.name = page.layoutName;
  layout.pageWidth = page.width;
  layout.pageHeight = page.height;
  layout.pageUnit = page.unit;
  layout.unit =
      s.unit.value_or(page.unit == LengthUnit::kPoint ? LengthUnit::kMillimetre : page.unit);
  layout.colours.push_back(kBrandColour);
  layout.colours.push_back({kPaperTint, "Paper", 0.96, 0.94, 0.88});
  layout.settings.dataPath = data.storedPath;
  // Tells the run to order records so that each stack of cut tickets holds consecutive numbers;
  // the frame numbers below still follow reading order.
  layout.settings.cutAndStack = true;
  const int count = s.columns * s.rows;
  const std::string counter = ticketCounterColumn(data.keys);
  layout.headerComment =
      "A sheet of " + plural(count, "numbered ticket") + ", " + std::to_string(s.columns) +
      " across and " + std::to_string(s.rows) + " down, each " + lengthText(s.width, layout.unit) +
      " x " + lengthText(s.height, layout.unit) +
      ", edge to edge so that one cut separates two.\nThe tickets have the frame numbers 1 to " +
      std::to_string(count) + "; each shows the number of its record, the column " + counter +
      ". The run is set to cut-and-stack order: cut the printed sheets into stacks and each "
      "stack holds consecutive numbers." +
      settingsNote(data);
  const double inset = std::min(4 * kMm, s.height / 10);
  // Sizes made for a ticket 55 mm high, smaller for smaller tickets.
  const double scale = std::clamp((s.height - 2 * inset) / (47 * kMm), 0.3, 1.4);
  auto sized = [&](double size) { return std::max(4.0, floorTo(size * scale, 0.5)); };
  LayoutBuilder b(layout);
  int n = 0;
  for (int row = 0; row < s.rows; ++row) {
    for (int col = 0; col < s.columns; ++col) {
      ++n;
      // The whole block is centred and tickets step by their full width, so neighbours share an
      // edge: two of 95 mm on A4 start at 10 and 105 mm.
      const double left = (page.width - s.columns * s.width) / 2 + col * s.width;
      const double top = (page.height - s.rows * s.height) / 2 + row * s.height;
      TemplateParagraph number = para("No. " + placeholder(counter), sized(14), 1);
      TemplateBox& box = b.text(
          "Ticket " + std::to_string(n),
          n == 1 ? "Ticket 1: the event, what the ticket admits, and its number from the data."
                 : "",
          left, top, left + s.width, top + s.height,
          {para("Event Name", sized(18), 1, ParaAlignment::kLeft, kBrand),
           para("Saturday, 1 May \xC2\xB7 Doors 19:00 \xC2\xB7 Place", sized(10)),
           para("Admission for one person", sized(10)), number});
      box.frameNumber = n;
      box.background = kPaperTint;
      box.valign = BoxVerticalAlign::kCentre;
      box.inset = inset;
    }
  }
  return layout;
}

TemplateLayout badgesTemplate(const TemplatePage& page, const TemplateData& data,
                              const std::vector<std::string>& bandValues) {
  TemplateLayout layout;
  layout.name = page.layoutName;
  layout.pageWidth = page.width;
  layout.pageHeight = page.height;
  layout.pageUnit = page.unit;
  layout.unit = page.unit == LengthUnit::kPoint ? LengthUnit::kMillimetre : page.unit;
  layout.settings.dataPath = data.storedPath;
  layout.settings.removeEmptyLines = true;
  // The band's fixed background uses this colour, so the layout needs it even when there are no
  // band values.
  layout.colours.push_back({kBrand, "Neutral", 0.45, 0.45, 0.5});
  // Distinct hues for the band's values, in the order the data names them.
  static constexpr double kHues[][3] = {{0.78, 0.16, 0.22}, {0.13, 0.52, 0.33}, {0.16, 0.33, 0.70},
                                        {0.85, 0.55, 0.10}, {0.50, 0.25, 0.60}, {0.10, 0.55, 0.60},
                                        {0.60, 0.40, 0.20}, {0.80, 0.30, 0.55}};
  int colourId = kFirstBandColour;
  // Each value becomes a colour of the same name, which is how a record's band column finds it.
  // Repeated values are not filtered here and would make two colours of one name.
  for (const auto& value : bandValues) {
    // Eight hues, then they start again: the ninth value has id 19, and (19 - 11) % 8 is 0, the
    // first hue.
    const auto& hue = kHues[(colourId - kFirstBandColour) % std::size(kHues)];
    layout.colours.push_back({colourId++, value, hue[0], hue[1], hue[2]});
  }
  const AddressColumns columns = data.keys.empty()
                                     ? AddressColumns{"", "", "First", "Last", "Company"}
                                     : guessAddressColumns(data.keys);
  // Only the name columns are handed on, so a badge never shows the title.
  std::string name = recipientLine(AddressColumns{"", columns.name, columns.first, columns.last});
  // Plain text and not a placeholder, since there is no column to fill it from.
  if (name.empty()) name = "Name";
  const std::string company = columns.company.empty() ? "" : placeholder(columns.company);
  const std::string photo = badgePhotoColumn(data.keys);
  const std::string band = badgeBandColumn(data.keys);
  layout.headerComment =
      "A badge, one a page, one record a badge: a colour band" +
      (band.empty() ? std::string()
                    : " (its colour from the column " + band +
                          ", values \"Colour#shade#opacity\" naming colours of the layout)") +
      ", the event's name, a photo" +
      (photo.empty() ? std::string() : " (the picture file in the column " + photo + ")") +
      ", the name and the company. Edit the event's name and add colours for the band's "
      "values as needed." +
      settingsNote(data);

  const double w = page.width, h = page.height;
  // Positions as a person would set them: on half millimetres or 1/16 in.
  const double step = layout.unit == LengthUnit::kInch ? kIn / 16 : 0.5 * kMm;
  // Snaps to the grid: on a page 148 mm high, 0.17 * 148 = 25.16 becomes 25 mm.
  auto at = [&](double v) { return std::round(v / step) * step; };
  // Measured against a page of 105 x 148 mm. The smaller ratio counts, so type does not outgrow a
  // page that is narrow or low.
  const double scale = std::min(w / (105 * kMm), h / (148 * kMm));
  const double m = at(7 * kMm * scale);
  auto sized = [&](double size) { return std::max(4.0, floorTo(size * scale, 0.5)); };
  LayoutBuilder b(layout);
  {
    // Added before the event's name, since earlier boxes lie behind later ones and the name stands
    // on the band.
    TemplateBox& box = b.box(BoxKind::kNone, "Colour band",
                             "The colour band across the top: the colour named by the record "
                             "(Neutral when it names none).",
                             0, 0, w, at(0.17 * h));
    box.background = kBrand;
    box.column = band;
    // Without a band column the box stays out of the merge and keeps the Neutral colour on each
    // badge.
    box.frameNumber = band.empty() ? 0 : 1;
  }
  // The text is split after \x93 because a hex escape takes in all hex digits that follow; written
  // in one piece it would swallow the 3 of "3 May".
  b.text("Event", "The event's name on the band.", m, at(0.04 * h), w - m, at(0.15 * h),
         {para("EVENT NAME 2027", sized(16), 1, ParaAlignment::kLeft, kWhite),
          para("Town \xC2\xB7 1\xE2\x80\x93"
               "3 May",
               sized(9), 0, ParaAlignment::kLeft, kWhite)});
  {
    // An even number of steps wide: the photo stays centred on the grid.
    const double pw = 2 * at(0.17 * w), ph = at(0.3 * h);
    // On a page 105 mm wide the photo is 2 * 18 = 36 mm wide and starts at 34.5 mm, already on the
    // half-millimetre grid, so rounding does not push it off centre.
    TemplateBox& box =
        b.box(BoxKind::kPicture, "Photo",
              "The photo: the picture file the record names, fitted into the box.",
              at((w - pw) / 2), at(0.21 * h), at((w - pw) / 2) + pw, at(0.21 * h) + ph);
    box.column = photo;
    box.frameNumber = photo.empty() ? 0 : 1;
  }
  {
    TemplateBox& box = b.text("Name", "The name, large and centred.", m, at(0.55 * h), w - m,
                              at(0.66 * h), {para(name, sized(20), 1, ParaAlignment::kCentre)});
    box.frameNumber = 1;
    // The name sits at the foot of its box, so it stays close to the company below when it takes
    // just one line.
    box.valign = BoxVerticalAlign::kBottom;
  }
  {
    TemplateBox& box = b.text(
        "Company", "The company, centred below the name.", m, at(0.67 * h), w - m, at(0.76 * h),
        {para(company.empty() ? "Company" : company, sized(11), 0, ParaAlignment::kCentre)});
    // Without a company column the box shows the fixed word "Company" and takes no part in the
    // merge.
    box.frameNumber = company.empty() ? 0 : 1;
  }
  return layout;
}

TemplateLayout emptyTemplate(const TemplatePage& page, const TemplateData& data) {
  TemplateLayout layout;
  layout.settings.dataPath = data.storedPath;
  layout.name = page.layoutName;
  layout.pageWidth = page.width;
  layout.pageHeight = page.height;
  layout.pageUnit = page.unit;
  layout.unit = page.unit == LengthUnit::kPoint ? LengthUnit::kMillimetre : page.unit;
  // No LayoutBuilder is used here, so the single page is added by hand.
  layout.spreads.emplace_back();
  layout.headerComment =
      "An empty layout: no boxes of its own. Draw them in the editor (brevora serve), type "
      "placeholders into their texts and give them frame numbers (brevora number)." +
      settingsNote(data);
  return layout;
}

void addArtwork(TemplateLayout& layout, const std::string& storedPath, int pages) {
  // Numbering goes on from the highest id on all pages, so the new boxes clash with none. The
  // artwork therefore comes after the template's own boxes.
  int lastId = 0;
  for (const auto& spread : layout.spreads)
    for (const auto& box : spread) lastId = std::max(lastId, box.id);
  // Adds pages when the artwork has more than the layout and never removes any; layout pages
  // beyond the artwork stay without a picture.
  if (layout.spreads.size() < std::size_t(pages)) layout.spreads.resize(pages);
  for (int k = 1; k <= pages; ++k) {
    TemplateBox box;
    box.id = ++lastId;
    box.kind = BoxKind::kPicture;
    box.name = "Artwork page " + std::to_string(k);
    box.comment = "Page " + std::to_string(k) + " of the artwork, locked, behind everything.";
    // Top and left keep their default of 0, so the picture covers the whole page.
    box.right = layout.pageWidth;
    box.bottom = layout.pageHeight;
    box.locked = true;
    box.picturePath = storedPath;
    box.picturePage = k;
    box.pictureFit = 1;
    auto& spread = layout.spreads[k - 1];
    // Put at the front because the first box lies behind the others; appended at the end, it would
    // cover the template's texts.
    spread.insert(spread.begin(), std::move(box));
  }
  layout.headerComment += "\nThe artwork: " + storedPath + " (" + std::to_string(pages) +
                          (pages == 1 ? " page" : " pages") +
                          "), one locked picture a page, first in its page's boxes.";
}

}  // namespace app
