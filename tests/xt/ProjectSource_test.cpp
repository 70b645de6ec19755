// Saving a project that was read from a file: what a person wrote stays
// where nothing changed, and the file still says what the model holds.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "xt/ProjectFile.h"
#include "xt/Story.h"
#include "xt/XT.h"
#include "xt/internal/Model.h"

using namespace xt;
namespace fs = std::filesystem;

namespace {

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeAll(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The lines only a has and the lines only b has, in order (a longest common
// subsequence of lines is what both keep).
struct LineDiff {
  std::vector<std::string> removed, added;
};
LineDiff diffLines(const std::string& a, const std::string& b) {
  const auto x = linesOf(a), y = linesOf(b);
  std::vector<std::vector<int>> common(x.size() + 1, std::vector<int>(y.size() + 1, 0));
  for (std::size_t i = x.size(); i-- > 0;)
    for (std::size_t j = y.size(); j-- > 0;)
      common[i][j] =
          x[i] == y[j] ? common[i + 1][j + 1] + 1 : std::max(common[i + 1][j], common[i][j + 1]);
  LineDiff d;
  std::size_t i = 0, j = 0;
  while (i < x.size() || j < y.size()) {
    if (i < x.size() && j < y.size() && x[i] == y[j]) {
      ++i, ++j;
    } else if (j < y.size() && (i == x.size() || common[i][j + 1] >= common[i + 1][j])) {
      d.added.push_back(y[j++]);
    } else {
      d.removed.push_back(x[i++]);
    }
  }
  return d;
}

// The writer's own text of a project, without what its file said.
std::string writerForm(ProjectRef p) {
  detail::Project& project = *detail::host().projects.at(p);
  auto source = project.source;
  project.source.reset();
  std::string text = projectToText(p);
  project.source = source;
  return text;
}

// Copies every example folder into dir; answers their project files.
std::vector<fs::path> copyExamples(const fs::path& dir) {
  std::vector<fs::path> files;
  for (const auto& folder : fs::directory_iterator(fs::path(BREVORA_SOURCE_DIR) / "examples")) {
    if (!folder.is_directory()) continue;
    const fs::path copy = dir / folder.path().filename();
    fs::copy(folder.path(), copy, fs::copy_options::recursive);
    for (const auto& entry : fs::directory_iterator(copy))
      if (entry.path().extension() == ".qxp") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

class SavedSource : public ::testing::Test {
 protected:
  void SetUp() override {
    resetHost();
    dir = fs::path(BREVORA_BINARY_DIR) / "tests" / "xt" / "work" /
          ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(dir);
    fs::create_directories(dir);
    original = readAll(fs::path(BREVORA_TEST_DIR) / "fixtures" / "Commented.qxp");
    writeAll(dir / "Commented.qxp", original);
    fs::copy_file(fs::path(BREVORA_SOURCE_DIR) / "examples/letter/logo.png", dir / "logo.png");
  }
  void TearDown() override { resetHost(); }

  DocRef openFixture() {
    EXPECT_EQ(openProjectFile((dir / "Commented.qxp").string()), kNoErr) << lastProjectError();
    return xtGetCurDocRef();
  }

  fs::path dir;
  std::string original;
};

TEST_F(SavedSource, UnchangedProjectsSaveByteForByte) {
  std::vector<fs::path> files = copyExamples(dir);
  ASSERT_GE(files.size(), 4u);
  files.push_back(dir / "Commented.qxp");
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.filename().string());
    const std::string before = readAll(file);
    ASSERT_EQ(openProjectFile(file.string()), kNoErr) << lastProjectError();
    ASSERT_EQ(saveProject(currentProject()), kNoErr) << lastProjectError();
    EXPECT_EQ(readAll(file), before);
    // Under another name in the same folder, and once more from that file.
    const fs::path other = file.parent_path() / "Other.qxp";
    ASSERT_EQ(saveProjectAs(currentProject(), other.string()), kNoErr);
    ASSERT_EQ(saveProject(currentProject()), kNoErr);
    EXPECT_EQ(readAll(other), before);
    closeProject(currentProject());
  }
}

TEST_F(SavedSource, AnEditChangesOnlyTheLinesOfWhatItChanged) {
  struct Case {
    const char* name;
    std::function<void(DocRef)> edit;
    std::vector<std::string> removed, added;
  };
  const std::string box2 =
      R"(      <box kind="text" id="2" left="110mm" top="20mm" right="190mm" bottom="70.87" story="2">)";
  const std::vector<std::string> box2Lines = {
      box2, "        <!-- the second ticket -->",
      "        <slug code=\"cDIC\">PEJyZXZvcmE+PGZyYW1lTnVtPjI8L2ZyYW1lTnVtPjwvQnJldm9yYT4A</slug>",
      "      </box>"};
  const Case cases[] = {
      {"bounds of one box",
       [](DocRef doc) {
         boxid b = boxWithLocalId(doc, 2);
         fixedrect r = boxBounds(b);
         r.right = toFixed(550);
         setBoxBounds(b, r);
       },
       {box2},
       {R"(      <box kind="text" id="2" left="110mm" top="20mm" right="550" bottom="70.87" story="2">)"}},
      {"a box goes with the comments inside it, and its story with it",
       [](DocRef doc) { deleteBox(boxWithLocalId(doc, 2)); },
       {R"(    <story id="2"><run size="14pt" style="1">No. &lt;&lt;Ticket&gt;&gt;</run></story>)",
        box2, "        <!-- the second ticket -->",
        "        <slug "
        "code=\"cDIC\">PEJyZXZvcmE+PGZyYW1lTnVtPjI8L2ZyYW1lTnVtPjwvQnJldm9yYT4A</slug>",
        "      </box>"},
       {}},
      {"a new box after its neighbour",
       [](DocRef doc) {
         BoxSpecRef spec = newBoxSpec(doc, kContentNone, 5);
         setBoxSpecBounds(spec, {toFixed(700), toFixed(30), toFixed(720.5), toFixed(90)});
         createBox(spec, 1);
         disposeBoxSpec(spec);
       },
       {},
       {R"(      <box id="5" kind="none" top="700" left="30" bottom="720.5" right="90" />)"}},
      {"a story's text is written anew",
       [](DocRef doc) { insertStoryChars(storyOfBox(boxWithLocalId(doc, 1)), 0, u"Ticket "); },
       {R"(    <story id="1"><run size="14pt" style="1">No. &lt;&lt;Ticket&gt;&gt;</run></story>)"},
       {R"(    <story id="1" selection="7 7">)",
        R"(      <run style="1" size="14">Ticket No. &lt;&lt;Ticket&gt;&gt;</run>)",
        R"(    </story>)"}},
      // (Lines tell a swap of two boxes as the second one moving up.)
      {"stacking order: two boxes swap with their lines and comments",
       [](DocRef doc) {
         auto& boxes = detail::findDoc(doc)->state.spreads[0].boxes;
         std::swap(boxes[0], boxes[1]);
       },
       box2Lines, box2Lines},
      {"a story of paragraphs is written anew as paragraphs",
       [](DocRef doc) {
         StoryRef s = storyOfBox(boxWithLocalId(doc, 3));
         insertStoryChars(s, getStoryLen(s), u" each");
       },
       {R"(      <para align="center"><run style="1" size="14pt">No. &lt;&lt;Ticket&gt;&gt;</run></para>)",
        "      <para sheet=\"1\"><run>Price\t5 EUR</run></para>"},
       {R"(      <para align="centre">)",
        R"(        <run style="1" size="14">No. &lt;&lt;Ticket&gt;&gt;</run>)", "      </para>",
        R"(      <para sheet="1">)", "        <run>Price\t5 EUR each</run>", "      </para>"}},
      {"one attribute of a background",
       [](DocRef doc) { setBoxShade(boxWithLocalId(doc, 3), 0x4000); },
       {R"(        <background colour="10" shade="0.5"/>)"},
       {R"(        <background colour="10" shade="0.25"/>)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetHost();
    writeAll(dir / "Commented.qxp", original);
    DocRef doc = openFixture();
    c.edit(doc);
    const std::string edited = writerForm(currentProject());
    ASSERT_EQ(saveProject(currentProject()), kNoErr) << lastProjectError();
    const std::string saved = readAll(dir / "Commented.qxp");
    const LineDiff d = diffLines(original, saved);
    EXPECT_EQ(d.removed, c.removed);
    EXPECT_EQ(d.added, c.added);
    // The file says what the model holds.
    resetHost();
    openFixture();
    EXPECT_EQ(writerForm(currentProject()), edited);
  }
}

TEST_F(SavedSource, PicturePathsStayRightWhereverTheFileGoes) {
  fs::create_directories(dir / "sub");
  fs::create_directories(dir / "up");
  writeAll(dir / "up/Commented.qxp", original);
  fs::copy_file(dir / "logo.png", dir / "up/logo.png");
  const std::string logo = (dir / "logo.png").string();
  struct Case {
    fs::path from, to;
    std::string path;  // as the saved file writes it
  };
  const std::string kept = R"(        <picture fit="2" path="logo.png"/>)";
  const Case cases[] = {
      {dir / "Commented.qxp", dir / "Renamed.qxp", "logo.png"},
      // Not below the new folder: written in full (as the writer always did).
      {dir / "Commented.qxp", dir / "sub/Moved.qxp", logo},
      // Below it: relative to it.
      {dir / "up/Commented.qxp", dir / "Parent.qxp", "up/logo.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to.string());
    resetHost();
    ASSERT_EQ(openProjectFile(c.from.string()), kNoErr) << lastProjectError();
    const std::string shown = picturePath(boxWithLocalId(xtGetCurDocRef(), 4));
    ASSERT_EQ(saveProjectAs(currentProject(), c.to.string()), kNoErr) << lastProjectError();
    const LineDiff d = diffLines(original, readAll(c.to));
    const std::string line = R"(        <picture fit="2" path=")" + c.path + R"("/>)";
    EXPECT_EQ(d.added, line == kept ? std::vector<std::string>{} : std::vector<std::string>{line});
    resetHost();
    ASSERT_EQ(openProjectFile(c.to.string()), kNoErr) << lastProjectError();
    EXPECT_EQ(picturePath(boxWithLocalId(xtGetCurDocRef(), 4)), shown);
  }
}

TEST_F(SavedSource, LinesWrittenAnewEndAsTheFilesLinesDo) {
  std::string crlf;
  for (char c : original) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  writeAll(dir / "Commented.qxp", crlf);
  DocRef doc = openFixture();
  BoxSpecRef spec = newBoxSpec(doc, kContentText, 5);
  setBoxSpecBounds(spec, {toFixed(700), toFixed(30), toFixed(720), toFixed(90)});
  insertStoryChars(storyOfBox(createBox(spec, 1)), 0, u"two\rlines");
  disposeBoxSpec(spec);
  ASSERT_EQ(saveProject(currentProject()), kNoErr) << lastProjectError();
  const std::string saved = readAll(dir / "Commented.qxp");
  EXPECT_NE(saved, crlf);
  for (std::size_t i = saved.find('\n'); i != std::string::npos; i = saved.find('\n', i + 1))
    ASSERT_EQ(saved[i - 1], '\r') << "line break at byte " << i;
}

// Every example, changed all over (every box moved, every story's text,
// a colour added), saves into a file that loads as the changed model,
// and keeps its comments.
TEST_F(SavedSource, ExamplesChangedAllOverLoadAsTheyWereChanged) {
  const std::vector<fs::path> files = copyExamples(dir);
  ASSERT_GE(files.size(), 4u);
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.filename().string());
    resetHost();
    const std::string before = readAll(file);
    ASSERT_EQ(openProjectFile(file.string()), kNoErr) << lastProjectError();
    DocRef doc = xtGetCurDocRef();
    for (std::int16_t s = 1; s <= spreadCount(doc); ++s) {
      for (boxid b : boxesOfSpread(doc, s)) {
        fixedrect r = boxBounds(b);
        r.top += kFixedOne / 2;
        r.bottom += kFixedOne / 2;
        setBoxBounds(b, r);
        if (StoryRef story = storyOfBox(b); story && boxesOfStory(story).front() == b)
          insertStoryChars(story, getStoryLen(story), u" & more");
      }
    }
    addColour(colourListForDoc(doc), u"Extra <& more>", 0.5, 0.25, 0.125);
    const std::string edited = writerForm(currentProject());
    ASSERT_EQ(saveProject(currentProject()), kNoErr) << lastProjectError();
    const std::string saved = readAll(file);
    EXPECT_NE(saved, before);
    // Its first comment is still there.
    const auto comment = before.find("<!--");
    ASSERT_NE(comment, std::string::npos);
    EXPECT_NE(saved.find(before.substr(comment, before.find("-->", comment) - comment)),
              std::string::npos);
    resetHost();
    ASSERT_EQ(openProjectFile(file.string()), kNoErr) << lastProjectError();
    EXPECT_EQ(writerForm(currentProject()), edited);
  }
}

// Every box of a layout: the spreads', group members and anchored boxes.
std::vector<boxid> allBoxes(DocRef doc) {
  std::vector<boxid> boxes;
  for (std::int16_t s = 1; s <= spreadCount(doc); ++s)
    for (boxid b : boxesOfSpread(doc, s)) boxes.push_back(b);
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    for (boxid m : boxGroupMembers(boxes[i])) boxes.push_back(m);
    for (boxid a : anchoredBoxes(boxes[i])) boxes.push_back(a);
  }
  return boxes;
}

// Open, edit, save, again and again, as a person works on a file: after
// every save the file loads as the project was when it was saved.
TEST_F(SavedSource, SessionsOfEditsEachLoadAsSaved) {
  for (const char* example : {"letter", "tickets", "badges"})
    fs::copy(fs::path(BREVORA_SOURCE_DIR) / "examples" / example, dir / example,
             fs::copy_options::recursive);
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  auto next = [&](std::uint32_t n) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return std::uint32_t(state >> 33) % n;
  };
  for (const fs::path& file : {dir / "Commented.qxp", dir / "letter/Letter.qxp",
                               dir / "tickets/Tickets.qxp", dir / "badges/Badges.qxp"}) {
    for (int session = 0; session < 30; ++session) {
      SCOPED_TRACE(file.filename().string() + " session " + std::to_string(session));
      resetHost();
      ASSERT_EQ(openProjectFile(file.string()), kNoErr) << lastProjectError();
      DocRef doc = xtGetCurDocRef();
      for (std::uint32_t edits = 1 + next(3); edits-- > 0;) {
        std::vector<boxid> boxes = allBoxes(doc);
        boxid box = boxes.empty() ? nullptr : boxes[next(std::uint32_t(boxes.size()))];
        StoryRef story = box ? storyOfBox(box) : nullptr;
        switch (next(10)) {
          case 0: {
            fixedrect r = boxBounds(box);
            r.left += kFixedOne / 4;
            r.right += kFixedOne;
            setBoxBounds(box, r);
            break;
          }
          case 1:
            if (boxes.size() > 2) deleteBox(box);
            break;
          case 2: {
            BoxSpecRef spec = newBoxSpec(doc, next(2) ? kContentText : kContentNone, 5);
            setBoxSpecBounds(spec, {toFixed(10), toFixed(10), toFixed(40.25), toFixed(80)});
            createBox(spec, std::int16_t(1 + next(std::uint32_t(spreadCount(doc)))));
            disposeBoxSpec(spec);
            break;
          }
          case 3:
            if (story) insertStoryChars(story, next(std::uint32_t(getStoryLen(story) + 1)), u"x\r");
            break;
          case 4:
            if (story) deleteStoryRange(story, 0, std::int32_t(next(4)));
            break;
          case 5:
            setBoxShade(box, Fixed(next(0x10000)));
            break;
          case 6:
            duplicateBox(box, doc, 1, toFixed(next(100)), toFixed(next(100)));
            break;
          case 7:
            if (story) anchorNewBox(story, 0, kContentNone, toFixed(12), toFixed(8));
            break;
          case 8:
            if (story) {
              ParaAttrs a;
              a.align = ParaAlign::kRight;
              a.spaceAfter = toFixed(next(20));
              applyParaAttrs(story, 0, 0, a);
            }
            break;
          case 9: {
            auto& order = detail::findDoc(doc)->state.spreads[0].boxes;
            if (order.size() > 1) std::swap(order.front(), order.back());
            break;
          }
        }
      }
      const std::string edited = writerForm(currentProject());
      ASSERT_EQ(saveProject(currentProject()), kNoErr) << lastProjectError();
      resetHost();
      ASSERT_EQ(openProjectFile(file.string()), kNoErr) << lastProjectError();
      ASSERT_EQ(writerForm(currentProject()), edited);
    }
    // The comment that opens the file outlived it all, and no save had to
    // fall back to the writer's text.
    EXPECT_NE(readAll(file).find("<!--"), std::string::npos);
    EXPECT_EQ(detail::host().mergesRefused, 0u);
  }
}

TEST_F(SavedSource, ProjectsFromMemoryAndNewOnesSaveInTheWritersForm) {
  std::string error;
  ProjectRef p = loadProjectText(original, "Commented.qxp", error);
  ASSERT_GE(p, 0) << error;
  ASSERT_EQ(saveProjectAs(p, (dir / "FromMemory.qxp").string()), kNoErr);
  const std::string saved = readAll(dir / "FromMemory.qxp");
  EXPECT_EQ(saved.find("<!--"), std::string::npos);
  EXPECT_EQ(saved, writerForm(p));
  // Nor does a new one.
  ProjectRef fresh = newProject();
  ASSERT_EQ(saveProjectAs(fresh, (dir / "New.qxp").string()), kNoErr);
  EXPECT_EQ(readAll(dir / "New.qxp"), writerForm(fresh));
}

}  // namespace
