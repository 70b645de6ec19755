#pragma once
// The project a template makes, before it becomes text: one layout with its
// colours, stories, boxes and run settings, and the writer that turns it
// into a commented, hand-editable project file (docs/project-format.md).
//
// All lengths here are points (y grows downwards from the page's top edge);
// the writer writes them in the layout's unit (mm or in), as a person would.

#include <string>
#include <vector>

namespace app {

enum class LengthUnit { kMillimetre, kInch, kPoint };

constexpr double kPointsPerInch = 72.0;
constexpr double kPointsPerMillimetre = 72.0 / 25.4;

// Points in a unit.
double pointsPerUnit(LengthUnit unit);
// "20mm", "2.0625in", "12pt": the length in the unit, shortest form with at
// most 2 (mm), 4 (in) or 3 (pt) decimals.
std::string lengthText(double points, LengthUnit unit);

enum class ParaAlignment { kLeft, kCentre, kRight, kJustified };

struct TemplateRun {
  std::string text;  // UTF-8; no line breaks (a paragraph is a TemplateParagraph)
  double size = 10;  // points
  int style = 0;     // type style bits: 1 bold, 2 italic
  int colour = -1;   // colour id; -1 the default (Black)
  int sheet = -1;    // character style sheet id; -1 none
};

struct TemplateParagraph {
  std::vector<TemplateRun> runs;  // none: an empty paragraph
  ParaAlignment align = ParaAlignment::kLeft;
  double spaceAfter = 0;  // points
};

struct TemplateStory {
  int id = 0;
  std::vector<TemplateParagraph> paragraphs;
};

enum class BoxKind { kNone, kText, kPicture };
enum class BoxVerticalAlign { kTop, kCentre, kBottom };

struct TemplateBox {
  int id = 0;
  BoxKind kind = BoxKind::kText;
  std::string name;
  std::string comment;                              // what the box is for; written above it
  double top = 0, left = 0, bottom = 0, right = 0;  // points, spread coordinates
  int story = 0;                                    // text boxes: the story's id
  int frameNumber = 0;                              // above 0: a merge box (cDIC frameNum)
  std::string column;                               // the column it is tagged with (cDIC colName)
  int background = -1;                              // background colour id; -1 none
  BoxVerticalAlign valign = BoxVerticalAlign::kTop;
  double inset = -1;  // text inset in points; -1 the default (1 pt)
  bool locked = false;
  std::string picturePath;  // picture boxes: the file, as written
  int picturePage = 0;      // page of a PDF picture; 0 not written (page 1)
  int pictureFit = 0;       // 0 none, 1 fit to box, 2 proportionally
};

struct TemplateColour {
  int id = 0;
  std::string name;
  double red = 0, green = 0, blue = 0;  // 0 to 1
};

// The layout's stored run settings (cDIC of the layout).
struct TemplateSettings {
  std::string dataPath;  // empty: none stored
  bool removeEmptyLines = false;
  bool cutAndStack = false;
  std::string pdfStyle = "Default";
};

struct TemplateLayout {
  std::string name;
  std::string headerComment;                      // the file's opening comment, line breaks kept
  double pageWidth = 0, pageHeight = 0;           // points
  LengthUnit pageUnit = LengthUnit::kMillimetre;  // the page size's unit
  LengthUnit unit = LengthUnit::kMillimetre;      // every other length's unit
  std::vector<TemplateColour> colours;
  TemplateSettings settings;
  std::vector<TemplateStory> stories;
  std::vector<std::vector<TemplateBox>> spreads;  // one page each, boxes in the host's order
};

// The layout's <slug code="cDIC"> element holding the run settings.
std::string layoutSettingsSlug(const TemplateSettings& settings);

// A decimal in plain notation with at most `decimals` decimals, trailing
// zeros dropped ("4.65", "2.0625", "12").
std::string decimalText(double value, int decimals);

// Appends an XML comment of the text to out, its words wrapped at 100
// columns and further lines indented under its first ("--" cannot stand in
// a comment and is written "- -").
void putComment(std::string& out, const std::string& text, const std::string& indent);

// The whole project file: XML declaration, comments, the output styles
// (Default PDF, Print) and the layout.
std::string projectText(const TemplateLayout& layout);

}  // namespace app
