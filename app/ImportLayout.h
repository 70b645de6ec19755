#pragma once
// Importing layout documents (.sla, XML) as projects: the reader turns a
// document into an ImportedLayout, the writer turns that into the text of a
// commented project file (docs/project-format.md), and the notes say what of
// the document could not be shown as it was (docs/import.md).
//
// All lengths are points, y grows downwards; box bounds are spread
// coordinates (pages of a spread side by side from x = 0).

#include <string>
#include <vector>

#include "TemplateProject.h"

namespace app {

struct ImportRun {
  std::string text;  // UTF-8; tabs kept, no line breaks
  std::string font;  // family; empty: the host's default font
  int style = 0;     // type style bits: 1 bold, 2 italic, 4 underline, 8 strike-through
  double size = 12;  // points
  int colour = 2;    // colour id (2 Black)
  double shade = 1;  // fraction
  int sheet = -1;    // character style sheet id; -1 none
};

struct ImportTab {
  double position = 0;  // points from the text area's left edge
  int kind = 0;         // 0 left, 1 centre, 2 right, 3 decimal
  std::string decimalChar = ".";
  std::string fill;  // one character or empty
};

struct ImportParagraphFormat {
  int align = 0;       // 0 left, 1 centre, 2 right, 3 justified, 4 forced
  double leading = 0;  // points baseline to baseline; 0 auto
  double spaceBefore = 0, spaceAfter = 0;
  double leftIndent = 0, rightIndent = 0, firstIndent = 0;
  std::vector<ImportTab> tabs;
};

struct ImportParagraph {
  std::vector<ImportRun> runs;  // none: an empty paragraph
  ImportParagraphFormat format;
  int sheet = -1;  // paragraph style sheet id; -1 none
};

struct ImportStory {
  int id = 0;
  std::vector<ImportParagraph> paragraphs;  // at least one
};

struct ImportCharStyle {
  int id = 0;
  std::string name;
  ImportRun attrs;  // text unused
};

struct ImportParaStyle {
  int id = 0;
  std::string name;
  int charStyle = -1;  // -1 none
  ImportParagraphFormat format;
};

struct ImportColour {
  int id = 0;
  std::string name;
  double red = 0, green = 0, blue = 0;  // 0 to 1
  // The press model: "" (RGB), "cmyk" or "spot", with the CMYK
  // percentages of a CMYK colour or of a spot colour's alternate.
  std::string model;
  double cyan = 0, magenta = 0, yellow = 0, black = 0;  // 0 to 100
  std::string comment;                                  // a note for the reader of the project file
};

enum class ImportBoxKind { kNone, kText, kPicture, kGroup };

struct ImportBox {
  int id = 0;
  ImportBoxKind kind = ImportBoxKind::kNone;
  std::string name;
  double top = 0, left = 0, bottom = 0, right = 0;
  int story = 0;  // text boxes: the story, on the first box of a chain; 0 none
  int next = 0;   // text boxes: the next box of the chain; 0 none
  double inset = 0;
  int valign = 0;  // 0 top, 1 centre, 2 bottom
  bool locked = false;
  bool noprint = false;
  int background = -1;  // colour id; -1 no <background>
  double backgroundShade = 1, backgroundOpacity = 1;
  std::string picturePath;  // picture boxes: as written; empty none
  int pictureFit = 0;       // 0 none, 1 fit to box, 2 proportionally
  double offsetH = 0, offsetV = 0, scaleH = 1, scaleV = 1;
  int frameNumber = 0;             // above 0: a merge box
  std::string column;              // the data column the box is tagged with
  std::vector<ImportBox> members;  // groups
};

struct ImportSpread {
  int pages = 1;
  std::vector<ImportBox> boxes;  // the host's order: the first is at the back
};

// What could not be shown as it was, for the report.
struct ImportNote {
  enum class Handling { kApproximate, kLeftOut, kNoted };
  int page = 0;        // from 1; 0 the document as a whole
  std::string object;  // "text frame \"Address\" (box 3)", empty for the document
  std::string what;    // what it is and what became of it
  Handling handling = Handling::kNoted;
};

struct ImportedLayout {
  std::string name;
  std::string source;  // the document's file name, for the file's comment
  double pageWidth = 0, pageHeight = 0;
  bool facing = false;
  LengthUnit unit = LengthUnit::kPoint;  // lengths are written in it
  int pageCount = 0;
  std::string margins;  // the pages' margins, as a sentence for the file's comment
  std::vector<ImportColour> colours;
  std::vector<ImportCharStyle> charStyles;
  std::vector<ImportParaStyle> paraStyles;
  std::vector<ImportStory> stories;
  std::vector<ImportSpread> spreads;
  std::vector<std::string> fields;  // the data columns the fields name, in first-use order
  int objects = 0;                  // the document's objects, master copies included
  std::vector<ImportNote> notes;
};

// Reads the document at `path`. `projectFolder` is the folder of the project
// to be written: picture paths are written relative to it where the picture
// lies in it or below, in full otherwise. Answers false with `error` set to
// "path:line:column: what is wrong" (or "path: what is wrong") for a document
// that is not one or is damaged; nothing else is kept then.
bool readSlaDocument(const std::string& path, const std::string& projectFolder,
                     ImportedLayout& layout, std::string& error);

// The same for the document's bytes; `path` names it in messages and gives
// the layout its name, and pictures are found from `documentFolder`.
bool readSlaText(const std::string& bytes, const std::string& path,
                 const std::string& documentFolder, const std::string& projectFolder,
                 ImportedLayout& layout, std::string& error);

// The project file's text.
std::string importedProjectText(const ImportedLayout& layout);

// "page 2, text frame "Address" (box 3): rotated by 15 degrees; imported unrotated
// (approximately)": one line of the report.
std::string importNoteText(const ImportNote& note);

}  // namespace app
