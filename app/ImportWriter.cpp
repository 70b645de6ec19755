// The project file of an imported layout, in the form `brevora new` writes:
// commented, lengths in the document's unit, one story element a paragraph.

#include <cmath>
#include <cstdio>

#include "ImportLayout.h"
#include "base/Base64.h"
#include "base/XmlEscape.h"
#include "meta/Metadata.h"
#include "support/Xml.h"

namespace app {

namespace {

// The leading space lets calls be chained straight after a tag name or another attribute. Values
// are escaped here, so callers pass raw text; the name goes in as it is and has to be a plain
// literal.
std::string attr(const char* name, const std::string& value) {
  return std::string(" ") + name + "=\"" + base::xmlEscapedAttribute(value) + "\"";
}

// Indexed by the numbers the layout carries. The range tests where these tables are used repeat
// their sizes, so a new entry also needs its test widened. Entry 0 is the default and is left
// unwritten.
const char* kAlign[] = {"left", "centre", "right", "justified", "forced"};
const char* kTabKind[] = {"left", "centre", "right", "decimal"};
const char* kValign[] = {"top", "centre", "bottom"};

// Builds the whole text in one string, appended strictly in document order. The methods ending in
// Attrs only return text, while tabs, story, box and write add to the output. The layout is held
// by reference and must outlive the writer.
struct Writer {
  const ImportedLayout& layout;
  std::string out;

  std::string length(double points) const { return lengthText(points, layout.unit); }

  // Leaves out what equals a default: style 0, colour 2, full shade, a negative sheet. Size is
  // written for each run. Sheet 0 is a real number here, so the test is for negative and not for
  // zero.
  std::string charAttrs(const ImportRun& r) const {
    std::string s;
    if (!r.font.empty()) s += attr("font", r.font);
    if (r.style) s += attr("style", std::to_string(r.style));
    s += attr("size", decimalText(r.size, 3));
    if (r.colour != 2) s += attr("colour", std::to_string(r.colour));
    if (r.shade < 1) s += attr("shade", decimalText(r.shade, 4));
    if (r.sheet >= 0) s += attr("sheet", std::to_string(r.sheet));
    return s;
  }

  // Zero means unset, so nothing is written for it. A negative indent still counts: a firstIndent
  // of -18 is written, whereas a leading of -18 is dropped because only positive leading passes.
  std::string paraAttrs(const ImportParagraphFormat& f) const {
    std::string s;
    if (f.align > 0 && f.align < 5) s += attr("align", kAlign[f.align]);
    if (f.leading > 0) s += attr("leading", length(f.leading));
    if (f.spaceBefore != 0) s += attr("spaceBefore", length(f.spaceBefore));
    if (f.spaceAfter != 0) s += attr("spaceAfter", length(f.spaceAfter));
    if (f.leftIndent != 0) s += attr("leftIndent", length(f.leftIndent));
    if (f.rightIndent != 0) s += attr("rightIndent", length(f.rightIndent));
    if (f.firstIndent != 0) s += attr("firstIndent", length(f.firstIndent));
    return s;
  }

  // Writes child elements only, so the caller must already have closed its own start tag with ">".
  // Both callers test for an empty tab list first, to choose between that and a self-closing tag.
  void tabs(const ImportParagraphFormat& f, const std::string& indent) {
    for (const ImportTab& t : f.tabs) {
      out += indent + "<tab" + attr("position", length(t.position));
      if (t.kind > 0 && t.kind < 4) out += attr("kind", kTabKind[t.kind]);
      // The character matters only to kind 3, the decimal tab, and is left out when it is the
      // plain point.
      if (t.kind == 3 && t.decimalChar != ".") out += attr("char", t.decimalChar);
      if (!t.fill.empty()) out += attr("fill", t.fill);
      out += " />\n";
    }
  }

  void story(const ImportStory& s) {
    out += "    <story id=\"" + std::to_string(s.id) + "\">\n";
    for (const ImportParagraph& p : s.paragraphs) {
      out += "      <para" + paraAttrs(p.format);
      if (p.sheet >= 0) out += attr("sheet", std::to_string(p.sheet));
      // A paragraph with neither runs nor tabs still gets its element, so blank lines and their
      // formatting stay in the story.
      if (p.runs.empty() && p.format.tabs.empty()) {
        out += " />\n";
        continue;
      }
      out += ">";
      if (!p.format.tabs.empty()) {
        out += "\n";
        tabs(p.format, "        ");
        out += "        ";
      }
      // Runs follow one another with no line break or indent between them, so no white space comes
      // between the texts of neighbouring runs.
      for (const ImportRun& r : p.runs)
        out += "<run" + charAttrs(r) + ">" + base::xmlEscapedText(r.text) + "</run>";
      out += "</para>\n";
    }
    out += "    </story>\n";
  }

  // Writes a box and, through recursion, its members, each level two spaces deeper. The kind is
  // used as an index without a range test, so the names must keep the order of ImportBoxKind and
  // cover each of its values.
  void box(const ImportBox& b, const std::string& indent) {
    static const char* kKind[] = {"none", "text", "picture", "group"};
    out += indent + "<box" + attr("id", std::to_string(b.id)) + attr("kind", kKind[int(b.kind)]) +
           attr("top", length(b.top)) + attr("left", length(b.left)) +
           attr("bottom", length(b.bottom)) + attr("right", length(b.right));
    if (b.kind == ImportBoxKind::kText) {
      // Zero stands for no story and no following box, so real ids have to start above it.
      if (b.story) out += attr("story", std::to_string(b.story));
      if (b.next) out += attr("next", std::to_string(b.next));
    }
    if (!b.name.empty()) out += attr("name", b.name);
    if (b.noprint) out += attr("noprint", "1");
    if (b.locked) out += attr("locked", "1");
    if (b.kind == ImportBoxKind::kText) {
      if (b.valign > 0 && b.valign < 3) out += attr("valign", kValign[b.valign]);
      out += attr("inset", length(b.inset));
    }
    const bool picture = b.kind == ImportBoxKind::kPicture && !b.picturePath.empty();
    const bool slug = b.frameNumber > 0 || !b.column.empty();
    // Each child element written further down must have its part in this test; otherwise a box
    // with only that child would be closed here and lose it.
    if (b.background < 0 && !picture && !slug && b.members.empty()) {
      out += " />\n";
      return;
    }
    out += ">\n";
    if (b.background >= 0) {
      out += indent + "  <background" + attr("colour", std::to_string(b.background));
      if (b.backgroundShade < 1) out += attr("shade", decimalText(b.backgroundShade, 4));
      if (b.backgroundOpacity < 1) out += attr("opacity", decimalText(b.backgroundOpacity, 4));
      out += " />\n";
    }
    if (picture) {
      out += indent + "  <picture" + attr("path", b.picturePath) +
             attr("fit", std::to_string(b.pictureFit));
      // Offsets and scales are written for fit 0 alone. The offsets are given in points whatever
      // the document's unit, unlike the box edges, which go through length.
      if (b.pictureFit == 0) {
        if (b.offsetH != 0) out += attr("offsetH", lengthText(b.offsetH, LengthUnit::kPoint));
        if (b.offsetV != 0) out += attr("offsetV", lengthText(b.offsetV, LengthUnit::kPoint));
        if (b.scaleH != 1) out += attr("scaleH", decimalText(b.scaleH, 5));
        if (b.scaleV != 1) out += attr("scaleV", decimalText(b.scaleV, 5));
      }
      out += " />\n";
    }
    // The frame number and column name go into a metadata node, which is turned into bytes and
    // then base64. Either one is enough to bring the slug about, but the number is always stored:
    // a box with column "City" and frame number 0 gets the number "0" as well as the column.
    if (slug) {
      XmlElement element = newMetaDataNode();
      pugi::xml_node node = element.node();
      node.append_child(kFrameNumKey)
          .append_child(pugi::node_pcdata)
          .set_value(std::to_string(b.frameNumber).c_str());
      if (!b.column.empty())
        node.append_child(kColNameKey).append_child(pugi::node_pcdata).set_value(b.column.c_str());
      out += indent + "  <slug code=\"cDIC\">" + base::base64Encode(metaDataBytesForNode(element)) +
             "</slug>\n";
    }
    for (const ImportBox& m : b.members) box(m, indent + "  ");
    out += indent + "</box>\n";
  }

  // Assigns the XML declaration instead of appending it, so a second call starts afresh. Colours
  // and styles come first, then the settings, the stories and last the spreads, so a box's story
  // number refers to a story already written.
  void write() {
    out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    std::string head = "Imported from " + layout.source + ": " + std::to_string(layout.pageCount) +
                       (layout.pageCount == 1 ? " page" : " pages") +
                       (layout.facing ? ", facing pages" : "") +
                       ".\nPage margins (not kept): " + layout.margins + ".";
    if (!layout.fields.empty()) {
      head += "\nFields (data columns):";
      for (const std::string& f : layout.fields) head += " " + f;
      head += ".";
    }
    putComment(out, head, "");
    out +=
        "<project version=\"1\">\n"
        "  <outputStyle name=\"Default\" kind=\"pdf\">\n"
        "    <PDFSettings>\n"
        "      <PageOptions>\n"
        "        <IncludeBlankPages>1</IncludeBlankPages>\n"
        "      </PageOptions>\n"
        "    </PDFSettings>\n"
        "  </outputStyle>\n";
    out += "  <layout" + attr("name", layout.name) + attr("pageWidth", length(layout.pageWidth)) +
           attr("pageHeight", length(layout.pageHeight));
    if (layout.facing) out += attr("facing", "1");
    out += ">\n";
    for (const ImportColour& c : layout.colours) {
      if (!c.comment.empty()) putComment(out, c.name + ": " + c.comment + ".", "    ");
      out += "    <colour" + attr("id", std::to_string(c.id)) + attr("name", c.name) +
             attr("red", decimalText(c.red, 4)) + attr("green", decimalText(c.green, 4)) +
             attr("blue", decimalText(c.blue, 4));
      // The red, green and blue values are written for each colour; the four ink values go along
      // only when the colour names a model.
      if (!c.model.empty())
        out += attr("model", c.model) + attr("cyan", decimalText(c.cyan, 1)) +
               attr("magenta", decimalText(c.magenta, 1)) +
               attr("yellow", decimalText(c.yellow, 1)) + attr("black", decimalText(c.black, 1));
      out += " />\n";
    }
    for (const ImportCharStyle& s : layout.charStyles) {
      // The style is read-only here, so a copy has its sheet set to -1, which makes charAttrs
      // leave the sheet attribute out of a style definition.
      ImportRun attrs = s.attrs;
      attrs.sheet = -1;
      out += "    <charStyle" + attr("id", std::to_string(s.id)) + attr("name", s.name) +
             charAttrs(attrs) + " />\n";
    }
    for (const ImportParaStyle& s : layout.paraStyles) {
      out += "    <paraStyle" + attr("id", std::to_string(s.id)) + attr("name", s.name) +
             paraAttrs(s.format);
      // Style 0 can be a real reference, so only a negative number means there is none.
      if (s.charStyle >= 0) out += attr("charStyle", std::to_string(s.charStyle));
      if (s.format.tabs.empty()) {
        out += " />\n";
        continue;
      }
      out += ">\n";
      tabs(s.format, "      ");
      out += "    </paraStyle>\n";
    }
    putComment(out,
               "The run settings, stored in base64 (docs/metadata.md; brevora info shows them): "
               "no data file yet (a run given a data file stores it), PDF style Default.",
               "    ");
    out += "    " + layoutSettingsSlug(TemplateSettings{}) + "\n";
    for (const ImportStory& s : layout.stories) story(s);
    // The first page of the spread about to be written, counted from 1 and used only in the
    // comments. Spreads of 1, 2 and 1 pages give "Page 1.", "Pages 2 and 3." and "Page 4."; the
    // wording relies on a spread having one or two pages. A lone spread gets no comment.
    int page = 1;
    for (const ImportSpread& s : layout.spreads) {
      if (layout.spreads.size() > 1)
        putComment(out,
                   s.pages == 1
                       ? "Page " + std::to_string(page) + "."
                       : "Pages " + std::to_string(page) + " and " + std::to_string(page + 1) + ".",
                   "    ");
      page += s.pages;
      out += "    <spread pages=\"" + std::to_string(s.pages) + "\">\n";
      for (const ImportBox& b : s.boxes) box(b, "      ");
      out += "    </spread>\n";
    }
    out += "  </layout>\n</project>\n";
  }
};

}  // namespace

// The writer lives only for this call, so its reference to the layout cannot outlast the argument.
std::string importedProjectText(const ImportedLayout& layout) {
  Writer w{layout, {}};
  w.write();
  return w.out;
}

}  // namespace app
