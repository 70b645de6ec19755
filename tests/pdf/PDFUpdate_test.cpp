// The byte-level reader and the update appended to a file: real files
// (cairo's, qpdf's rewrites of them, our writer's) against the path through
// the object graph, checked with qpdf and pdftotext.

#include "pdf/PDFUpdate.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>

#include "Corpus.h"
#include "pdf/BVPDFDoc.h"
#include "pdf/PDFFileReader.h"
#include "pdf/PdfTestUtil.h"

namespace fs = std::filesystem;
using namespace pdftest;

namespace {

std::string workDir() { return testWorkDir("pdfupdate"); }

std::string at(const std::string& name) { return (fs::path(workDir()) / name).string(); }

// A title that needs escapes in a literal string, and one that Mac OS
// Roman cannot hold (written as UTF-16).
const char* const kTitle = "Brief (1) \\ M\xC3\xBCller";
const char* const kWideTitle = "Brief \xE2\x82\xAC \xCE\xA9";

// Used on the byte-level path and on the graph path alike, so that their results can be compared.
// It sets a string and a number besides the title, to cover both kinds of value.
void edit(BVPDFDict& info, const std::string& title) {
  info.setTitle(title);
  info.setObject(BVPDFString::stringWithString("2/5"), "BrevoraShard");
  info.setObject(BVPDFNumber::numberWith(BVBoxedNumber(int64_t(17))), "BrevoraOverset");
}

// Gives the title's bytes as the parsed string holds them, without converting the text. A missing
// info dictionary, a missing title and a title that is no string give "-".
std::string titleBytes(const std::string& path) {
  auto doc = BVPDFDoc::pdfDocWithPath(path);
  if (!doc->info()) return "-";
  auto t = std::dynamic_pointer_cast<BVPDFString>(doc->info()->objectForKeyedSubscript("Title"));
  return t ? t->data : "-";
}

}  // namespace

TEST(ByteTokens, ValuesStringsAndReferences) {
  using namespace pdfbytes;
  struct Case {
    const char* text;
    const char* value;  // the first value's bytes
  };
  // The bracket inside (x]) must not close the array, and the escaped parenthesis must not close
  // the nested string. "12 0 5" lacks the R of a reference, so the value ends after 12. Names keep
  // their #20 undecoded, because the result is a span of the input.
  const Case values[] = {
      {"  << /A [1 2 (x]) <3e>] /B << /C 4 0 R >> >> rest",
       "<< /A [1 2 (x]) <3e>] /B << /C 4 0 R >> >>"},
      {"% comment\n 12 0 R 5", "12 0 R"},
      {"12 0 5", "12"},
      {"(a (nested\\) one) b) x", "(a (nested\\) one) b)"},
      {"/Na#20me/Other", "/Na#20me"},
      {"-3.5]", "-3.5"},
      {"true>>", "true"},
  };
  for (const Case& c : values) {
    SCOPED_TRACE(c.text);
    const std::string_view s = c.text;
    EXPECT_EQ(valueAt(s, 0).in(s), c.value);
  }
  // Three values that are not closed, a closing bracket of the wrong kind, and a closing mark with
  // nothing open.
  for (const char* bad : {"<< /A 1", "[1 2", "(open", "<< /A ] >>", ">>"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(valueAt(bad, 0).ok());
  }

  // An octal escape takes at most three digits, so \0611 is the character 1 (octal 61) followed by
  // a plain 1. A backslash before a line end removes both, CR LF becomes LF, and an unknown escape
  // such as \q loses its backslash. In hex, spaces are skipped and a missing last digit counts as
  // 0: 414 is read as 41 40, "A@".
  const struct {
    const char* literal;
    std::string bytes;
  } strings[] = {
      {"(a\\(b\\)c\\\\)", "a(b)c\\"},
      {"(\\101\\60\\0611)",
       "A01"
       "1"},
      {"(x\\\ny)", "xy"},
      {"(l1\r\nl2)", "l1\nl2"},
      {"(\\n\\t\\q)", "\n\tq"},
      {"<48 65 6C6c6F>", "Hello"},
      {"<414>", std::string("A@")},
  };
  for (const auto& c : strings) {
    SCOPED_TRACE(c.literal);
    EXPECT_EQ(stringOf(c.literal).value_or("-"), c.bytes);
  }
  EXPECT_FALSE(stringOf("/Name"));

  // References in names, strings and comments are none.
  const std::string_view obj = "<< /K [1 0 R (2 0 R) /3#200#20R 4 5 R] %6 0 R\n /L 77 3 R >>";
  // Objects 1, 4 and 77 are real references, two of them with a generation other than 0. The 2 is
  // in a string, the 3 starts a name with escaped spaces, and the 6 is in a comment.
  std::vector<std::uint32_t> nums;
  std::string where;
  ASSERT_TRUE(enumReferences(obj, {0, obj.size()}, [&](Span w, Ref r) {
    nums.push_back(r.num);
    where += std::string(w.in(obj)) + ";";
  }));
  EXPECT_EQ(nums, (std::vector<std::uint32_t>{1, 4, 77}));
  EXPECT_EQ(where, "1 0 R;4 5 R;77 3 R;");
  const std::string_view broken = "<< /K (open >>";
  EXPECT_FALSE(enumReferences(broken, {0, broken.size()}, [](Span, Ref) {}));
}

TEST(ByteReader, FollowsTheXRefChainAndFindsStreamsByIndirectLength) {
  // Object 3's stream length is object 4; an update replaces object 2 and
  // frees object 5.
  std::string base =
      makePdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>",
               "<< /Length 4 0 R >>\nstream\nABCDEF\nendstream", "6", "(old)"});
  // Ten characters are skipped, "startxref" and its newline; the number after them is the offset
  // of the first table.
  const std::size_t prev = std::stoul(base.substr(base.rfind("startxref") + 10));
  const std::size_t obj2 = base.size();
  base += "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 /New true >>\nendobj\n";
  const std::size_t xref = base.size();
  char entry[64];
  // An entry of a classic table has a fixed length of 20 bytes: ten digits, a space, five digits,
  // a space, the letter, a space and the newline. The offset must be taken before the new object
  // is appended, as obj2 is.
  std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", obj2);
  base += std::string("xref\n2 1\n") + entry + "5 1\n0000000000 00001 f \n";
  base += "trailer\n<< /Size 6 /Root 1 0 R /Prev " + std::to_string(prev) + " >>\nstartxref\n" +
          std::to_string(xref) + "\n%%EOF\n";
  writeFile(at("chain.pdf"), base);

  std::string why;
  auto reader = PDFFileReader::open(at("chain.pdf"), &why);
  ASSERT_TRUE(reader) << why;
  const std::string_view s = reader->bytes();
  auto pages = reader->object(2);
  ASSERT_TRUE(pages);
  EXPECT_EQ(pdfbytes::dictValue(s, pages->value, "New").in(s), "true");
  auto stream = reader->object(3);
  ASSERT_TRUE(stream);
  // The length, 6, is in object 4, which the newest table does not list; it is reached through
  // Prev.
  EXPECT_EQ(stream->data.in(s), "ABCDEF");
  // The bytes of "(old)" are still in the file, but the newest table marks object 5 as free and
  // that must win over the older entry.
  EXPECT_FALSE(reader->inUse(5));
  EXPECT_FALSE(reader->object(5));
  EXPECT_EQ(reader->objectLimit(), 6u);

  // Damaged and other shapes are refused at open.
  std::string encrypted = makePdf({"<< /Type /Catalog >>"});
  // The trailer comes after the table, so inserting text here leaves the table's offset and the
  // startxref number correct.
  encrypted.insert(encrypted.find("/Root"), "/Encrypt 1 0 R ");
  // The second case cuts the update's table off and points startxref into the middle of the word
  // "trailer". In the third, Prev holds the offset of its own table, so a reader that did not
  // notice the repeat would go round without end.
  const struct {
    const char* name;
    std::string bytes;
  } refused[] = {
      {"no startxref", base.substr(0, base.find("startxref"))},
      {"startxref elsewhere", base.substr(0, xref) + "trailer\n<< /Size 6 >>\nstartxref\n" +
                                  std::to_string(xref + 2) + "\n%%EOF\n"},
      {"prev loop", base.substr(0, xref) + "xref\n2 1\n" + entry +
                        "trailer\n<< /Size 6 /Root 1 0 R /Prev " + std::to_string(xref) +
                        " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n"},
      {"encrypted", encrypted},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.name);
    writeFile(at("refused.pdf"), r.bytes);
    EXPECT_FALSE(PDFFileReader::open(at("refused.pdf")));
  }
}

// Each file of the corpus, and our writer's output, dropped its last page
// both ways: appended where the file is of the plain shape, left untouched
// otherwise.
TEST(AppendedUpdate, DropsTheLastPageAsTheGraphPathDoesOrLeavesTheFileAlone) {
  std::vector<CorpusFile> files = corpus(at("corpus"));
  {
    auto doc = BVPDFDoc::pdfDocWithPath(files.front().path);
    ASSERT_TRUE(doc->writeToFile(at("ours.pdf")));
    files.push_back({"our writer", at("ours.pdf"), 3});
  }
  // A corpus file without an entry here stops the test at the count check below, so a new kind of
  // file needs its expected outcome added.
  const std::map<std::string, AppendedUpdate> expected = {
      {"cairo", AppendedUpdate::kWritten},      {"our writer", AppendedUpdate::kWritten},
      {"linearized", AppendedUpdate::kWritten}, {"object streams", AppendedUpdate::kNotPlain},
      {"encrypted", AppendedUpdate::kNotPlain}, {"inherited", AppendedUpdate::kNotPlain},
      {"tagged", AppendedUpdate::kNotPlain},    {"jpeg", AppendedUpdate::kWritten},
      {"type3", AppendedUpdate::kNotPlain},
  };
  for (const CorpusFile& f : files) {
    SCOPED_TRACE(f.name);
    ASSERT_TRUE(expected.count(f.name));
    for (const char* title : {kTitle, kWideTitle}) {
      SCOPED_TRACE(title);
      // Works on a copy, because a written update takes the source file away. The result of the
      // previous round is removed too, or the check that a refused file leaves no result would
      // find it.
      const std::string source = at("source.pdf"), result = at("result.pdf"),
                        graph = at("graph.pdf");
      fs::remove(result);
      fs::copy_file(f.path, source, fs::copy_options::overwrite_existing);
      const std::string before = readFile(source);
      std::string why;
      const AppendedUpdate got = appendLastPageDrop(
          source, result, [&](BVPDFDict& info) { edit(info, title); }, &why);
      ASSERT_EQ(got, expected.at(f.name)) << why;
      if (got != AppendedUpdate::kWritten) {
        EXPECT_EQ(readFile(source), before);
        EXPECT_FALSE(fs::exists(result));
        continue;
      }
      // After a written update the old file is gone and its bytes are the start of the result. The
      // graph path therefore loads the corpus file f.path again, not the source.
      EXPECT_FALSE(fs::exists(source));
      const std::string after = readFile(result);
      EXPECT_EQ(after.compare(0, before.size(), before), 0) << "the old bytes stay in front";
      EXPECT_EQ(qpdfCheck(result), 0);

      auto doc = BVPDFDoc::pdfDocWithPath(f.path);
      doc->deleteLastPage();
      edit(*doc->info(), title);
      ASSERT_TRUE(doc->writeToFile(graph));
      EXPECT_EQ(pageCount(result), f.pages - 1);
      EXPECT_EQ(pageTexts(result), pageTexts(graph));
      EXPECT_EQ(titleBytes(result), titleBytes(graph));
      auto back = BVPDFDoc::pdfDocWithPath(result);
      ASSERT_TRUE(back->info());
      EXPECT_EQ(back->info()->integerForKey("BrevoraOverset"), 17);
      EXPECT_EQ(std::dynamic_pointer_cast<BVPDFString>(
                    back->info()->objectForKeyedSubscript("BrevoraShard"))
                    ->data,
                "2/5");
    }
  }
}

TEST(AppendedUpdate, OtherShapesAreLeftToTheGraphPath) {
  const std::string result = at("shape-result.pdf");
  auto withInfo = [](std::vector<std::string> objs) {
    objs.push_back("<< /Producer (test) >>");
    return makePdf(objs, 1, int(objs.size()));
  };
  const std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>";
  // Dropping the page of a one-page file would leave none; two kids with a Count of 3 contradict
  // each other; a Font among the kids is no page; without an info dictionary there is none to
  // edit.
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"one page", withInfo({"<< /Type /Catalog /Pages 2 0 R >>",
                             "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", page})},
      {"count differs", withInfo({"<< /Type /Catalog /Pages 2 0 R >>",
                                  "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 3 >>", page, page})},
      {"kid no page", withInfo({"<< /Type /Catalog /Pages 2 0 R >>",
                                "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>", page,
                                "<< /Type /Font /Parent 2 0 R >>"})},
      {"outlines", withInfo({"<< /Type /Catalog /Pages 2 0 R /Outlines 5 0 R >>",
                             "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>", page, page,
                             "<< /Type /Outlines /Count 0 >>"})},
      {"no info", makePdf({"<< /Type /Catalog /Pages 2 0 R >>",
                           "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>", page, page})},
      {"not a pdf", "hello, world: no PDF at all, not even close"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(at("shape.pdf"), c.bytes);
    std::string why;
    EXPECT_EQ(appendLastPageDrop(
                  at("shape.pdf"), result, [](BVPDFDict&) {}, &why),
              AppendedUpdate::kNotPlain);
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(readFile(at("shape.pdf")), c.bytes);
    EXPECT_FALSE(fs::exists(result));
  }
  // A plain file whose result path is a folder is left alone too.
  writeFile(at("plain.pdf"),
            withInfo({"<< /Type /Catalog /Pages 2 0 R >>",
                      "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>", page, page}));
  fs::create_directories(at("folder.pdf"));
  // The next call uses the same plain.pdf and must succeed, which also proves that this refusal
  // neither moved nor changed it. One of its two pages is then left.
  EXPECT_EQ(appendLastPageDrop(at("plain.pdf"), at("folder.pdf"), [](BVPDFDict&) {}),
            AppendedUpdate::kNotPlain);
  EXPECT_EQ(appendLastPageDrop(at("plain.pdf"), at("plain-out.pdf"), [](BVPDFDict&) {}),
            AppendedUpdate::kWritten);
  EXPECT_EQ(pageCount(at("plain-out.pdf")), 1);
}
