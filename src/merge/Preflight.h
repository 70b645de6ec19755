#pragma once
// The preflight of a run: every copy filled as the PDF run fills it (the
// same settings, the same refills from the templates, the same rule
// results), without exporting anything, and every problem of every record
// collected instead of the first one only: text that does not fit, pictures
// that are missing or cannot be drawn, QR and barcode values that cannot be
// encoded, colour values that name no colour, placeholders and tagged boxes
// whose column the record lacks (a workbook record without a picture has no
// entry for it), rules that failed, fonts the layout or its style sheets ask
// for that are not installed (with the family drawn instead), and pictures
// whose resolution at their placed size is below kMinPicturePpi. Text and
// pictures of boxes without a frame number are looked at once, as the
// template has them (record 0).
//
// May call: the run settings, the frame filling and the run's page output
// step, the story merge driver, the metadata store, the host adapter.
//
// The document is given back its texts, pictures and colours afterwards;
// nothing is written. Main thread only.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "data/MyTabData.h"
#include "merge/ActionData.h"
#include "merge/RunRequest.h"
#include "rules/Rule.h"
#include "rules/RuleReport.h"

// One problem of one record. Numbers count from 1; 0 means not known or not
// relevant for the kind.
struct PreflightProblem {
  enum class Kind {
    kOverset,        // record, box, frame, page, characters
    kPicture,        // record, box, frame, page, column (empty for a box without a
                     // frame number), path, reason
    kCode,           // record, box, frame, page, column, value, reason
    kColour,         // record, box, frame, page, column, value
    kMissingValue,   // record, box, frame, page, column (a placeholder's key)
    kMissingColumn,  // record, box, frame, page, column (a tagged box's column the record lacks)
    kRule,           // record (the first that failed), column (the rule), reason, count
    kCopies,         // record, value (a copies-column value that is no number)
    kFont,           // box, page (the first box using it), value (the family asked for),
                     // reason (the family drawn instead); once per family. A family
                     // only a style sheet asks for: box 0, column the sheet's name
    kLongValue,      // record, column, characters (UTF-16 units): a value too long to merge
    kResolution,     // record, box, frame, page, path, ppi: an image below kMinPicturePpi
    // What a print shop's prepress refuses, checked once on the layout when the
    // run's PDF style makes a print file (record 0):
    kPrintColour,  // box, page, value (the colour's name), column ("background" or
                   // "text"): an RGB colour in a PDF/X style; once per colour
    kBleed,        // box, page, reason (which edge, how far): a background or picture
                   // that ends short of the page edge, or touches it with no bleed
    kEmbedding,    // box, page, value (the family), reason: a font that cannot be
                   // embedded as it is; once per family
    kHairline,     // value (what), ppi holds the width in points: a line under
                   // kMinLineWidth
  };
  Kind kind = Kind::kOverset;
  std::int64_t record = 0;      // the record (slot) number
  std::int32_t box = 0;         // the box's id in the layout
  std::int32_t frame = 0;       // its frame number
  std::int32_t page = 0;        // the page of the output the box prints on
  std::int64_t characters = 0;  // overset: UTF-16 units that did not fit
  std::int64_t count = 0;       // rules: records that failed
  std::string column;           // the column, placeholder key or rule name
  std::string value;            // the record's value
  std::string path;             // pictures: the file
  std::string reason;           // why, in words
  double ppi = 0;               // resolution: the picture's pixels per inch as placed
};

// Lines thinner than this (points) may not print.
constexpr double kMinLineWidth = 0.25;

// Below this resolution at its placed size a picture is reported: it would
// print visibly coarse.
constexpr double kMinPicturePpi = 150;

// The pixels per inch of the picture box's image as it is placed: the
// image's pixels over the width (and height) it covers on the page, after
// its fit mode or its view's scale; the lower of the two. None for a box
// without a drawable image (vector pictures have no resolution).
std::optional<double> placedPicturePpi(xt::boxid box);

struct PreflightReport {
  std::vector<PreflightProblem> problems;  // in order of copy, then box
  std::int32_t copies = 0;                 // copies filled
  std::int32_t pages = 0;                  // pages the run would output
  std::int32_t records = 0;                // records of the data (slots)
  double seconds = 0;                      // wall time of the preflight

  std::size_t countOf(PreflightProblem::Kind kind) const;
};

// The palette's run check, the run settings and the run dialog as
// doDocumentAction has them, then the rule results (with their failures)
// and preflightCopies. False when no run would start (every refusal has
// shown its message); the report is filled otherwise. progress, when set,
// hears where the copies stand as a run's progress report does
// (RunRequest::progress), the last time finished.
bool doPreflightAction(DocRef& doc, const MyTabData* tabData, const std::vector<Rule>& rules,
                       PreflightReport& report,
                       std::function<void(const RunProgress&)> progress = {});

// The prepress problems of the layout for the run's PDF style (ad.pdfStyleName)
// when it makes a print file: RGB colours in a PDF/X style, boxes that should
// bleed and do not reach the bleed, fonts that cannot be embedded, hairlines.
// Nothing for another style.
void addPrintFileProblems(const ActionData& ad, PreflightReport& report);

// Fills every copy of the run that ad describes (ad.rows, ad.rules and the
// settings set up) and adds its problems to the report.
void preflightCopies(ActionData& ad, PreflightReport& report);
