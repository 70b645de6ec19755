// End-to-end tests of the page editor's requests of brevora serve: a project
// made with brevora new is edited over HTTP as the editor page does it, and
// the edits are read back from the answers, from a second server on the
// saved file and from a run's PDF.

#include <cairo-pdf.h>
#include <cairo.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "app/RunBrevora.h"
#include "app/ServeProcess.h"

using namespace testing_app;

namespace fs = std::filesystem;

namespace {

// The values are percent-encoded, so line breaks, angle brackets, commas and semicolons in an
// edit's fields reach the server intact. Params is a multimap keyed by field name, so the fields
// go out in key order and not in the order a test writes them.
std::string form(const httplib::Params& fields) {
  return httplib::detail::params_to_query_str(fields);
}

// An edit; the answer's body, the status checked.
std::string edit(const Serve& s, const httplib::Params& fields, int status = 200) {
  // A request that gets no response yields a text without JSON, so the lookups below find no box
  // in it. A wrong status is recorded with EXPECT and the body is still returned, which lets a
  // test go on and show what the server said.
  auto r = s.post("/api/edit", form(fields));
  if (!r) return "no answer";
  EXPECT_EQ(r->status, status) << form(fields) << "\n" << r->body;
  return r->body;
}

// The JSON object that starts at `from` (an opening brace), braces in
// strings skipped.
std::string objectAt(const std::string& json, std::size_t from) {
  // Braces and brackets share one depth counter, so the same scan cuts out an object or an array;
  // boxesOf relies on this. It does not check that the closing kind matches the opening one, so it
  // needs well-formed JSON.
  int depth = 0;
  bool inString = false;
  for (std::size_t i = from; i < json.size(); ++i) {
    const char c = json[i];
    if (inString) {
      // The character after a backslash is stepped over, so an escaped quote inside a story does
      // not end the string early and expose its braces to the count.
      if (c == '\\')
        ++i;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if ((c == '}' || c == ']') && --depth == 0) {
      // For {"a":[1]} the depth goes 1, 2, 1, 0 and the cut ends at the last brace, both ends
      // included.
      return json.substr(from, i - from + 1);
    }
  }
  // Reached when the text ends before the depth returns to zero; callers then work with an empty
  // string.
  return {};
}

// The box with the id in a layout answer; empty when it is not listed.
std::string boxOf(const std::string& layout, int id) {
  // The comma after the number keeps id 1 from matching id 12, and asking for "kind" next keeps it
  // from matching a style sheet, which is listed as an id followed by a name. This depends on the
  // server writing id and kind first in each box.
  const std::size_t at = layout.find("{\"id\":" + std::to_string(id) + ",\"kind\"");
  return at == std::string::npos ? std::string() : objectAt(layout, at);
}

// A number field of a JSON object (the first of that name).
double numberOf(const std::string& json, const std::string& name) {
  std::smatch m;
  // A missing field gives -1e9, far from any coordinate used here, so a comparison fails instead
  // of matching a real zero. The search does not stop at nested objects: the first match in the
  // text wins, wherever it sits.
  if (!std::regex_search(json, m, std::regex("\"" + name + "\":(-?[0-9.]+)"))) return -1e9;
  return std::stod(m[1]);
}

// A string field of a JSON object (the first of that name), unescaped for
// the escapes the server writes for plain text.
std::string stringOf(const std::string& json, const std::string& name) {
  std::smatch m;
  if (!std::regex_search(json, m, std::regex("\"" + name + "\":\"((?:[^\"\\\\]|\\\\.)*)\"")))
    return "<none>";
  std::string s = m[1], out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      ++i;
      // The escapes for carriage return and line feed become those characters; after any other
      // backslash the next character is kept as it is, which covers escaped quotes and
      // backslashes.
      out += s[i] == 'r' ? '\r' : s[i] == 'n' ? '\n' : s[i];
    } else {
      out += s[i];
    }
  }
  return out;
}

bool has(const std::string& s, const std::string& part) {
  return s.find(part) != std::string::npos;
}

// The boxes array of a layout answer.
std::string boxesOf(const std::string& layout) {
  const std::size_t at = layout.find("\"boxes\":[");
  // The searched key is nine characters long, so an offset of 8 lands on its opening bracket,
  // where objectAt has to start.
  return at == std::string::npos ? std::string() : objectAt(layout, at + 8);
}

// Where the box with the id is listed in a layout answer (npos: not at all).
std::size_t placeOf(const std::string& layout, int id) {
  // Only comparisons between two results matter: boxes are listed from back to front, so a larger
  // offset means the box lies nearer the front.
  return layout.find("{\"id\":" + std::to_string(id) + ",\"kind\"");
}

// The ids `made` lists in an edit's answer.
std::vector<int> madeOf(const std::string& answer) {
  std::vector<int> ids;
  std::smatch m;
  // The list may be empty, which gives an empty vector. Callers take the first id with at(0), so
  // an edit that made nothing throws there and fails the test instead of reading past the end.
  if (!std::regex_search(answer, m, std::regex("\"made\":\\[([0-9,]*)\\]"))) return ids;
  // The submatch is copied into a named string because the iterator below keeps pointing into it
  // while it runs; the regex is static for the same reason, as the iterator refers to it too.
  const std::string list = m[1];
  static const std::regex kNumber("[0-9]+");
  for (std::sregex_iterator it(list.begin(), list.end(), kNumber), end; it != end; ++it)
    ids.push_back(std::stoi(it->str()));
  return ids;
}

std::string layout(const Serve& s, int page, int record = 0) {
  // Record 0 stands for no record: the parameter is left out and the answer shows the layout with
  // its field placeholders. Any other number asks for the layout filled from that data row.
  auto r = s.get("/api/layout?page=" + std::to_string(page) +
                 (record ? "&record=" + std::to_string(record) : std::string()));
  EXPECT_TRUE(r && r->status == 200) << (r ? r->body : "no answer");
  return r ? r->body : std::string();
}

// The letter template on Letter paper with three people.
std::string makeLetter(const std::string& dir) {
  // The tests count on these rows by number: record 3 is Cy in Hull, and there is no record 4. The
  // file has to exist before brevora new is run with it as data.
  writeFile(dir + "/people.csv",
            "Name,Street,City\nAnn,1 Road,Bath\nBob,2 Lane,York\n"
            "Cy,3 Way,Hull\n");
  const RunResult made = runBrevora({"new", dir + "/Letter.qxp", "--template", "letter", "--paper",
                                     "Letter", "--data", dir + "/people.csv"});
  EXPECT_EQ(made.status, 0) << made.err;
  return dir + "/Letter.qxp";
}

// The id of the first text box whose text starts so.
int textBoxStarting(const std::string& layout, const std::string& start) {
  static const std::regex kTextBox("\\{\"id\":([0-9]+),\"kind\":\"text\"");
  for (std::sregex_iterator it(layout.begin(), layout.end(), kTextBox), end; it != end; ++it) {
    const int id = std::stoi((*it)[1]);
    // rfind with position 0 can match only at the very start, so this is a prefix test.
    // Placeholders are compared in their raw form, such as <<Name>>.
    if (stringOf(boxOf(layout, id), "text").rfind(start, 0) == 0) return id;
  }
  // Zero means not found, which is why the tests assert that the id is greater than zero before
  // they edit the box.
  return 0;
}

void writePNG(const std::string& path, int w, int h) {
  // RGB24 has no alpha, so the result is an opaque picture of one colour; the tests need a real
  // PNG of a known size and do not look at its pixels.
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgb(cr, 0.2, 0.4, 0.8);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_write_to_png(s, path.c_str());
  cairo_surface_destroy(s);
}

void writePDF(const std::string& path, int pages) {
  // The size is in points, which is where the width of 300 and height of 400 expected of a layout
  // made from this artwork come from.
  cairo_surface_t* s = cairo_pdf_surface_create(path.c_str(), 300, 400);
  cairo_t* cr = cairo_create(s);
  for (int i = 0; i < pages; ++i) {
    cairo_rectangle(cr, 20, 20, 100, 50);
    cairo_fill(cr);
    // Each call finishes one page, so the loop gives exactly the number of pages asked for.
    cairo_show_page(cr);
  }
  cairo_destroy(cr);
  // Destroying the surface finishes the PDF and writes its end; before this the file on disk is
  // incomplete. The context goes first because it holds a reference to the surface.
  cairo_surface_destroy(s);
}

httplib::Result upload(const Serve& s, const std::string& name, const std::string& bytes) {
  // The name goes into the query as it stands, so a caller has to percent-encode special
  // characters itself; the upload table uses this to send %2F. The body is the file's raw bytes,
  // not a multipart form.
  return s.client().Post("/api/upload?name=" + name, s.auth(), bytes, "application/octet-stream");
}

}  // namespace

// A person's work on the letter: move the address, type into the body,
// format it, drop a column in, undo and redo, save; the saved file shows the
// same layout to a second server and the run prints it.
TEST(ServeEdit, EditsTheLetterSavesItAndTheRunPrintsIt) {
  const std::string dir = makeTempDir();
  const std::string project = makeLetter(dir);
  std::string saved;
  int body = 0;
  {
    // The inner block ends this server's life before a second one opens the same file; what has to
    // outlive it, the saved boxes, is declared outside.
    Serve s({project});
    ASSERT_GT(s.port, 0) << s.url;
    const std::string start = layout(s, 1);
    EXPECT_TRUE(has(start, "\"columns\":[\"Name\",\"Street\",\"City\"]")) << start;
    EXPECT_TRUE(has(start, "\"dirty\":false,\"canUndo\":false,\"canRedo\":false"));
    // Stories use a carriage return between paragraphs and keep fields as text in double angle
    // brackets, so the address box can be found by its first two lines.
    const int address = textBoxStarting(start, "<<Name>>\r<<Street>>");
    body = textBoxStarting(start, "Dear <<Name>>");
    ASSERT_GT(address, 0) << start;
    ASSERT_GT(body, 0);
    const double left = numberOf(boxOf(start, address), "left");

    // 10 mm to the right.
    std::string a =
        edit(s, {{"op", "box.bounds"}, {"ids", std::to_string(address)}, {"dx", "28.3465"}});
    // 10 mm is 10 / 25.4 * 72 = 28.3465 points. The tolerance leaves room for the server rounding
    // the position it stores and prints.
    EXPECT_NEAR(numberOf(boxOf(a, address), "left"), left + 28.346, 0.01);
    EXPECT_TRUE(has(a, "\"ok\":true") && has(a, "\"dirty\":true,\"canUndo\":true")) << a;

    // A line at the body's start, bold and centred, then the city after it.
    edit(s, {{"op", "text.insert"},
             {"id", std::to_string(body)},
             {"pos", "0"},
             {"text", "Greetings from\n"}});
    // "Greetings from" has 14 characters and end is exclusive, so the run covers 0 to 13 and
    // leaves out the paragraph break at 14.
    a = edit(s, {{"op", "text.chars"},
                 {"id", std::to_string(body)},
                 {"start", "0"},
                 {"end", "14"},
                 {"style", "1"}});
    EXPECT_TRUE(has(boxOf(a, body), "\"runs\":[{\"start\":0,\"count\":14,")) << a;
    EXPECT_EQ(numberOf(boxOf(a, body), "style"), 1);
    // An empty range still addresses the paragraph it lies in, so a caret without a selection is
    // enough to align it.
    edit(s, {{"op", "text.para"},
             {"id", std::to_string(body)},
             {"start", "0"},
             {"end", "0"},
             {"align", "centre"}});
    // Position 14 is just before the break, so the field joins the end of the new first paragraph
    // and does not start the next one.
    a = edit(
        s, {{"op", "text.field"}, {"id", std::to_string(body)}, {"pos", "14"}, {"column", "City"}});
    std::string box = boxOf(a, body);
    // 14 characters of text, 8 of <<City>>, the break and the D of Dear make the 24 compared here.
    EXPECT_EQ(stringOf(box, "text").substr(0, 24), "Greetings from<<City>>\rD") << box;
    // The paragraph's count includes its break: 14 + 8 + 1 = 23.
    EXPECT_TRUE(has(box, "\"paragraphs\":[{\"start\":0,\"count\":23,\"align\":\"centre\"")) << box;

    // Record 3's page shows Hull: the server fills the unsaved layout.
    auto png = s.get("/api/page.png?page=1&record=3&zoom=0.5");
    ASSERT_TRUE(png);
    EXPECT_EQ(png->status, 200) << png->body;
    // A PNG file begins with one non-text byte and then these three letters, so the check skips
    // the first byte.
    EXPECT_EQ(png->body.substr(1, 3), "PNG");
    EXPECT_TRUE(png->has_header("X-Draw-Ms"));
    const std::string filled = layout(s, 1, 3);
    EXPECT_TRUE(has(filled, "\"record\":3")) << filled;
    // Filling a record must not write its values into the edited layout: asked again without a
    // record, the page still has to be free of the data.
    EXPECT_FALSE(has(layout(s, 1), "Hull"));
    for (const auto& entry : fs::directory_iterator(dir))
      EXPECT_FALSE(has(entry.path().filename().string(), "-editing"))
          << "the copy for the record is gone";
    // The data has three rows and the letter one page, so both requests point past the end and are
    // refused as bad input.
    EXPECT_EQ(s.get("/api/layout?page=1&record=99")->status, 400);
    EXPECT_EQ(s.get("/api/layout?page=9")->status, 400);

    // Undo the field and the centring, redo the centring.
    a = edit(s, {{"op", "undo"}});
    // The steps come back newest first: the field goes while the centring made before it stays
    // until the next undo.
    EXPECT_FALSE(has(stringOf(boxOf(a, body), "text"), "<<City>>"));
    a = edit(s, {{"op", "undo"}});
    EXPECT_TRUE(has(boxOf(a, body), "\"align\":\"left\""));
    EXPECT_TRUE(has(a, "\"canRedo\":true"));
    a = edit(s, {{"op", "redo"}});
    EXPECT_TRUE(has(boxOf(a, body), "\"align\":\"centre\""));
    // Only the centring has been redone, so the undone field is still waiting to be redone at this
    // point. Inserting it as a new edit has to drop that step, and it also restores the text the
    // printed page is checked for.
    a = edit(
        s, {{"op", "text.field"}, {"id", std::to_string(body)}, {"pos", "14"}, {"column", "City"}});
    EXPECT_TRUE(has(a, "\"canRedo\":false")) << "a new edit forgets what was undone";

    a = edit(s, {{"op", "save"}});
    EXPECT_TRUE(has(a, "\"dirty\":false")) << a;
    // Saving answers with the layout as well, and its boxes are kept as text for the comparison
    // with the second server.
    saved = boxesOf(a);
    EXPECT_EQ(s.stop(), 0);
  }
  EXPECT_TRUE(has(readFile(project), "Greetings from")) << "the file keeps the edit";
  {
    Serve again({project});
    // Comparing the raw JSON covers ids, stacking order, geometry, stories and formatting at once,
    // so anything lost between saving and loading shows up.
    EXPECT_EQ(boxesOf(layout(again, 1)), saved);
  }
  const RunResult run = runBrevora({"run", project});
  ASSERT_EQ(run.status, 0) << run.err;
  // The name carries the project's name and the range of records printed, here all three on one
  // page each, so page 3 belongs to Cy.
  const std::string pdf = dir + "/Brevora/Letter_1-3.pdf";
  ASSERT_TRUE(fs::exists(pdf)) << run.out;
  EXPECT_TRUE(qpdfCheck(pdf));
  const std::string page3 = pageText(pdf, 3);
  // No space is expected between the words, since the field was inserted directly after "from".
  EXPECT_TRUE(has(page3, "Greetings fromHull")) << page3;
  EXPECT_TRUE(has(page3, "Dear Cy,")) << page3;
}

// Boxes, pictures and pages of a layout over artwork, each op one undo step,
// the model read back from the answers and, after saving, from a second
// server.
TEST(ServeEdit, BoxesPicturesAndPagesAreTheHostsOwn) {
  const std::string dir = makeTempDir();
  writePDF(dir + "/art.pdf", 2);
  const RunResult made = runBrevora({"new", dir + "/Art.qxp", "--from", dir + "/art.pdf"});
  ASSERT_EQ(made.status, 0) << made.err;
  writePNG(dir + "/logo.png", 40, 20);
  std::string saved;
  {
    Serve s({dir + "/Art.qxp"});
    ASSERT_GT(s.port, 0) << s.url;
    std::string a = layout(s, 1);
    EXPECT_TRUE(has(a, "\"pageCount\":2,\"width\":300,\"height\":400")) << a;
    // The artwork arrives as a locked picture box. The stacking checks below find it by its locked
    // flag, which works as long as no other box on the page is locked.
    ASSERT_TRUE(has(a, "\"kind\":\"picture\"") && has(a, "\"locked\":true")) << a;

    a = edit(s, {{"op", "box.create"},
                 {"kind", "text"},
                 {"page", "1"},
                 {"top", "100"},
                 {"left", "20"},
                 {"bottom", "130"},
                 {"right", "120"}});
    const int text = madeOf(a).at(0);
    EXPECT_TRUE(has(boxOf(a, text), "\"top\":100,\"left\":20,\"bottom\":130,\"right\":120"));
    a = edit(s, {{"op", "box.create"},
                 {"kind", "picture"},
                 {"page", "1"},
                 {"top", "200"},
                 {"left", "20"},
                 {"bottom", "260"},
                 {"right", "140"}});
    const int picture = madeOf(a).at(0);

    // Numbered, copied, grouped, moved as a group, taken apart.
    a = edit(s, {{"op", "box.frame"}, {"id", std::to_string(text)}, {"frame", "1"}});
    EXPECT_EQ(numberOf(boxOf(a, text), "frame"), 1);
    a = edit(s,
             {{"op", "box.duplicate"}, {"ids", std::to_string(text)}, {"dx", "130"}, {"dy", "0"}});
    const int copy = madeOf(a).at(0);
    // The offset is applied to the original's left edge: 20 + 130 = 150.
    EXPECT_EQ(numberOf(boxOf(a, copy), "left"), 150);
    EXPECT_EQ(numberOf(boxOf(a, copy), "frame"), 1) << "the copy keeps the frame number";
    a = edit(s, {{"op", "box.key"}, {"ids", std::to_string(copy)}, {"key", "3"}});
    EXPECT_EQ(numberOf(boxOf(a, copy), "frame"), 3) << "the digit key numbers the box";
    const std::string pair = std::to_string(text) + "," + std::to_string(copy);
    a = edit(s, {{"op", "box.group"}, {"ids", pair}});
    // A group is a box of its own with a new id. It lists its members, and each member names the
    // group in turn, so both directions are checked.
    const int group = madeOf(a).at(0);
    EXPECT_TRUE(has(boxOf(a, group), "\"members\":[" + pair + "]")) << a;
    EXPECT_TRUE(has(boxOf(a, text), "\"group\":" + std::to_string(group)));
    a = edit(s, {{"op", "box.bounds"}, {"ids", std::to_string(group)}, {"dy", "-50"}});
    // The move was sent with the group's id alone; the copy's top going from 100 to 50 shows it
    // was passed on to the members.
    EXPECT_EQ(numberOf(boxOf(a, copy), "top"), 50) << "members move with their group";
    a = edit(s, {{"op", "box.ungroup"}, {"id", std::to_string(group)}});
    // Ungrouping removes the group's own box while the members stay and lose their reference to
    // it.
    EXPECT_TRUE(boxOf(a, group).empty());
    EXPECT_TRUE(has(boxOf(a, text), "\"group\":null"));

    // Stacking order: the text box to the back goes under the artwork.
    a = edit(s, {{"op", "box.order"}, {"ids", std::to_string(text)}, {"where", "back"}});
    // Boxes are listed from back to front. The flag sits inside the artwork's object, so the text
    // box's object starting before it means that the box lies behind.
    EXPECT_LT(a.find(boxOf(a, text)), a.find("\"locked\":true")) << a;
    a = edit(s, {{"op", "box.order"}, {"ids", std::to_string(text)}, {"where", "front"}});
    EXPECT_GT(placeOf(a, text), placeOf(a, picture));

    // Text box settings, tabs, and overset marked.
    a = edit(
        s,
        {{"op", "box.text"}, {"id", std::to_string(text)}, {"inset", "4"}, {"valign", "bottom"}});
    EXPECT_TRUE(has(boxOf(a, text), "\"inset\":4,\"valign\":\"bottom\""));
    // The box is 100 points wide and 30 high, far too small for 400 unbroken letters, so the story
    // has to overflow and set the overset mark checked below.
    edit(s, {{"op", "text.insert"},
             {"id", std::to_string(text)},
             {"pos", "0"},
             {"text", std::string(400, 'x') + " end"}});
    // The range 0 to 1 selects just the first paragraph. The tab list has to come back exactly as
    // sent, including its empty parts and the punctuation used as values.
    a = edit(s, {{"op", "text.para"},
                 {"id", std::to_string(text)},
                 {"start", "0"},
                 {"end", "1"},
                 {"tabs", "14:left::;28.5:decimal:,:."},
                 {"firstIndent", "-3"}});
    const std::string box = boxOf(a, text);
    EXPECT_TRUE(has(box, "\"tabs\":\"14:left::;28.5:decimal:,:.\"")) << box;
    EXPECT_TRUE(has(box, "\"firstIndent\":-3"));
    EXPECT_TRUE(has(box, "\"marks\":[\"overset\"]") && has(box, "\"overset\":true")) << box;

    // A picture uploaded, placed, fitted; gone from disk, it is marked.
    auto up = upload(s, "logo.png", readFile(dir + "/logo.png"));
    ASSERT_TRUE(up);
    // The test itself wrote logo.png into the project's folder, so the upload has to be stored
    // under a numbered name and the answer tells which. The edits after it must use the returned
    // path.
    EXPECT_EQ(up->body, "{\"ok\":true,\"path\":\"logo-2.png\"}") << "logo.png is taken";
    a = edit(s, {{"op", "picture.set"},
                 {"id", std::to_string(picture)},
                 {"path", "logo-2.png"},
                 {"fit", "proportional"}});
    EXPECT_TRUE(has(boxOf(a, picture),
                    "\"picture\":{\"path\":\"logo-2.png\",\"fit\":\"proportional\",\"page\":1}"))
        << a;
    EXPECT_TRUE(has(boxOf(a, picture), "\"marks\":[]"));
    // No edit follows the removal: a plain layout request already shows the mark, so the server
    // checks the disk when it describes a box and does not rely on what it knew when the picture
    // was set.
    fs::remove(dir + "/logo-2.png");
    EXPECT_TRUE(has(boxOf(layout(s, 1), picture), "\"marks\":[\"missing-picture\"]"));
    a = edit(s, {{"op", "picture.set"},
                 {"id", std::to_string(picture)},
                 {"path", "art.pdf"},
                 {"page", "2"}});
    EXPECT_TRUE(has(boxOf(a, picture), "\"path\":\"art.pdf\",") &&
                has(boxOf(a, picture), "\"page\":2}"))
        << a;

    // Pages: added, moved, deleted, resized; the artwork put under them again.
    a = edit(s, {{"op", "page.add"}, {"after", "2"}});
    EXPECT_TRUE(has(a, "\"page\":3,\"pageCount\":3")) << a.substr(0, 80);
    // The answer shows the page at its new place, which is why page 1's text box can be looked up
    // in it. The order is now old page 2, the empty page, old page 1.
    a = edit(s, {{"op", "page.move"}, {"from", "1"}, {"to", "3"}});
    EXPECT_TRUE(has(a, "\"page\":3,\"pageCount\":3"));
    EXPECT_FALSE(boxOf(a, text).empty()) << "page 1's boxes moved with it";
    // Deleting the empty page in the middle moves old page 1 up to number 2, so the requests from
    // here on name page 2 to see its boxes.
    a = edit(s, {{"op", "page.delete"}, {"page", "2"}});
    EXPECT_TRUE(has(a, "\"pageCount\":2"));
    a = edit(s, {{"op", "layout.size"}, {"width", "320"}, {"height", "450"}, {"page", "2"}});
    EXPECT_TRUE(has(a, "\"width\":320,\"height\":450"));
    a = edit(s, {{"op", "layout.artwork"}, {"path", "art.pdf"}, {"page", "2"}});
    // Counting the locked boxes shows that placing artwork replaces the earlier one; a count of 2
    // would mean that both were stacked on the page.
    std::size_t artwork = 0;
    for (std::size_t at = a.find("\"locked\":true"); at != std::string::npos;
         at = a.find("\"locked\":true", at + 1))
      ++artwork;
    EXPECT_EQ(artwork, 1u) << "the old artwork made way for the new: " << a;
    EXPECT_LT(a.find("\"locked\":true"), placeOf(a, text)) << "the artwork lies behind everything";

    // Locked boxes are not moved by a person.
    edit(s, {{"op", "box.lock"}, {"ids", std::to_string(text)}, {"locked", "1"}});
    // The refused move must leave no undo step, because the undo count below allows only for the
    // lock and the unlock.
    edit(s, {{"op", "box.bounds"}, {"ids", std::to_string(text)}, {"dx", "1"}}, 409);
    edit(s, {{"op", "box.lock"}, {"ids", std::to_string(text)}, {"locked", "0"}});

    // Each op was one step: undo the unlock and the lock, the artwork is next.
    edit(s, {{"op", "undo"}});
    edit(s, {{"op", "undo"}});
    // The first two undos take back the unlock and the lock, so this third one reaches the
    // artwork. The size was changed one step earlier still and has to remain at 320.
    a = edit(s, {{"op", "undo"}, {"page", "2"}});
    EXPECT_EQ(numberOf(a, "width"), 320) << "the size stays: only the artwork went";

    a = edit(s, {{"op", "save"}, {"page", "2"}});
    saved = boxesOf(a);
  }
  Serve again({dir + "/Art.qxp"});
  EXPECT_EQ(boxesOf(layout(again, 2)), saved);
}

// Text replaced, deleted and formatted with the layout's style sheets; a
// picture box tagged with a column as the palette tags it, then deleted.
TEST(ServeEdit, TextSheetsTagsAndDeletion) {
  const std::string dir = makeTempDir();
  const std::string project = makeLetter(dir);
  std::string file = readFile(project);
  // If either search finds nothing, npos + 1 wraps round to 0, and that is the value the next line
  // rejects.
  const std::size_t layoutEnd = file.find(">", file.find("<layout ")) + 1;
  ASSERT_NE(layoutEnd, 0u);
  // The sheets go directly inside the layout element, before the server is started, so they are
  // part of the project when it is read.
  file.insert(layoutEnd,
              "\n<charStyle id=\"1\" name=\"Strong\" size=\"14\" style=\"1\" />"
              "\n<paraStyle id=\"1\" name=\"Heading\" align=\"right\" spaceAfter=\"9pt\" "
              "charStyle=\"1\" />");
  writeFile(project, file);
  Serve s({project});
  ASSERT_GT(s.port, 0) << s.url;
  std::string a = layout(s, 1);
  EXPECT_TRUE(has(a, "\"charStyles\":[{\"id\":1,\"name\":\"Strong\"}]")) << a.substr(0, 900);
  EXPECT_TRUE(has(a, "\"paraStyles\":[{\"id\":1,\"name\":\"Heading\"}]"));
  const int id = textBoxStarting(a, "Dear <<Name>>");
  const std::string body = std::to_string(id);

  // The range 0 to 4 is the word Dear, and the new text is one character longer, so later
  // positions shift by one. "Hello <<Name>>," has the 15 characters compared.
  a = edit(s,
           {{"op", "text.replace"}, {"id", body}, {"start", "0"}, {"end", "4"}, {"text", "Hello"}});
  EXPECT_EQ(stringOf(boxOf(a, id), "text").substr(0, 15), "Hello <<Name>>,");
  // From 5 up to 14 lie the space and the eight characters of <<Name>>, which leaves "Hello," and
  // its break, 7 characters in all.
  a = edit(s, {{"op", "text.delete"}, {"id", body}, {"start", "5"}, {"end", "14"}});
  EXPECT_EQ(stringOf(boxOf(a, id), "text").substr(0, 7), "Hello,\r");

  // A paragraph sheet with its character sheet, then the sheet taken off.
  a = edit(s,
           {{"op", "text.sheet"}, {"id", body}, {"start", "0"}, {"end", "0"}, {"paraStyle", "1"}});
  std::string box = boxOf(a, id);
  EXPECT_TRUE(has(box, "\"paragraphs\":[{\"start\":0,\"count\":7,\"align\":\"right\"")) << box;
  EXPECT_TRUE(has(box, "\"spaceAfter\":9,"));
  // The paragraph sheet names a character sheet, so applying it also sets the characters: one run
  // over the whole paragraph in that sheet's size of 14.
  EXPECT_TRUE(has(box, "\"runs\":[{\"start\":0,\"count\":7,") && has(box, "\"size\":14,")) << box;
  // A charStyle of -1 takes the sheet off characters 0 to 2. The run splits there, but the size
  // and style they had from the sheet stay as direct formatting, as the next checks show.
  a = edit(s,
           {{"op", "text.sheet"}, {"id", body}, {"start", "0"}, {"end", "3"}, {"charStyle", "-1"}});
  EXPECT_TRUE(has(boxOf(a, id), "\"runs\":[{\"start\":0,\"count\":3,")) << boxOf(a, id);
  EXPECT_TRUE(has(boxOf(a, id), "\"size\":14,\"style\":1,\"colour\":2,\"shade\":1,\"sheet\":-1}"));
  // The style is not among the fields sent, so the run has to keep its 1 while font, size, colour
  // and shade change.
  a = edit(s, {{"op", "text.chars"},
               {"id", body},
               {"start", "0"},
               {"end", "3"},
               {"font", "DejaVu Serif"},
               {"size", "20"},
               {"colour", "7"},
               {"shade", "0.5"}});
  EXPECT_TRUE(has(boxOf(a, id),
                  "\"font\":\"DejaVu Serif\",\"size\":20,\"style\":1,"
                  "\"colour\":7,\"shade\":0.5,"))
      << boxOf(a, id);

  // Tags: a picture box takes the column and frame number 1, a colour box
  // only a BG column.
  a = edit(s, {{"op", "box.create"},
               {"kind", "picture"},
               {"page", "1"},
               {"top", "10"},
               {"left", "400"},
               {"bottom", "60"},
               {"right", "500"}});
  const int picture = madeOf(a).at(0);
  // Tagging does two things for a picture box: it stores the column and gives the box frame number
  // 1, though no number was ever sent.
  a = edit(s, {{"op", "box.tag"}, {"id", std::to_string(picture)}, {"column", "Name"}});
  EXPECT_TRUE(has(boxOf(a, picture), "\"frame\":1,\"column\":\"Name\"")) << boxOf(a, picture);
  a = edit(s, {{"op", "box.create"},
               {"kind", "none"},
               {"page", "1"},
               {"top", "70"},
               {"left", "400"},
               {"bottom", "90"},
               {"right", "500"}});
  const int colour = madeOf(a).at(0);
  edit(s, {{"op", "box.tag"}, {"id", std::to_string(colour)}, {"column", "City"}}, 409);
  a = edit(s,
           {{"op", "box.delete"}, {"ids", std::to_string(picture) + "," + std::to_string(colour)}});
  EXPECT_TRUE(boxOf(a, picture).empty() && boxOf(a, colour).empty());
  // Both ids went out in one request, so a single undo has to bring back both boxes.
  a = edit(s, {{"op", "undo"}});
  EXPECT_FALSE(boxOf(a, picture).empty() || boxOf(a, colour).empty()) << "one step for both";
}

// Requests the editor refuses, each with its status and nothing changed.
// A column dropped on a text box lands at the character boundary nearest the
// drop point, on the nearest line the layout put there: page points in, a
// story position out, the field inserted there as one undo step.
TEST(ServeEdit, AFieldDroppedOnATextGoesWhereItWasDropped) {
  const std::string dir = makeTempDir();
  writeFile(dir + "/people.csv", "Name,City\nAnn,Bath\n");
  const RunResult made = runBrevora({"new", dir + "/Blank.qxp", "--data", dir + "/people.csv"});
  ASSERT_EQ(made.status, 0) << made.err;
  Serve s({dir + "/Blank.qxp"});
  ASSERT_GT(s.port, 0) << s.url;
  std::string a = edit(s, {{"op", "box.create"},
                           {"kind", "text"},
                           {"page", "1"},
                           {"top", "100"},
                           {"left", "100"},
                           {"bottom", "200"},
                           {"right", "300"}});
  const std::string id = std::to_string(madeOf(a).at(0));
  // The line feed sent here becomes a carriage return in the story, which gives the two paragraphs
  // the drop points aim at.
  edit(s, {{"op", "text.insert"}, {"id", id}, {"pos", "0"}, {"text", "Hello there\nSecond line"}});
  // A case may accept several results, because where a point falls between two characters depends
  // on the width of the font in use.
  struct Case {
    const char* where;
    const char* x;
    const char* y;
    std::vector<std::string> texts;  // what the story may become
  };
  // The box spans 100 to 300 across and 100 to 200 down, so x 50 and y 20 or 600 lie outside it
  // and have to be drawn to the nearest line and its nearer end.
  const std::vector<Case> cases = {
      {"left of the first line", "50", "104", {"<<City>>Hello there\rSecond line"}},
      {"right of the first line: before its break",
       "290",
       "104",
       {"Hello there<<City>>\rSecond line"}},
      {"above the box: the first line", "200", "20", {"Hello there<<City>>\rSecond line"}},
      {"below everything: the last line", "100", "600", {"Hello there\r<<City>>Second line"}},
      {"the middle of the first line",
       "131",
       "104",
       {"Hello<<City>> there\rSecond line", "Hello <<City>>there\rSecond line"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    a = edit(s, {{"op", "text.fieldAt"}, {"id", id}, {"x", c.x}, {"y", c.y}, {"column", "City"}});
    const std::string text = stringOf(boxOf(a, std::stoi(id)), "text");
    EXPECT_NE(std::find(c.texts.begin(), c.texts.end(), text), c.texts.end()) << text;
    // Each case expects the field in the untouched story, so the insertion is undone before the
    // next drop. It also shows that a drop is a single undo step.
    edit(s, {{"op", "undo"}});
  }
  for (const auto& [fields, says] : std::vector<std::pair<httplib::Params, const char*>>{
           {{{"op", "text.fieldAt"}, {"id", id}, {"x", "1"}, {"column", "City"}}, "y is missing"},
           {{{"op", "text.fieldAt"}, {"id", id}, {"x", "1"}, {"y", "1"}, {"column", "Town"}},
            "no column 'Town'"},
       }) {
    const std::string refused = edit(s, fields, 400);
    EXPECT_TRUE(has(refused, says)) << refused;
  }
  // The undos and the two refused drops together have to leave the story exactly as it was typed.
  EXPECT_EQ(stringOf(boxOf(layout(s, 1), std::stoi(id)), "text"), "Hello there\rSecond line");
}

TEST(ServeEdit, RefusesBadEditsAndChangesNothing) {
  const std::string dir = makeTempDir();
  const std::string project = makeLetter(dir);
  const std::string before = readFile(project);
  // A picture beside the project's folder, outside the folders serve opens.
  const std::string outside = makeTempDir() + "/x.png";
  writePNG(outside, 4, 4);
  // The extension claims a picture and the content is plain text, so a refusal shows that the
  // server looks at the content.
  writeFile(dir + "/notes.png", "just text, named .png");
  Serve s({project});
  ASSERT_GT(s.port, 0);
  const std::string start = layout(s, 1);
  const std::string body = std::to_string(textBoxStarting(start, "Dear"));
  struct Case {
    httplib::Params fields;
    int status;
    const char* error;
  };
  // Errors are matched by a fragment. The page and position limits quoted come from the document:
  // the letter has one page, and an end may not lie before its start, hence "from 5". The undo and
  // redo rows need empty histories, so this table has to run before the first edit that succeeds.
  const std::vector<Case> cases = {
      {{{"op", "box.fly"}}, 400, "no op 'box.fly'"},
      {{}, 400, "op is missing"},
      {{{"op", "box.bounds"}, {"ids", "999"}, {"dx", "1"}}, 400, "no box with id 999"},
      {{{"op", "box.bounds"}, {"ids", body}, {"dx", "lots"}}, 400, "dx must be a number"},
      {{{"op", "box.bounds"}, {"ids", body}, {"top", "900"}, {"bottom", "800"}},
       400,
       "width and a height"},
      {{{"op", "box.create"},
        {"kind", "circle"},
        {"page", "1"},
        {"top", "1"},
        {"left", "1"},
        {"bottom", "9"},
        {"right", "9"}},
       400,
       "kind must be one of none, text, picture"},
      {{{"op", "box.create"},
        {"kind", "text"},
        {"page", "2"},
        {"top", "1"},
        {"left", "1"},
        {"bottom", "9"},
        {"right", "9"}},
       400,
       "page must be a whole number from 1 to 1"},
      {{{"op", "text.insert"}, {"id", body}, {"pos", "100000"}, {"text", "x"}},
       400,
       "pos must be a whole number from 0 to"},
      {{{"op", "text.delete"}, {"id", body}, {"start", "5"}, {"end", "2"}},
       400,
       "end must be a whole number from 5"},
      {{{"op", "text.para"}, {"id", body}, {"start", "0"}, {"end", "1"}, {"tabs", "20:up::"}},
       400,
       "kind is left, centre, right or decimal"},
      {{{"op", "text.para"},
        {"id", body},
        {"start", "0"},
        {"end", "1"},
        {"tabs", "90:left::;30:left::"}},
       409,
       "tabs ascending"},
      {{{"op", "text.chars"}, {"id", body}, {"start", "0"}, {"end", "1"}, {"colour", "77"}},
       400,
       "no colour with id 77"},
      {{{"op", "text.field"}, {"id", body}, {"pos", "0"}, {"column", "Country"}},
       400,
       "no column 'Country'"},
      {{{"op", "box.tag"}, {"id", body}, {"column", "City"}}, 400, "takes fields in its text"},
      {{{"op", "box.key"}, {"ids", body}, {"key", "x"}}, 400, "key must be a digit"},
      {{{"op", "picture.set"}, {"id", body}, {"path", "x.png"}}, 400, "is no picture box"},
      {{{"op", "layout.artwork"}, {"path", outside}}, 403, "not a file of the project's folders"},
      {{{"op", "layout.artwork"},
        {"path", "../" + fs::path(outside).parent_path().filename().string() + "/x.png"}},
       403,
       "not a file of the project's folders"},
      {{{"op", "layout.artwork"}, {"path", "notes.png"}}, 409, "not a PDF the host can draw"},
      {{{"op", "page.delete"}, {"page", "1"}}, 409, "last page"},
      {{{"op", "layout.size"}, {"width", "0"}, {"height", "100"}}, 400, "width must be"},
      {{{"op", "undo"}}, 409, "nothing to undo"},
      {{{"op", "redo"}}, 409, "nothing to redo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(form(c.fields));
    const std::string a = edit(s, c.fields, c.status);
    EXPECT_TRUE(has(a, "\"ok\":false") && has(a, c.error)) << a;
  }
  // An op of several requests refused half-way is taken back whole.
  const std::string wide = edit(s, {{"op", "box.create"},
                                    {"kind", "none"},
                                    {"page", "1"},
                                    {"top", "10"},
                                    {"left", "100"},
                                    {"bottom", "20"},
                                    {"right", "900"}});
  const std::string id = std::to_string(madeOf(wide).at(0));
  const std::string made = layout(s, 1);
  EXPECT_TRUE(has(edit(s, {{"op", "box.bounds"}, {"ids", body + "," + id}, {"dx", "32000"}}, 409),
                  "cannot move that far"));
  EXPECT_EQ(boxesOf(layout(s, 1)), boxesOf(made));
  // The creation of the wide box is the one step that may be left. The withdrawn move must not
  // turn up as something to redo either.
  EXPECT_TRUE(has(layout(s, 1), "\"canUndo\":true,\"canRedo\":false"));
  // This takes back the creation of the wide box, the one edit that succeeded, so the comparison
  // with the starting layout can be exact.
  edit(s, {{"op", "undo"}});

  const std::string after = layout(s, 1);
  EXPECT_EQ(boxesOf(after), boxesOf(start));
  // Had any refused request recorded a step, there would still be something to undo here.
  EXPECT_TRUE(has(after, "\"canUndo\":false")) << after.substr(0, 200);
  // An unknown unit is refused, while a known one is kept by the server and shown in every later
  // layout answer checked here.
  auto prefs = s.post("/api/prefs", "unit=furlong");
  ASSERT_TRUE(prefs);
  EXPECT_EQ(prefs->status, 400);
  EXPECT_EQ(s.post("/api/prefs", "unit=in")->status, 200);
  EXPECT_TRUE(has(layout(s, 1), "\"unit\":\"in\""));
  // The margin guides: four lengths in points, or none.
  for (const auto& [body, status, shown] : std::vector<std::tuple<std::string, int, std::string>>{
           {"margins=56.7,70.9,56.7,42.5", 200,
            "\"margins\":{\"top\":56.7,\"left\":70.9,\"bottom\":56.7,\"right\":42.5}"},
           {"margins=1,2,3", 400, "\"margins\":{\"top\":56.7"},
           {"margins=1,2,3,-4", 400, "\"margins\":{\"top\":56.7"},
           {"margins=1,2,3,4,5", 400, "\"margins\":{\"top\":56.7"},
           {"margins=a,b,c,d", 400, "\"margins\":{\"top\":56.7"},
           {"", 400, "\"margins\":{\"top\":56.7"},
           {"margins=", 200, "\"margins\":null"},
       }) {
    // The order of the rows matters: the refused ones expect the margins set by the first row to
    // be still in force, and the last row clears them. An empty value means no guides, while a
    // body without the field is an error. The four values are top, left, bottom and right.
    SCOPED_TRACE(body);
    EXPECT_EQ(s.post("/api/prefs", body)->status, status);
    EXPECT_TRUE(has(layout(s, 1), shown)) << layout(s, 1).substr(0, 300);
  }
  EXPECT_EQ(s.stop(), 0);
  // Nothing was saved, so the edits, the undos and the preferences must not have touched the
  // project; the comparison is byte for byte.
  EXPECT_EQ(readFile(project), before);
}

// The picture chooser's list: pictures and PDFs by their content, relative to
// their allowed folder, not hidden, not deeper than the limit, never through a
// link that leaves the folders.
TEST(ServeEdit, ListsThePicturesOfTheAllowedFolders) {
  const std::string dir = makeTempDir();
  const std::string project = makeLetter(dir);
  const std::string outside = makeTempDir();
  writePNG(outside + "/secret.png", 4, 4);
  fs::create_directories(dir + "/pics/a/b/c");
  fs::create_directories(dir + "/.cache");
  writePNG(dir + "/logo.png", 4, 4);
  writePDF(dir + "/pics/art.pdf", 1);
  writePNG(dir + "/pics/a/b/deep.png", 4, 4);      // three folders down: listed
  writePNG(dir + "/pics/a/b/c/deeper.png", 4, 4);  // four down: past the limit
  writePNG(dir + "/.cache/thumb.png", 4, 4);
  writePNG(dir + "/.hidden.png", 4, 4);
  writeFile(dir + "/fake.png", "not a picture");
  // Two ways out of the folder are tried, a link to a file and a link to a directory. The picture
  // behind them is a real PNG, so its content is no reason to leave it out.
  fs::create_symlink(outside + "/secret.png", dir + "/link.png");
  fs::create_directory_symlink(outside, dir + "/linked");
  Serve s({project});
  ASSERT_GT(s.port, 0) << s.url;
  auto r = s.get("/api/pictures");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  // This refers into the response held by r, so it may be used only until r is assigned again
  // further down.
  const std::string& list = r->body;
  for (const char* listed : {"\"logo.png\"", "\"pics/art.pdf\"", "\"pics/a/b/deep.png\""})
    EXPECT_TRUE(has(list, listed)) << listed << ": " << list;
  // The fragments are searched for in the whole answer: "link" covers both links, and "secret"
  // would show a link listed under its target's name. "deeper" does not match the listed deep.png.
  for (const char* left : {"deeper", "thumb", "hidden", "fake", "secret", "link", "people.csv"})
    EXPECT_FALSE(has(list, left)) << left << ": " << list;
  EXPECT_TRUE(has(list, "\"truncated\":false")) << list;
  // The list is bounded: at most 500 files.
  constexpr int kMax = 500;
  // The files are added while the server is running, so the next request has to read the folders
  // afresh. 505 new pictures exceed the limit by themselves, whatever else is listed.
  for (int i = 0; i < kMax + 5; ++i)
    writePNG(dir + "/pics/many-" + std::to_string(i) + ".png", 1, 1);
  r = s.get("/api/pictures");
  ASSERT_TRUE(r);
  EXPECT_TRUE(has(r->body, "\"truncated\":true"));
  std::size_t count = 0;
  // The closing quote in the search makes each listed name count once. PDFs are not counted
  // although they may take up places, so the result is held against an upper limit and not an
  // exact number.
  for (std::size_t at = r->body.find(".png\""); at != std::string::npos;
       at = r->body.find(".png\"", at + 1))
    ++count;
  EXPECT_LE(count, std::size_t(kMax));
}

// The gate holds for every request kind of the editor: token, Host and
// Origin, sizes, upload names and types.
TEST(ServeEdit, EveryEditorRequestPassesTheGate) {
  const std::string dir = makeTempDir();
  const std::string project = makeLetter(dir);
  const std::string before = readFile(project);
  Serve s({project});
  ASSERT_GT(s.port, 0);
  const std::string self = "127.0.0.1:" + std::to_string(s.port);
  struct Request {
    const char* method;
    std::string path;
    std::string body;
  };
  // Reading requests are in the list as well as changing ones. The bodies and names are acceptable
  // in themselves, so a refusal can come from the headers alone.
  const std::vector<Request> requests = {
      {"GET", "/api/layout?page=1", ""},
      {"POST", "/api/edit", "op=page.add&after=1"},
      {"POST", "/api/upload?name=a.gif", "GIF89a...."},
      {"GET", "/api/fonts", ""},
      {"GET", "/api/page.png?page=1", ""},
      {"POST", "/api/prefs", "unit=pt"},
      {"GET", "/api/pictures", ""},
  };
  struct Gate {
    const char* what;
    httplib::Headers headers;
  };
  // Each row breaks one condition. The last two carry the right token, so they show that the token
  // is not enough when Origin or Host is foreign.
  const std::vector<Gate> gates = {
      {"no token", {}},
      {"wrong token", {{"X-Brevora-Token", std::string(64, 'a')}}},
      {"foreign Origin", {{"X-Brevora-Token", s.token}, {"Origin", "http://evil.example"}}},
      {"rebound DNS name",
       {{"X-Brevora-Token", s.token}, {"Host", "evil.example:" + std::to_string(s.port)}}},
  };
  for (const Request& q : requests)
    for (const Gate& g : gates) {
      SCOPED_TRACE(std::string(q.method) + " " + q.path + ": " + g.what);
      // The headers are the row's own, without those of s.auth(), since adding the right token
      // would spoil the first two rows.
      auto r =
          std::string(q.method) == "GET"
              ? s.client().Get(q.path, g.headers)
              : s.client().Post(q.path, g.headers, q.body, "application/x-www-form-urlencoded");
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status, 403);
    }
  // A refusal has to come before the request has any effect: the rejected uploads left no file,
  // and the page.add requests, judged by the page count below, added nothing.
  EXPECT_FALSE(fs::exists(dir + "/a.gif"));
  EXPECT_TRUE(has(layout(s, 1), "\"pageCount\":1,"));

  // Sizes: a form above 1 MiB, an upload above 32 MiB.
  auto big = s.post("/api/edit", "op=text.insert&id=1&pos=0&text=" + std::string(1 << 20, 'x'));
  ASSERT_TRUE(big);
  EXPECT_EQ(big->status, 413);
  // The 9 bytes of PDF header take the upload just over 32 MiB, and they make the content a
  // permitted kind, so the size is what gets it refused.
  auto huge = upload(s, "huge.pdf", "%PDF-1.4\n" + std::string(32 << 20, ' '));
  ASSERT_TRUE(huge);
  EXPECT_EQ(huge->status, 413);
  EXPECT_FALSE(fs::exists(dir + "/huge.pdf"));

  // Upload names and types: by content, never by name; never over a file.
  struct Upload {
    std::string name;
    std::string bytes;
    int status;
    std::string path;
  };
  // The eight signature bytes and some zeros are not a complete picture, yet the table expects
  // them to be accepted: the type is judged from the beginning of the content.
  const std::string png = "\x89PNG\r\n\x1a\n" + std::string(16, '\0');
  // The rows build on each other: the second a.png gets its number because the first was stored.
  // Letter.qxp is the open project's own name, so the PDF sent under it has to be stored beside it
  // and not over it.
  const std::vector<Upload> uploads = {
      {"a.png", png, 200, "a.png"},
      {"a.png", png, 200, "a-2.png"},
      {"Letter.qxp", "%PDF-1.4\n", 200, "Letter-2.qxp"},
      {"page.svg", "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\"/>", 200,
       "page.svg"},
      {"fake.png", "<html>not a picture</html>", 415, ""},
      {"script.svg", "<html><svg/></html>", 415, ""},
      {"art.eps", "%!PS-Adobe-3.0 EPSF-3.0\n", 415, ""},
      {"..%2Fescape.png", png, 400, ""},
      {"sub%2Fa.png", png, 400, ""},
      {".hidden.png", png, 400, ""},
      {"", png, 400, ""},
  };
  for (const Upload& u : uploads) {
    SCOPED_TRACE(u.name);
    auto r = upload(s, u.name, u.bytes);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, u.status) << r->body;
    if (u.status == 200) {
      EXPECT_EQ(r->body, "{\"ok\":true,\"path\":\"" + u.path + "\"}");
      // The stored file is compared with the bytes sent, zeros included, so an upload cut short or
      // converted on the way would show.
      EXPECT_EQ(readFile(dir + "/" + u.path), u.bytes);
    }
  }
  EXPECT_EQ(readFile(project), before) << "an upload never replaces a file";
  // This is where the name with the encoded ../ would have ended up if it had been followed.
  EXPECT_FALSE(fs::exists(fs::path(dir).parent_path() / "escape.png"));
  for (const auto& entry : fs::directory_iterator(dir))
    EXPECT_EQ(entry.path().filename().string().find(".upload-"), std::string::npos)
        << "no half-written upload is left";
}
