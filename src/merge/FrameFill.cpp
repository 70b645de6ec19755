// Filling the merge boxes of a run.
//
// Every box shows either a record or its template: a record index outside
// rows (negative, or past the last record) is no record. Then a merge text
// prints empty, a picture box shows the picture it had before the run and a
// colour box its own colour; OMR boxes take index + 1 whatever the index.
// The same holds for a record that gives a picture box no usable picture
// (no value, or a value that names no file): the template picture, never
// the previous copy's.

#include "merge/FrameFill.h"

#include <zint.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "merge/BoxWalk.h"
#include "merge/Run.h"
#include "merge/StoryMerge.h"
#include "meta/Metadata.h"
#include "support/Desktop.h"
#include "support/FileGate.h"
#include "support/Files.h"
#include "support/Format.h"
#include "support/Localization.h"
#include "support/Log.h"
#include "support/Paths.h"
#include "support/Strings.h"
#include "xt/XT.h"

namespace {

constexpr std::string_view kQRPrefix = "QR";

ActionData* recordOf(void* userData) {
  return userData ? static_cast<ActionData*>(userData) : sCurActionData;
}

bool isRecord(const ActionData& ad, std::int64_t index) {
  return index >= 0 && index < static_cast<std::int64_t>(ad.rows.size());
}

// The leading decimal number of a text ("50", " 12.5%"); 0 when it has none.
double leadingNumber(const std::string& text) {
  const char* start = text.c_str();
  char* end = nullptr;
  double v = std::strtod(start, &end);
  if (end == start || !std::isfinite(v)) return 0;
  return v;
}

// The QR program: the plug-in's own first, then the one on $PATH.
std::optional<std::string> qrencodeProgram() {
  if (auto own = pathForResource("qrencode", "")) return own;
  return findProgram("qrencode");
}

// The file a QR code or barcode of the column and record is written to.
// Quirk: a "/" in the column name (outside input: the data file's header)
// becomes "_", so the file always lies directly in the codes' folder.
std::string codePathFor(std::string_view column, std::int64_t index, std::string_view extension) {
  const std::string folder = pictureCodeFolder();
  if (folder.empty()) return {};
  std::string name(column);
  for (char& c : name)
    if (c == '/') c = '_';
  return stringByAppendingPathComponents(
      folder, stringWithFormat("%@_%zd.%@", name, static_cast<std::ptrdiff_t>(index), extension));
}

// Makes the QR code of the text; answers the PNG's path (which may not
// exist when the program failed or is missing).
std::string makeQRCode(std::string_view column, std::int64_t index, const std::string& text,
                       std::string* error) {
  std::string png = codePathFor(column, index, "png");
  if (png.empty()) {
    if (error) *error = "no private temporary folder for the picture";
    return png;
  }
  if (pathExists(png)) removeFile(png);
  std::optional<std::string> program = qrencodeProgram();
  if (!program) {
    MyLog("qrencode not found");
    if (error) *error = "the program qrencode is missing";
    return png;
  }
  // "--" ends the options: a text such as "-o /etc/passwd" is encoded.
  runProgram(*program, {"-o", png, "--", text});
  if (error && !pathIsFile(png)) *error = "qrencode made no picture of the value";
  return png;
}

// ---------------------------------------------------------------------------
// Barcodes. A column whose name starts with one of these kinds holds the
// value to encode. The retail codes take their digits without or with the
// check digit (which must then be right); they take no other length.

struct BarcodeKind {
  std::string_view prefix;
  int symbology;
  int dataDigits;  // digits before the check digit; 0: any text the symbology accepts
};

constexpr BarcodeKind kBarcodeKinds[] = {
    {"EAN13", BARCODE_EANX, 12},
    {"EAN8", BARCODE_EANX, 7},
    {"UPCA", BARCODE_UPCA, 11},
    {"Code128", BARCODE_CODE128, 0},
    {"Code39", BARCODE_CODE39, 0},
    {"ITF14", BARCODE_ITF14, 13},
    {"DataMatrix", BARCODE_DATAMATRIX, 0},
    {"PDF417", BARCODE_PDF417, 0},
    {"Aztec", BARCODE_AZTEC, 0},
};

const BarcodeKind* barcodeKindOf(std::string_view column) {
  for (const BarcodeKind& kind : kBarcodeKinds)
    if (column.starts_with(kind.prefix)) return &kind;
  return nullptr;
}

// The GS1 check digit of the digits (weights 3 and 1 from the right).
char gs1CheckDigit(std::string_view digits) {
  int sum = 0;
  for (std::size_t i = 0; i < digits.size(); ++i)
    sum += (digits[digits.size() - 1 - i] - '0') * (i % 2 == 0 ? 3 : 1);
  return static_cast<char>('0' + (10 - sum % 10) % 10);
}

// The text handed to the encoder for a retail code: its data digits; an
// empty answer with the reason for a value of the wrong form.
std::string retailDigits(const BarcodeKind& kind, std::string_view value, std::string& error) {
  const auto n = static_cast<std::size_t>(kind.dataDigits);
  const bool digitsOnly =
      !value.empty() && value.find_first_not_of("0123456789") == std::string_view::npos;
  if (!digitsOnly || (value.size() != n && value.size() != n + 1)) {
    error = stringWithFormat("%@ takes %zd digits, or %zd with the check digit",
                             std::string(kind.prefix), n, n + 1);
    return {};
  }
  if (value.size() == n + 1 && gs1CheckDigit(value.substr(0, n)) != value[n]) {
    error = stringWithFormat("wrong check digit %@, expected %@", std::string(1, value[n]),
                             std::string(1, gs1CheckDigit(value.substr(0, n))));
    return {};
  }
  return std::string(value.substr(0, n));
}

struct ZintSymbolDeleter {
  void operator()(zint_symbol* symbol) const { ZBarcode_Delete(symbol); }
};

// Makes the barcode of the value as an SVG file (bars as vectors, the
// human-readable text where the symbology has one); answers its path,
// which does not exist when the symbology refuses the value.
std::string makeBarcode(const BarcodeKind& kind, std::string_view column, std::int64_t index,
                        const std::string& value, std::string* error) {
  std::string svg = codePathFor(column, index, "svg");
  if (pathExists(svg)) removeFile(svg);
  std::string why = svg.empty() ? "no private temporary folder for the picture" : "";
  std::string data = kind.dataDigits > 0 ? retailDigits(kind, value, why) : value;
  if (data.empty() && why.empty()) why = "an empty value";
  std::unique_ptr<zint_symbol, ZintSymbolDeleter> symbol(ZBarcode_Create());
  if (why.empty() && symbol && svg.size() < sizeof(symbol->outfile)) {
    symbol->symbology = kind.symbology;
    symbol->input_mode = UNICODE_MODE;
    std::snprintf(symbol->outfile, sizeof(symbol->outfile), "%s", svg.c_str());
    const int result =
        ZBarcode_Encode_and_Print(symbol.get(), reinterpret_cast<const unsigned char*>(data.data()),
                                  static_cast<int>(data.size()), 0);
    if (result >= ZINT_ERROR) {
      // zint's texts start "Error NNN: "; the reason alone is kept.
      why = symbol->errtxt;
      if (why.starts_with("Error ") && why.find(": ") != std::string::npos)
        why.erase(0, why.find(": ") + 2);
      removeFile(svg);
    }
  } else if (why.empty()) {
    why = "the barcode's file name is too long";
  }
  if (!why.empty())
    MyLog("%@ of record %zd: %@", std::string(column), static_cast<std::ptrdiff_t>(index), why);
  if (error) *error = why;
  return svg;
}

}  // namespace

// Quirk: a folder of the process's private temporary folder, not the
// temporary folder itself, so that programs running at the same time (a
// preview beside a check, two users) never replace or remove each other's
// pictures; it goes when the process ends.
std::string pictureCodeFolder() {
  std::string folder = privateTemporarySubfolder("codes");
  if (folder.empty()) MyLog("no folder for QR codes and barcodes");
  return folder;
}

bool isPictureCodeColumn(std::string_view column) {
  return column.starts_with(kQRPrefix) || barcodeKindOf(column);
}

std::string makePictureCode(std::string_view column, std::int64_t index, const std::string& value,
                            std::string* error) {
  if (error) error->clear();
  if (column.starts_with(kQRPrefix)) return makeQRCode(column, index, value, error);
  if (const BarcodeKind* kind = barcodeKindOf(column))
    return makeBarcode(*kind, column, index, value, error);
  return value;
}

// Gives a collected picture box back the picture it had before the run;
// boxes not collected (the document output's copies) keep what they show.
void showTemplatePicture(boxid box, const ActionData& ad) {
  auto it = ad.templatePictures.find(box);
  if (it == ad.templatePictures.end()) return;
  const MyPicture& tpl = it->second;
  if (tpl.path.empty()) {
    if (!xt::picturePath(box).empty()) xt::clearPicture(box);
    return;
  }
  if (loadPicture(box, tpl.path, kPictureImportFlags) != xt::kNoErr) return;
  xt::setPictureFit(box, tpl.fit, 1);
  xt::PictureViewRef view = xt::pictureView(box);
  xt::PictureViewInfo info;
  if (view && xt::pictureViewInfo(view, info)) {
    xt::PictureViewInfo restored = tpl.view;
    restored.resetCount = info.resetCount;
    xt::setPictureViewInfo(view, restored);
  }
}

namespace {

// An OMR box shows index + 1, also past the last record. Quirk: a negative
// index is no record and leaves the number as it is; 0 or less would stop
// the box being an OMR box.
void setOmrNumber(boxid box, std::int64_t index) {
  if (index < 0 || index >= std::numeric_limits<int>::max()) return;
  setOmrNumberForFrame(box, static_cast<int>(index + 1));
}

}  // namespace

std::int64_t recordIndexForFrame(const ActionData& ad, std::int64_t frameNumber,
                                 std::int64_t copy) {
  // A shard counts its copies from its block's first copy: the rule sees
  // the copy's place in the whole run (copyOffset, runCopies).
  const std::int64_t copies = ad.runCopies > 0 ? ad.runCopies : ad.copies;
  std::int64_t f = ad.cutAndStaple ? (frameNumber - 1) * copies + 1 : frameNumber;
  return f + ad.startNr + static_cast<std::int64_t>(ad.offset) * (copy + ad.copyOffset) - 2;
}

std::optional<std::string> columnValueForRecord(const ActionData& ad, std::string_view column,
                                                std::int64_t index) {
  if (!isRecord(ad, index)) return std::nullopt;
  if (auto v = ad.rows[static_cast<size_t>(index)].valueForKey(column); v && !v->empty())
    return std::string(*v);
  if (!ad.rules) return std::nullopt;
  auto rule = ad.rules->find(column);
  if (rule == ad.rules->end() || index >= static_cast<std::int64_t>(rule->second.size()))
    return std::nullopt;
  const RuleValue& value = rule->second[static_cast<size_t>(index)];
  if (value.empty() || value.front().empty()) return std::nullopt;
  return value.front();
}

namespace {

bool isPrintingMergeBox(boxid box) {
  return frameNumberForFrame(box) > 0 && getPrintingForFrame(box);
}
bool isPrintingStaticBox(boxid box) {
  return frameNumberForFrame(box) == 0 && getPrintingForFrame(box);
}

}  // namespace

bool collectVariableBox(boxid& box, void* list) {
  if (isPrintingMergeBox(box) && !groupHolds(box, isPrintingStaticBox))
    static_cast<std::vector<std::uint64_t>*>(list)->push_back(xt::boxHandleNumber(box));
  return true;
}

bool collectStaticBox(boxid& box, void* list) {
  if (isPrintingStaticBox(box) && !groupHolds(box, isPrintingMergeBox))
    static_cast<std::vector<std::uint64_t>*>(list)->push_back(xt::boxHandleNumber(box));
  return true;
}

void collectExportBoxes(DocRef doc, ActionData& ad) {
  ad.hColors = xt::colourListOfFrontDoc();
  ad.storyCollection = xt::storyCollectionForDoc(doc);
  if (ad.storyCollection)
    EnumRunBoxes(
        doc, [&](boxid& box) { return collectExportBox(box, &ad); },
        AnchoredBoxes::kOutsideMergeTexts);
}

void restoreExportBoxes(ActionData& ad) {
  for (const MyStory& s : ad.stories) {
    copyStory(s.saved, s.story);
    deleteStory(s.saved);
    deleteStory(s.work);
  }
  ad.stories.clear();
  for (boxid box : ad.pictureFrames) {
    showTemplatePicture(box, ad);
    xt::resetPictureView(xt::pictureView(box), 0);
  }
  ad.pictureFrames.clear();
  ad.templatePictures.clear();
  for (const MyBox& b : ad.noneFrames) {
    xt::setBoxColour(b.box, b.fill.colorId);
    xt::setBoxShade(b.box, b.fill.shade);
    xt::setBoxOpacity(b.box, b.fill.opacity);
  }
  ad.noneFrames.clear();
}

void setPrintingForFrames(DocRef& doc, const std::vector<std::uint64_t>& boxes, bool printing) {
  for (std::uint64_t number : boxes) xt::setBoxSuppressPrint(frameWithNumber(number), !printing);
}

bool collectExportBox(boxid& box, void* userData) {
  ActionData* ad = recordOf(userData);
  if (!ad) return true;
  const int frameNumber = frameNumberForFrame(box);
  if (frameNumber <= 0) return true;
  if (isTextFrame(box)) {
    if (xt::previousLinkedBox(box)) return true;  // its text belongs to the chain's first box
    MyStory s;
    s.box = box;
    s.story = storyForFrame(box);
    s.saved = createStory(ad->storyCollection);
    s.work = createStory(ad->storyCollection);
    s.frameNumber = frameNumber;
    if (s.saved) copyStory(s.story, s.saved);
    ad->stories.push_back(s);
    return true;
  }
  if (colNameForFrame(box).empty()) return true;
  switch (xt::boxContentKind(box)) {
    case xt::kContentNone:
      ad->noneFrames.push_back(MyBox{box, fillColorForBox(box)});
      break;
    case xt::kContentPicture: {
      ad->pictureFrames.push_back(box);
      MyPicture tpl;
      tpl.path = xt::picturePath(box);
      tpl.fit = xt::pictureFit(box);
      if (xt::PictureViewRef view = xt::pictureView(box)) xt::pictureViewInfo(view, tpl.view);
      ad->templatePictures[box] = tpl;
      break;
    }
    default:
      break;
  }
  return true;
}

namespace {

// A value too long for the layout's text is left out of its box (the host
// refuses it); the run says so once for each record and column, as a
// warning that names both, and goes on.
void warnLeftOutValues(ActionData& ad, const std::vector<LeftOutValue>& values) {
  for (const LeftOutValue& v : values)
    if (ad.valuesLeftOut.emplace(v.row, v.key).second)
      msgBox("valueLeftOutWarn", v.row + 1, v.key, v.units);
}

}  // namespace

void refillCopy(ActionData& ad, std::int32_t pageIndex) {
  std::vector<LeftOutValue> leftOut;
  for (const MyStory& s : ad.stories) {
    const std::int64_t index = recordIndexForFrame(ad, s.frameNumber, ad.copiesDone);
    if (!s.work) continue;
    copyStory(s.saved, s.work);
    if (isRecord(ad, index))
      processTextModel(s.work, ad.rows, index, ad.rmvEmptyLines, &leftOut);
    else
      clearStory(s.work, -1);  // no record: the box prints empty, not its placeholders
    copyStory(s.work, s.story);
    if (ad.oversetAction == 1 && isOverset(s.box)) {
      ad.oversetPgNum = pageIndex + pageNumForBox(s.box);
      ad.oversetAction = 2;
    }
  }
  const bool missingBefore = ad.missingImgAction == 2;
  for (boxid box : ad.pictureFrames) {
    const std::int64_t index = recordIndexForFrame(ad, frameNumberForFrame(box), ad.copiesDone);
    if (isOMRFrame(box))
      setOmrNumber(box, index);
    else
      fillPictureBox(box, ad, index);
  }
  // The first missing picture's page counts the output pages, as overset
  // text does: the copy's pages come before it.
  if (!missingBefore && ad.missingImgAction == 2)
    ad.missingPathPgNum += ad.copiesDone * ad.pageCntDoc;
  for (const MyBox& b : ad.noneFrames) {
    xt::setBoxColour(b.box, b.fill.colorId);
    xt::setBoxShade(b.box, b.fill.shade);
    xt::setBoxOpacity(b.box, b.fill.opacity);
    fillColorBox(b.box, ad, recordIndexForFrame(ad, frameNumberForFrame(b.box), ad.copiesDone));
  }
  warnLeftOutValues(ad, leftOut);
}

namespace {

// The document output: a picture this process made (a QR code, a barcode,
// a workbook's picture) lies in its private temporary folder, which goes
// when the process ends. The merged document shows a copy beside itself
// instead, in "NAME_FIRST-LAST.pictures" next to the result
// "NAME_FIRST-LAST.qxp" (the name the document is saved under at the end,
// not the unfinished file it is filled in), under the path it had inside
// the private folder ("codes/QR_4.png"). An unchanged picture is copied
// once (copyFile skips a copy of the same date). When no copy can be made
// the box keeps the picture as placed.
void keepPictureBesideDocument(boxid box, std::int64_t index, const ActionData& ad) {
  const std::string picture = xt::picturePath(box);
  const std::string own = privateTemporaryFolder();
  if (own.empty() || picture.size() <= own.size() + 1 || !picture.starts_with(own + "/")) return;
  const std::string copy = stringByAppendingPathComponents(
      stringByReplacingPathExtension(outputPathForRun(ad, "qxp"), "pictures"),
      picture.substr(own.size() + 1));
  if (!createDir(stringByDeletingLastPathComponent(copy))) return;
  copyFile(picture, copy);
  const auto made = modDateForPath(picture), copied = modDateForPath(copy);
  if (!made || !copied || made->tv_sec != copied->tv_sec || made->tv_nsec != copied->tv_nsec)
    return;
  placeImageInFrame(box, copy, static_cast<std::int32_t>(index));
}

}  // namespace

bool fillBoxForCopy(boxid& box, void* userData) {
  ActionData* ad = recordOf(userData);
  if (!ad) return true;
  const int frameNumber = frameNumberForFrame(box);
  if (frameNumber <= 0) return true;
  setFrameNumberForFrame(box, 0);
  const std::int64_t index = recordIndexForFrame(*ad, frameNumber, ad->copiesDone);
  const std::int16_t kind = xt::boxContentKind(box);
  if (kind == xt::kContentText) {
    if (isRecord(*ad, index)) {
      std::vector<LeftOutValue> leftOut;
      processTextModel(box, ad->rows, index, ad->rmvEmptyLines, &leftOut);
      warnLeftOutValues(*ad, leftOut);
    } else if (StoryRef story = storyForFrame(box))
      clearStory(story, -1);
  } else if (isOMRFrame(box)) {
    setOmrNumber(box, index);
  } else if (kind == xt::kContentNone) {
    fillColorBox(box, *ad, index);
  } else if (kind == xt::kContentPicture) {
    fillPictureBox(box, *ad, index);
    keepPictureBesideDocument(box, index, *ad);
  }
  return true;
}

void fillPictureBox(boxid box, ActionData& ad, std::int64_t index) {
  const std::string column = colNameForFrame(box);
  if (column.empty()) return;
  std::optional<std::string> value = columnValueForRecord(ad, column, index);
  if (!value) {
    showTemplatePicture(box, ad);
    return;
  }
  FillProblem problem{FillProblem::Kind::kMissingPicture, column, *value, *value, {}};
  if (isPictureCodeColumn(column)) {
    problem.path = *value = makePictureCode(column, index, *value, &problem.reason);
    if (!problem.reason.empty()) problem.kind = FillProblem::Kind::kUnencodable;
  }
  // A relative path is taken from the data file's folder, and the box is
  // given the whole path: a merged document saved elsewhere finds it too.
  const std::string file = pathInFolder(ad.dataFolder, *value);
  // A file the host cannot draw (damaged, not a picture) counts as missing,
  // and so does one the process may not read.
  if (pathIsFile(file) && dataFileAllowed(file)) {
    if (placeImageInFrame(box, file, static_cast<std::int32_t>(index)) == 0) return;
    problem.kind = FillProblem::Kind::kUndecodablePicture;
  }
  showTemplatePicture(box, ad);
  if (ad.fillProblem) ad.fillProblem(box, index, problem);
  if (ad.missingImgAction == 1) {
    ad.missingPath = *value;
    ad.missingPathPgNum = pageNumForBox(box);
    ad.missingPathRecord = index + 1;
    ad.missingImgAction = 2;
  }
}

void fillColorBox(boxid box, ActionData& ad, std::int64_t index) {
  const std::string column = colNameForFrame(box);
  if (column.empty()) return;
  std::optional<std::string> value = columnValueForRecord(ad, column, index);
  if (!value) return;
  std::vector<std::string> pieces;
  for (size_t start = 0;;) {
    size_t hash = value->find('#', start);
    pieces.push_back(value->substr(start, hash - start));
    if (hash == std::string::npos) break;
    start = hash + 1;
  }
  // Without the run's colour list (the document output) the box's own
  // document's colours are used.
  xt::ColourListRef colours = ad.hColors ? ad.hColors : xt::colourListForDoc(xt::docForBox(box));
  const std::int16_t id = xt::colourIdForName(colours, utf16FromUTF8(pieces[0]));
  if (id == -4) {
    if (ad.fillProblem)
      ad.fillProblem(box, index,
                     FillProblem{FillProblem::Kind::kUnknownColour, column, *value, {}, {}});
    return;
  }
  xt::setBoxColour(box, id);
  if (pieces.size() >= 2) xt::setBoxShade(box, percentToFixed(leadingNumber(pieces[1])));
  if (pieces.size() >= 3) xt::setBoxOpacity(box, percentToFixed(leadingNumber(pieces[2])));
}

xt::Fixed percentToFixed(double percent) {
  const double v = std::trunc(percent / 100.0 * 65536.0);
  if (!(v > std::numeric_limits<xt::Fixed>::min())) return std::numeric_limits<xt::Fixed>::min();
  if (v >= std::numeric_limits<xt::Fixed>::max()) return std::numeric_limits<xt::Fixed>::max();
  return static_cast<xt::Fixed>(v);
}
