#pragma once
// The templates of `brevora new`: a window-envelope letter, a sheet of
// labels, a sheet of tickets and a badge, each made as a TemplateLayout for
// a page size, with placeholders named after the data's columns when a data
// file's header is known. The label sheet presets and the guessing of
// address columns from header names live here too.
//
// Lengths are points unless a name says otherwise. Builders never fail on a
// size they were given: the caller checks sizes with the functions below
// first; a problem is a sentence for the user, empty when there is none.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "TemplateProject.h"

namespace app {

// A length as a person writes it on the command line: a decimal number with
// an optional unit mm, cm, in or pt; a bare number is `bareUnit`.
std::optional<double> parseLengthOption(std::string_view text, LengthUnit bareUnit);
// "WxH" ("210x297mm", "4x2in", "70mmx36mm"): a unit after the last number
// applies to a first number that has none. Both at least 1 pt.
struct SizePoints {
  double width = 0, height = 0;
  LengthUnit unit = LengthUnit::kMillimetre;  // the unit written (or the bare one)
};
std::optional<SizePoints> parseSizeOption(std::string_view text, LengthUnit bareUnit);
// "TOP,LEFT" ("4.5,0", "0.5,0.16in"): the unit rule of "WxH".
std::optional<std::pair<double, double>> parseMarginsOption(std::string_view text,
                                                            LengthUnit bareUnit);
// "COLSxROWS", each a whole number from 1 to `max`.
std::optional<std::pair<int, int>> parseGridOption(std::string_view text, int max);

// A named paper size (A4, A5, A6, Letter, Legal; case-insensitive).
struct Paper {
  const char* name;
  double width, height;  // points
  LengthUnit unit;       // the unit its sizes are written in
};
std::optional<Paper> paperNamed(std::string_view name);
// The names, "A4, A5, A6, Letter, Legal".
std::string paperNames();

// The columns of a data file that an address (and its salutation) is made
// from, guessed from their header names; an empty name: no such column.
struct AddressColumns {
  std::string title, name, first, last, company, street, zip, city, state, country;
  // True when no column was recognised: the address shows every column.
  bool none() const;
};
// Header names are compared case-insensitively, without spaces, dots, dashes
// or underscores and with accents folded ("Straße" = "strasse", "Civilité" =
// "civilite", "Code postal" = "codepostal"). Without keys: the columns of the
// bundled letter example (Title, Name, Company, Street, ZIP, City, Country).
AddressColumns guessAddressColumns(const std::vector<std::string>& keys);
// The normal form of a header name used for that comparison.
std::string foldedHeader(std::string_view name);

// Where the data file lives for the layout and what its columns are.
struct TemplateData {
  std::string storedPath;         // the path the layout stores; empty: none
  std::vector<std::string> keys;  // the header; empty when no data file was given
};

// A label sheet: grid, label size, distance from one label to the next, and
// the margins to the first label.
struct LabelSheet {
  int columns = 0, rows = 0;
  double labelWidth = 0, labelHeight = 0;
  double pitchX = 0, pitchY = 0;
  double top = 0, left = 0;
  std::optional<LengthUnit> unit;  // the unit the boxes are written in; none: the page's
};
struct LabelPreset {
  const char* name;  // by its dimensions: "a4-3x8-70x36", "letter-3x10-2.625x1in"
  const char* paper;
  LabelSheet sheet;
};
const std::vector<LabelPreset>& labelPresets();
const LabelPreset* labelPresetNamed(std::string_view name);
// The margins that centre the grid on the page.
void centreLabelSheet(LabelSheet& sheet, double pageWidth, double pageHeight);
// Why the sheet cannot be laid out on the page (labels overlap, the grid
// runs off the page); empty when it can.
std::string labelSheetProblem(const LabelSheet& sheet, double pageWidth, double pageHeight);

struct TicketSheet {
  int columns = 2, rows = 5;
  double width = 0, height = 0;    // 0: the page divided, 10 mm from its edges
  std::optional<LengthUnit> unit;  // the unit the boxes are written in; none: the page's
};
std::string ticketSheetProblem(TicketSheet& sheet, double pageWidth, double pageHeight);

// What every template is given.
struct TemplatePage {
  std::string layoutName;
  double width = 0, height = 0;
  LengthUnit unit = LengthUnit::kMillimetre;
  std::string paperName;  // "A4", "Letter", or "" for another size
};

enum class LetterStandard { kDin5008B, kUsNumber10 };
// The envelope standard of a page size: A4 (DIN 5008 form B) or Letter (#10
// window envelope), within a point; none for any other size.
std::optional<LetterStandard> letterStandardFor(double width, double height);

TemplateLayout letterTemplate(const TemplatePage& page, LetterStandard standard,
                              const TemplateData& data, bool foldMarks);
TemplateLayout labelsTemplate(const TemplatePage& page, const LabelSheet& sheet,
                              const TemplateData& data);
TemplateLayout ticketsTemplate(const TemplatePage& page, const TicketSheet& sheet,
                               const TemplateData& data);
// `bandValues`: the values of the data's colour column (each gets a colour
// of the layout), in first-seen order.
TemplateLayout badgesTemplate(const TemplatePage& page, const TemplateData& data,
                              const std::vector<std::string>& bandValues);
// A layout of empty pages; the artwork is added by addArtwork.
TemplateLayout emptyTemplate(const TemplatePage& page, const TemplateData& data);

// The column of the data a ticket's number comes from, and a badge's photo
// and colour band: guessed from the header (see the .cpp for the names).
std::string ticketCounterColumn(const std::vector<std::string>& keys);
std::string badgePhotoColumn(const std::vector<std::string>& keys);
std::string badgeBandColumn(const std::vector<std::string>& keys);

// Puts a locked picture box showing page K of the artwork first on page K's
// spread, for every one of `pages` pages (spreads added as needed); box ids
// follow the layout's largest.
void addArtwork(TemplateLayout& layout, const std::string& storedPath, int pages);

}  // namespace app
