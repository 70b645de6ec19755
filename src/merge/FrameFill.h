#pragma once
// Filling the merge boxes of a run, record by record: which boxes take part,
// which record each box shows on each copy, and how text, picture (and QR
// code), colour and OMR boxes are filled. Used during a PDF export (the
// same collected boxes refilled once per copy) and by the document output
// (each copy's boxes filled once).
//
// May call: the text model, the story merge driver, the metadata store, the
// host adapter and the host's box and colour requests, the support library
// (paths, files, processes).
//
// A record index outside rows (negative, or past the last record) is no
// record: merge text boxes print empty, picture and colour boxes show their
// template state, OMR boxes still get index + 1. Main thread only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "merge/ActionData.h"

// The 0-based record index a box with frame number f shows on copy k:
// f + startNr + offset * k - 2, or with cut and stack
// (f - 1) * copies + 1 + startNr + offset * k - 2. Computed in 64 bits.
std::int64_t recordIndexForFrame(const ActionData& ad, std::int64_t frameNumber, std::int64_t copy);

// The box's column value for the record: the row's value, or when absent or
// empty the rule's first string for the column and record; none when
// neither gives a non-empty text or the index is no record.
std::optional<std::string> columnValueForRecord(const ActionData& ad, std::string_view column,
                                                std::int64_t index);

// Box walk callbacks; userData is a std::vector<std::uint64_t>* of boxed
// references (xt::boxHandleNumber). Both continue the walk.
//   collectVariableBox: frame number above 0 and printing
//   collectStaticBox: frame number 0 and printing
// A group box hides its members with it, so a group is collected only when
// none of its printing members belongs to the other kind: a group of static
// boxes holding a numbered photo stays printing, and the walk (which visits
// the members after the group) collects its members one by one instead.
bool collectVariableBox(boxid& box, void* list);
bool collectStaticBox(boxid& box, void* list);
// Sets each listed box's suppress-printout flag to !printing.
void setPrintingForFrames(DocRef& doc, const std::vector<std::uint64_t>& boxes, bool printing);

// Box walk callback of the PDF export (userData: the ActionData): sorts a
// merge box into stories / pictureFrames / noneFrames, saving each merge
// text's template in two detached stories of ad.storyCollection.
bool collectExportBox(boxid& box, void* userData);
// What the PDF export starts with: the front document's colours and the
// layout's story collection in ad; when there is one, collectExportBox over
// the run's boxes (not those anchored in merge texts).
void collectExportBoxes(DocRef doc, ActionData& ad);
// Undoes collectExportBox once the export is done: every merge text gets its
// template back and its detached stories are released, picture boxes show
// their template pictures again and colour boxes their fill; the lists are
// emptied.
void restoreExportBoxes(ActionData& ad);
// Refills every collected box for copy ad.copiesDone; pageIndex is the
// output page index that triggered it (for oversetPgNum).
void refillCopy(ActionData& ad, std::int32_t pageIndex);
// Box walk callback of the document output (userData: the ActionData):
// fills one box of copy ad.copiesDone and clears its frame number.
bool fillBoxForCopy(boxid& box, void* userData);

// Fills a picture box with the picture (or QR code) of record index; a
// record without a usable value gives the box back its template picture.
void fillPictureBox(boxid box, ActionData& ad, std::int64_t index);
// Gives a collected picture box back the picture it had before the run
// (ad.templatePictures); boxes not collected keep what they show.
void showTemplatePicture(boxid box, const ActionData& ad);
// True when the column's values are encoded as a picture: names starting
// with "QR" (QR codes by qrencode, PNG) or with a barcode kind ("EAN13",
// "EAN8", "UPCA", "Code128", "Code39", "ITF14", "DataMatrix", "PDF417",
// "Aztec"; SVG). Case-sensitive.
bool isPictureCodeColumn(std::string_view column);
// The folder this process writes the pictures of code columns to: "codes"
// in its private temporary folder (privateTemporaryFolder), readable by its
// user alone, removed when the process ends (a merged document keeps copies
// of its pictures beside itself, keepPictureBesideDocument). Empty when no
// folder can be made; the pictures are missing then.
std::string pictureCodeFolder();
// Makes the picture of the value for a code column in pictureCodeFolder()
// ("COLUMN_INDEX.png" or ".svg", replacing an older one) and answers its
// path; the file does not exist when the value cannot be encoded, and then
// error (when given) holds the reason. Other columns: the value itself.
std::string makePictureCode(std::string_view column, std::int64_t index, const std::string& value,
                            std::string* error = nullptr);

// Sets a box's background colour from record index ("Name#shade#opacity").
void fillColorBox(boxid box, ActionData& ad, std::int64_t index);

// A percentage as a 16.16 fraction: (p / 100) * 65536, truncated.
xt::Fixed percentToFixed(double percent);
