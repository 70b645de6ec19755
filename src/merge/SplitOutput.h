#pragma once
// Split output of a PDF run: one file per N copies instead of one file,
// made from the run's one exported and post-processed document by the PDF
// engine (no second export): each file holds its copies' pages as the
// whole run has them (backgrounds and static underlay included) and its
// own title. Files are named from the data of their first record with the
// placeholder syntax of the texts, or after the run with their record range.
//
// May call: the frame filling (record indexes, column values), the PDF
// engine, the support library. Main thread only.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "merge/ActionData.h"

class BVPDFDoc;

// What the program asks of a run's output beyond the run dialog.
struct SplitSettings {
  std::int32_t copies = 0;  // copies per file (ActionData::splitCopies); 0 one file
  std::string namePattern;  // ActionData::splitNamePattern
};

// The longest file name a part gets, in bytes, before " (N)" and ".pdf".
constexpr std::size_t kMaxPartNameBytes = 200;

// A name made safe for a file in the output folder: "/", NUL and other
// control characters (C0, DEL and C1) become "_", invisible format
// characters (Unicode category Cf: bidi controls such as U+202E, zero-width
// characters, U+FEFF, tags) are dropped, leading dots, hyphens and spaces
// and trailing spaces go, invalid UTF-8 is replaced, and the name is cut to
// kMaxPartNameBytes at a character boundary. Empty when nothing is left.
std::string safeFileName(std::string_view name);

// The pattern filled for the record (0-based index into ad.rows): every
// "<<Key>>" becomes the record's value for the column (or the rule's value),
// "<<#>>" the record's number; other text stays. Not yet made safe.
std::string fileNameFromPattern(std::string_view pattern, const ActionData& ad, std::int64_t index);

// The parts of the run: copies 0 .. ad.copies - 1 in groups of
// ad.splitCopies, each with its records, pages (ad.pageCntDoc per copy) and
// path in ad.tmpPath: the pattern filled for the part's first record, or
// without a pattern (or when the filled name is empty) "docName_A-B" with
// the part's record range; a name taken by an earlier part gets " (2)",
// " (3)" ...; ".pdf" is appended.
std::vector<OutputPart> planOutputParts(const ActionData& ad);

// Writes each part's pages of the document (which holds every page of the
// run, in order) to its path, titled with its file name: all parts first
// under hidden names, then renamed into place, so that earlier files stay
// until every new one is complete. Throws a localized reason when the
// document's pages do not match the parts, a RunError (the path and the
// system's reason) when a file cannot be written; nothing of the new parts
// is left then. The document keeps its pages.
void writeOutputParts(BVPDFDoc& doc, const std::vector<OutputPart>& parts);
