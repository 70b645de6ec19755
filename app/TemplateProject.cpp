/*
 * Turns a TemplateLayout into the XML text of a project. projectText appends to one string in a
 * fixed order: header comment, output styles, the layout's attributes, colours, run settings,
 * stories, then the spreads with their boxes. Run settings and a box's frame number and column are
 * first built as metadata elements, then packed by cdicSlug into base64. Page sizes are written in
 * the layout's pageUnit, box lengths in its unit.
 */
#include "TemplateProject.h"

#include <cmath>
#include <cstdio>
#include <string_view>

#include "base/Base64.h"
#include "base/XmlEscape.h"
#include "meta/Metadata.h"
#include "support/Xml.h"

namespace app {

namespace {

// The switch has no default, so a compiler that checks enum switches can point out a new
// enumerator; until it gets a case, it is written as "left". valignName and kindName work the same
// way.
const char* alignName(ParaAlignment align) {
  switch (align) {
    case ParaAlignment::kCentre:
      return "centre";
    case ParaAlignment::kRight:
      return "right";
    case ParaAlignment::kJustified:
      return "justified";
    case ParaAlignment::kLeft:
      break;
  }
  return "left";
}

const char* valignName(BoxVerticalAlign align) {
  switch (align) {
    case BoxVerticalAlign::kCentre:
      return "centre";
    case BoxVerticalAlign::kBottom:
      return "bottom";
    case BoxVerticalAlign::kTop:
      break;
  }
  return "top";
}

const char* kindName(BoxKind kind) {
  switch (kind) {
    case BoxKind::kText:
      return "text";
    case BoxKind::kPicture:
      return "picture";
    case BoxKind::kNone:
      break;
  }
  return "none";
}

// A comment's text: "--" may not appear inside one.

// <slug code="cDIC">...</slug> holding the element's stored bytes.
std::string cdicSlug(const XmlElement& element) {
  // Base64 has no character that XML reserves, so the result goes in without escaping.
  return "<slug code=\"cDIC\">" + base::base64Encode(metaDataBytesForNode(element)) + "</slug>";
}

// Takes the plain value: pugixml escapes text when it prints a tree, so a value escaped beforehand
// would be escaped twice.
void addKey(pugi::xml_node node, const char* key, const std::string& value) {
  node.append_child(key).append_child(pugi::node_pcdata).set_value(value.c_str());
}

// putBox calls this when there is a frame number above 0 or a column. The number is written in
// both cases, so a box with only a column and number 0 stores "0".
std::string boxSlug(const TemplateBox& box) {
  XmlElement element = newMetaDataNode();
  addKey(element.node(), kFrameNumKey, std::to_string(box.frameNumber));
  if (!box.column.empty()) addKey(element.node(), kColNameKey, box.column);
  return cdicSlug(element);
}

// Style 0 is left out, but colour and sheet use a negative number for "not set", so their 0 is
// written. Size 9.5, style 0, colour 0 and sheet -1 give size="9.5" colour="0".
std::string runText(const TemplateRun& run) {
  std::string out = "<run size=\"" + decimalText(run.size, 2) + "\"";
  if (run.style) out += " style=\"" + std::to_string(run.style) + "\"";
  if (run.colour >= 0) out += " colour=\"" + std::to_string(run.colour) + "\"";
  if (run.sheet >= 0) out += " sheet=\"" + std::to_string(run.sheet) + "\"";
  return out + ">" + base::xmlEscapedText(run.text) + "</run>";
}

void putStory(std::string& out, const TemplateStory& story) {
  out += "    <story id=\"" + std::to_string(story.id) + "\">\n";
  for (const auto& p : story.paragraphs) {
    out += "      <para";
    if (p.align != ParaAlignment::kLeft)
      out += std::string(" align=\"") + alignName(p.align) + "\"";
    if (p.spaceAfter > 0) out += " spaceAfter=\"" + decimalText(p.spaceAfter, 2) + "pt\"";
    // A paragraph without runs is still written, as an empty element, so it keeps its place in the
    // story.
    if (p.runs.empty()) {
      out += " />\n";
      continue;
    }
    // The runs follow with no line break or indent between them, because white space here would
    // become character data of the paragraph.
    out += ">";
    for (const auto& r : p.runs) out += runText(r);
    out += "</para>\n";
  }
  out += "    </story>\n";
}

void putBox(std::string& out, const TemplateBox& box, LengthUnit unit) {
  const std::string indent = "      ";
  if (!box.comment.empty()) putComment(out, box.comment, indent);
  out += indent + "<box id=\"" + std::to_string(box.id) + "\" kind=\"" + kindName(box.kind) +
         "\" top=\"" + lengthText(box.top, unit) + "\" left=\"" + lengthText(box.left, unit) +
         "\" bottom=\"" + lengthText(box.bottom, unit) + "\" right=\"" +
         lengthText(box.right, unit) + "\"";
  if (box.kind == BoxKind::kText) out += " story=\"" + std::to_string(box.story) + "\"";
  if (!box.name.empty()) out += " name=\"" + base::xmlEscapedAttribute(box.name) + "\"";
  if (box.kind == BoxKind::kText) {
    if (box.valign != BoxVerticalAlign::kTop)
      out += std::string(" valign=\"") + valignName(box.valign) + "\"";
    // An inset of 0 is a real value and is written; a negative one means none was given.
    if (box.inset >= 0) out += " inset=\"" + lengthText(box.inset, unit) + "\"";
  }
  if (box.locked) out += " locked=\"1\"";
  const bool hasPicture = box.kind == BoxKind::kPicture && !box.picturePath.empty();
  const bool hasSlug = box.frameNumber > 0 || !box.column.empty();
  // Nothing to nest, so the element closes itself. Every child written below needs its condition
  // here too, or a box with only that child would lose it.
  if (box.background < 0 && !hasPicture && !hasSlug) {
    out += " />\n";
    return;
  }
  out += ">\n";
  if (box.background >= 0)
    out += indent + "  <background colour=\"" + std::to_string(box.background) + "\" />\n";
  if (hasPicture) {
    out += indent + "  <picture path=\"" + base::xmlEscapedAttribute(box.picturePath) + "\"";
    if (box.picturePage > 0) out += " page=\"" + std::to_string(box.picturePage) + "\"";
    out += " fit=\"" + std::to_string(box.pictureFit) + "\" />\n";
  }
  if (hasSlug) out += indent + "  " + boxSlug(box) + "\n";
  out += indent + "</box>\n";
}

}  // namespace

// A decimal in plain notation with at most `decimals` decimals, trailing
// zeros dropped ("4.65", "2.0625", "12").
std::string decimalText(double value, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
  std::string text = buf;
  // Zeros are dropped only behind a decimal point, else "120" printed with no decimals would
  // become "12". The point also stops the loop: "12.00" shrinks to "12." and then to "12".
  if (text.find('.') != std::string::npos) {
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
  }
  // A small negative value rounds to a signed zero: -0.001 at two decimals prints "-0.00", which
  // is trimmed to "-0".
  if (text == "-0") text = "0";
  return text;
}

namespace {

std::string commentText(std::string text) {
  // XML forbids "--" inside a comment and a "-" right before its end. Each search starts again
  // from the front, so overlapping pairs are caught: "---" becomes "- --", then "- - -".
  for (std::size_t at; (at = text.find("--")) != std::string::npos;) text.replace(at, 2, "- -");
  if (!text.empty() && text.back() == '-') text += ' ';
  return text;
}

}  // namespace

// The comment, its words wrapped at 100 columns, further lines indented
// under its first; a line break in the text starts a new line.
void putComment(std::string& out, const std::string& text, const std::string& indent) {
  constexpr std::size_t kWidth = 100;
  const std::string body = commentText(text);
  std::string line = indent + "<!-- ";
  const std::string more = indent + "     ";
  std::size_t start = 0;
  // The bound is inclusive so that a line break at the very end still counts: for "a\n" (size 2)
  // start becomes 2 and a second, empty pass runs. An empty body also gets one pass.
  while (start <= body.size()) {
    std::size_t end = body.find('\n', start);
    if (end == std::string::npos) end = body.size();
    std::string_view paragraph(body.data() + start, end - start);
    bool fresh = true;
    while (!paragraph.empty()) {
      const std::size_t space = paragraph.find(' ');
      const std::string_view word = paragraph.substr(0, space);
      paragraph =
          space == std::string_view::npos ? std::string_view() : paragraph.substr(space + 1);
      // The width counts bytes and includes the indent. The first word of a line skips this test,
      // so a word longer than the width goes out whole instead of leaving empty lines.
      if (!fresh && line.size() + 1 + word.size() > kWidth) {
        out += line + "\n";
        line = more;
        fresh = true;
      }
      if (!fresh) line += ' ';
      line += word;
      fresh = false;
    }
    start = end + 1;
    if (start <= body.size()) {
      out += line + "\n";
      line = more;
    }
  }
  out += line + " -->\n";
}

// Only the data path, the PDF style, empty-line removal and cut-and-stack come from s; the other
// keys get fixed values. An empty path or style leaves its key out, while kSheetKey is written
// with empty text.
std::string layoutSettingsSlug(const TemplateSettings& s) {
  XmlElement element = newMetaDataNode();
  pugi::xml_node node = element.node();
  addKey(node, kModeKey, "0");
  if (!s.dataPath.empty()) addKey(node, kPathKey, s.dataPath);
  addKey(node, kSheetKey, "");
  addKey(node, kOffsetKey, "1");
  addKey(node, kRmvEmptyLinesKey, s.removeEmptyLines ? "1" : "0");
  addKey(node, kCutAndStapleKey, s.cutAndStack ? "1" : "0");
  addKey(node, kOpenPDFKey, "0");
  addKey(node, kOversetActionKey, "0");
  addKey(node, kMissingImgActionKey, "0");
  if (!s.pdfStyle.empty()) addKey(node, kPdfStyleKey, s.pdfStyle);
  addKey(node, kVarDataOnlyKey, "0");
  addKey(node, kMergeDataKey, "0");
  return cdicSlug(element);
}

// The factor that turns a length in the unit into points; lengthText divides by the same constants
// to go the other way.
double pointsPerUnit(LengthUnit unit) {
  switch (unit) {
    case LengthUnit::kMillimetre:
      return kPointsPerMillimetre;
    case LengthUnit::kInch:
      return kPointsPerInch;
    case LengthUnit::kPoint:
      break;
  }
  return 1;
}

// The text is rounded, by at most 0.005 mm, 0.00005 in or 0.0005 pt, so reading it back need not
// give exactly the same points.
std::string lengthText(double points, LengthUnit unit) {
  switch (unit) {
    case LengthUnit::kMillimetre:
      return decimalText(points / kPointsPerMillimetre, 2) + "mm";
    case LengthUnit::kInch:
      return decimalText(points / kPointsPerInch, 4) + "in";
    case LengthUnit::kPoint:
      break;
  }
  return decimalText(points, 3) + "pt";
}

std::string projectText(const TemplateLayout& layout) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  // The comment has to follow the XML declaration, which may only stand at the very start of a
  // document.
  if (!layout.headerComment.empty()) putComment(out, layout.headerComment, "");
  out +=
      "<project version=\"1\">\n"
      "  <!-- The output styles a run may use: Default makes the PDF. -->\n"
      "  <outputStyle name=\"Default\" kind=\"pdf\">\n"
      "    <PDFSettings>\n"
      "      <PageOptions>\n"
      "        <IncludeBlankPages>1</IncludeBlankPages>\n"
      "      </PageOptions>\n"
      "    </PDFSettings>\n"
      "  </outputStyle>\n"
      "  <outputStyle name=\"Print\" kind=\"print\">\n"
      "    <PrintSettings>\n"
      "      <Copies>1</Copies>\n"
      "    </PrintSettings>\n"
      "  </outputStyle>\n";
  out += "  <layout name=\"" + base::xmlEscapedAttribute(layout.name) + "\" pageWidth=\"" +
         lengthText(layout.pageWidth, layout.pageUnit) + "\" pageHeight=\"" +
         lengthText(layout.pageHeight, layout.pageUnit) + "\">\n";
  for (const auto& c : layout.colours) {
    out += "    <colour id=\"" + std::to_string(c.id) + "\" name=\"" +
           base::xmlEscapedAttribute(c.name) + "\" red=\"" + decimalText(c.red, 3) + "\" green=\"" +
           decimalText(c.green, 3) + "\" blue=\"" + decimalText(c.blue, 3) + "\" />\n";
  }
  // Repeats in words what the base64 below hides, so a change to layoutSettingsSlug may need one
  // here. The slug holds the exact values: putComment writes a path with "--" as "- -".
  std::string settings =
      "The run settings, stored in base64 (docs/metadata.md; brevora info shows them). As made:";
  settings += layout.settings.dataPath.empty()
                  ? " no data file yet (a run given a data file stores it),"
                  : " data file " + layout.settings.dataPath + ",";
  settings += " PDF style " + layout.settings.pdfStyle;
  if (layout.settings.removeEmptyLines) settings += ", empty lines removed";
  if (layout.settings.cutAndStack) settings += ", cut-and-stack order";
  settings += ".";
  putComment(out, settings, "    ");
  out += "    " + layoutSettingsSlug(layout.settings) + "\n";
  for (const auto& story : layout.stories) putStory(out, story);
  const bool severalPages = layout.spreads.size() > 1;
  for (std::size_t i = 0; i < layout.spreads.size(); ++i) {
    // Pages count from 1 and are marked only when there are several; a single spread gets no
    // comment.
    if (severalPages) putComment(out, "Page " + std::to_string(i + 1) + ".", "    ");
    out += "    <spread pages=\"1\">\n";
    for (const auto& box : layout.spreads[i]) putBox(out, box, layout.unit);
    out += "    </spread>\n";
  }
  out += "  </layout>\n</project>\n";
  return out;
}

}  // namespace app
