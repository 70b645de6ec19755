#pragma once
// The settings and working state of one personalisation run (ActionData),
// filled from the document, its metadata and the data source, confirmed by
// the user in the run dialog "ActionData" and written back to the
// document's metadata so that the next run starts from them.
//
// May call: the data sources, the metadata store, the frame tools of
// src/meta, the host adapter, the dialog framework (src/ui) and the support
// library.
//
// Lifetime: the palette's action creates one record on its stack per run;
// the run (Run.h) fills the working fields and reaches the record from the
// host's export callbacks through sCurActionData. Main thread only.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "data/MyTabData.h"
#include "data/RowMapping.h"
#include "host/Adapter.h"
#include "merge/MyTextModel.h"
#include "xt/XT.h"

namespace appkit {
class Window;
}
class BVProgressController;
struct RunRequest;

// One merge text box of a PDF export.
struct MyStory {
  boxid box = nullptr;           // the first box of the text chain
  StoryRef story = nullptr;      // the box's own story
  StoryRef saved = nullptr;      // detached copy of the template (the text before the export)
  StoryRef work = nullptr;       // detached working story, refilled for every copy
  std::int32_t frameNumber = 0;  // the box's frame number
};

// One tagged box without content (a colour box) of a PDF export.
struct MyBox {
  boxid box = nullptr;
  QColorRec fill;  // background colour settings before the export
};

// The picture a picture box had before the run (its template): shown again
// for a record that gives the box no usable picture.
struct MyPicture {
  std::string path;          // the picture file; empty when the box had none
  std::int16_t fit = 0;      // the host's fit mode
  xt::PictureViewInfo view;  // offsets, scale and angle of the picture
};

// What filling a box for a record could not do; told to
// ActionData::fillProblem when one is set (the preflight sets one).
struct FillProblem {
  enum class Kind {
    kMissingPicture,      // the value names no file
    kUndecodablePicture,  // the file is there, the host cannot draw it
    kUnencodable,         // a QR or barcode column's value cannot be encoded
    kUnknownColour,       // a colour box's value names no colour of the document
  };
  Kind kind = Kind::kMissingPicture;
  std::string column;  // the box's column
  std::string value;   // the record's value for it
  std::string path;    // pictures: the file (for codes, the file that was to be made)
  std::string reason;  // unencodable values: why
};

// One file of a run whose output is split (ActionData::splitCopies).
struct OutputPart {
  std::string path;                   // the file, in the output folder
  std::int32_t firstCopy = 0;         // its first copy, from 0
  std::int32_t copies = 0;            // its copies
  std::int32_t pages = 0;             // its pages
  std::vector<std::int64_t> records;  // the records it shows, numbers from 1, ascending
};

// Everything starts zeroed (numbers 0, flags false, objects none).
struct ActionData {
  ActionData();
  ~ActionData();
  ActionData(const ActionData&) = delete;
  ActionData& operator=(const ActionData&) = delete;
  // Setup starts from a fresh record: ad = ActionData().
  ActionData& operator=(ActionData&&) noexcept;

  // --- set up from the document and the data source
  DocRef docRef = kNoDocRef;      // the run's document
  std::string docPath;            // POSIX path of the document's file
  std::string docName;            // file name without extension
  std::string tmpPath;            // run: the output folder "Brevora" next to the document
  std::string dataPath;           // the data source's path
  std::string dataFolder;         // relative paths in the records are taken from here
  std::string sheet;              // the data source's sheet ("" for text files)
  std::vector<std::string> keys;  // the data source's column names
  std::optional<std::vector<std::string>> bgPaths;  // palette: per-output-page background PDFs
  std::int32_t numberOfPages = 0;                   // page count of the document
  std::int32_t numberOfRows = 0;                    // records of the data source
  std::int32_t maxFrameNumber = 0;                  // record slots per copy (maxFrameNumberForDoc)
  std::int32_t uniqueFrameNumbers = 0;              // distinct frame numbers above 0

  // --- the run settings (dialog; the flags and actions are stored in the metadata)
  std::int32_t startNr = 0;           // first record to merge, counted from 1
  std::int32_t offset = 0;            // step in records from one copy to the next
  std::int32_t copiesTotal = 0;       // copies of the document's pages
  bool rmvEmptyLines = false;         // remove paragraphs the merge leaves empty
  bool cutAndStaple = false;          // cut-and-stack order of records
  bool openPDF = false;               // open the finished PDF
  bool varDataOnly = false;           // export only the merge boxes
  bool mergeData = false;             // export the static boxes first and lay them under
  bool deleteStaticPDF = false;       // delete the static PDF afterwards (false: Shift on OK)
  std::int32_t oversetAction = 0;     // 0 ignore, 1 report the first; the run sets 2 once recorded
  std::int32_t missingImgAction = 0;  // 0 ignore, 1 report the first; the run sets 2 once recorded
  std::string pdfStyleName;           // PDF output style; empty = merged document output
  OutputStyleRef styleRef = nullptr;  // run: the style found for pdfStyleName
  std::string background;             // data column of per-record background PDFs; "" none
  std::string msg;                    // message key the palette shows after a step without run
  std::int32_t splitCopies = 0;       // PDF run: copies per output file; 0 one file for the run
  std::string splitNamePattern;       // with splitCopies: the files' name pattern; "" the run's

  // --- working state of the run
  std::int32_t oversetPgNum = 0;             // output page of the first overset box; 0 none
  std::int32_t missingPathPgNum = 0;         // output page of the first missing picture; 0 none
  std::int64_t missingPathRecord = 0;        // that picture's record, from 1; 0 none
  std::string missingPath;                   // that picture's path
  std::string staticPDFPath;                 // the static PDF being made (mergeData only)
  std::string keptStaticPDFPath;             // where the static PDF stays when it is kept
  // (record index, column) of every value the layout's text had no room
  // for: left out of its box and told once each ("valueLeftOutWarn").
  std::set<std::pair<std::int64_t, std::string>> valuesLeftOut;
  std::string pdfPath;                       // the PDF being exported
  std::vector<RowMapping> rows;              // the data source's records
  std::int32_t pageCntDoc = 0;               // page count, read again when the export starts
  std::int32_t pageCntOutput = 0;            // pageCntDoc x copiesTotal
  std::int32_t copies = 0;                   // copies being produced
  std::int32_t copiesDone = 0;               // 0-based index of the copy being filled
  // A shard of a run (RunShard.h): the run's copy of this record's copy 0,
  // and the whole run's copies for the cut-and-stack rule; 0 outside a shard.
  std::int32_t copyOffset = 0;
  std::int32_t runCopies = 0;
  boxid textFrame = nullptr;                 // the used-characters page's text box; none
  std::shared_ptr<const RuleResults> rules;  // palette: the rule results (sRuleResults)
  std::optional<PageList> hPages;            // run: the export's page list
  xt::ColourListRef hColors = nullptr;       // run: the front document's colours
  xt::StoryCollectionRef storyCollection = nullptr;  // run: the document's stories
  std::vector<MyStory> stories;                      // run: merge text boxes of the export
  std::vector<boxid> pictureFrames;                  // run: tagged picture boxes of the export
  std::map<boxid, MyPicture> templatePictures;       // run: each collected picture box's template
  std::vector<MyBox> noneFrames;                     // run: tagged boxes without content
  std::vector<std::int32_t> pageNumbers;  // run: output pages waiting for their copy's refill
  std::vector<OutputPart> outputParts;    // run: the files written when splitCopies is above 0
  std::unique_ptr<BVProgressController> progressController;  // run: none without a window
  // run: the request of the run in progress (doPersonalize sets it); none outside a run
  const RunRequest* request = nullptr;
  // run: told after each copy's refill of a PDF export (copies done, copies); may be empty
  std::function<void(std::int32_t, std::int32_t)> copyDone;
  // Told every box the fill could not fill as the record asks (box, record
  // index, what); none in a run, which reports through the actions above.
  std::function<void(boxid, std::int64_t, const FillProblem&)> fillProblem;
};

// The record of the run in progress; none outside a run.
extern ActionData* sCurActionData;

// Fills a zeroed record from the document, its metadata (the ten stored
// settings with their defaults) and the data source.
void setupActionData(ActionData& ad, DocRef& doc, const MyTabData& tabData);
// Prepares the dialog values ("invalidDoc" question when no box is
// numbered), runs the dialog "ActionData" and answers true when the user
// confirmed valid settings (stored back into the metadata when changed).
bool getActionData(ActionData& ad);
// Fills the pop-up with the tag with the host's PDF output style names (or
// the column names), after the items the layout brings, and selects item 1
// and then the item titled name, if any.
void setupPDFStyles(appkit::Window* window, long tag, std::string_view name);
void setupBackground(appkit::Window* window, long tag, const std::vector<std::string>& keys,
                     std::string_view name);
