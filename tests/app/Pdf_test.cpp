// brevora pdf: the engine's post-processing steps from the command line.

#include <gtest/gtest.h>

#include <filesystem>

#include "RunBrevora.h"
#include "pdf/PdfTestUtil.h"

using testing_app::makeTempDir;
using testing_app::runBrevora;

namespace {

// Runs the pdf subcommands roundtrip, drop-last, underlay and backgrounds through runBrevora and
// judges them by exit status, messages and the files they leave. The fixture keeps one working
// folder in dir_, which at() turns into full paths and pdf() fills with generated input documents.
// Results are checked from outside with pdftest helpers, qpdf and pdftotext. Across the tests
// status 0 means success, 1 a refused input or output, and 2 a wrong command line. Several tests
// reuse one output name on purpose, so the order of their steps matters.
class PdfCommand : public ::testing::Test {
 protected:
  // gtest builds a new fixture and calls SetUp before each test, so dir_ is set before at() or
  // pdf() uses it.
  void SetUp() override { dir_ = makeTempDir(); }
  std::string at(const std::string& name) { return dir_ + "/" + name; }
  std::string pdf(const std::string& name, int pages) {
    pdftest::writeFile(at(name), pdftest::simplePdf(pages));
    return at(name);
  }
  std::string dir_;
};

}  // namespace

TEST_F(PdfCommand, RoundtripAndDropLastWriteSoundFiles) {
  std::string in = pdf("in.pdf", 3);
  auto r = runBrevora({"pdf", "roundtrip", in, "-o", at("rt.pdf")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(pdftest::qpdfCheck(at("rt.pdf")), 0);
  EXPECT_EQ(pdftest::pageCount(at("rt.pdf")), 3);
  // Compares extracted text, not bytes, so a roundtrip may lay the file out differently as long as
  // the pages read the same.
  EXPECT_EQ(pdftest::pdfText(at("rt.pdf")), pdftest::pdfText(in));

  r = runBrevora({"pdf", "drop-last", in, "--output", at("dl.pdf")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(pdftest::pageCount(at("dl.pdf")), 2);
  EXPECT_EQ(pdftest::pdfText(at("dl.pdf")).find("Page 3"), std::string::npos);
}

TEST_F(PdfCommand, UnderlayDropsTheLastPageAndLaysTheBackgroundUnder) {
  std::string in = pdf("in.pdf", 4), bg = at("bg.pdf");
  std::string art = pdftest::simplePdf(1);
  // Both strings are 17 characters long, so the byte offsets and stream length already recorded in
  // the PDF stay right. If simplePdf stopped writing the searched text, find would give npos and
  // replace would throw std::out_of_range.
  art.replace(art.find("20 50 Td (Page 1)"), 17, "20 80 Td (Backdr)");  // same length
  pdftest::writeFile(bg, art);
  auto r = runBrevora({"pdf", "underlay", bg, in, "-o", at("out.pdf"), "--drop-last"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(pdftest::qpdfCheck(at("out.pdf")), 0);
  EXPECT_EQ(pdftest::pageCount(at("out.pdf")), 3);
  EXPECT_EQ(pdftest::pdfText(at("out.pdf")).find("Page 4"), std::string::npos);
  // Each page shows the background's text under its own.
  std::string page3 = pdftest::run("pdftotext -f 3 -l 3 " + at("out.pdf") + " -").out;
  // The background has a single page, so finding its text on page 3 shows that it is repeated and
  // not used up by page 1.
  EXPECT_NE(page3.find("Backdr"), std::string::npos) << page3;
  EXPECT_NE(page3.find("Page 3"), std::string::npos) << page3;
  // The --qdf form writes content streams uncompressed, which lets a plain string search find the
  // drawing operators.
  std::string plain = pdftest::run("qpdf --qdf " + at("out.pdf") + " -").out;
  // The q and Q pair keeps the placement from leaking into the page's own drawing, and the matrix
  // 1 0 0 1 0 0 neither scales nor moves the background.
  EXPECT_NE(plain.find("q 1 0 0 1 0.000000 0.000000 cm /Bv1 Do Q"), std::string::npos);
}

TEST_F(PdfCommand, BackgroundsNeedAFileForEveryPage) {
  // Three pages need three list lines: a, b, a. A file may be named twice, and b shows that a
  // background with two pages is accepted too.
  std::string in = pdf("in.pdf", 3), a = pdf("a.pdf", 1), b = pdf("b.pdf", 2);
  pdftest::writeFile(at("list.txt"), a + "\n" + b + "\n" + a + "\n");
  auto r = runBrevora({"pdf", "backgrounds", in, "--list", at("list.txt"), "-o", at("out.pdf")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(pdftest::qpdfCheck(at("out.pdf")), 0);
  EXPECT_EQ(pdftest::pageCount(at("out.pdf")), 3);

  pdftest::writeFile(at("short.txt"), a + "\n" + b + "\n");
  // The old content acts as a marker: a refused run must leave an existing output file untouched.
  pdftest::writeFile(at("keep.pdf"), "old");
  r = runBrevora({"pdf", "backgrounds", in, "--list", at("short.txt"), "-o", at("keep.pdf")});
  EXPECT_EQ(r.status, 1);
  // The short list ends in a newline and still counts as 2 files, so the final newline adds no
  // entry.
  EXPECT_NE(r.err.find("2 files"), std::string::npos) << r.err;
  EXPECT_EQ(pdftest::readFile(at("keep.pdf")), "old");
  pdftest::writeFile(at("empty.txt"), "");
  r = runBrevora({"pdf", "backgrounds", in, "--list", at("empty.txt"), "-o", at("keep.pdf")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(pdftest::readFile(at("keep.pdf")), "old");
}

TEST_F(PdfCommand, BadInputFailsCleanlyAndWritesNothing) {
  std::string good = pdftest::simplePdf(2);
  pdftest::writeFile(at("text.pdf"), "Dear reader, this is no PDF.\n");
  pdftest::writeFile(at("cut.pdf"), good.substr(0, 40));
  pdftest::writeFile(at("plain.pdf"), good);
  // The first argument after --encrypt is the user password, so this file cannot even be opened
  // without one.
  pdftest::run("qpdf --encrypt secret owner 256 -- " + at("plain.pdf") + " " + at("locked.pdf"));
  pdftest::writeFile(at("garbled.pdf"), "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n" + std::string(300, '\x9b'));
  // The catalog has no /Pages entry, so the file has PDF structure but nothing to process.
  pdftest::writeFile(at("nopages.pdf"), pdftest::makePdf({"<< /Type /Catalog >>"}));
  // Two entries match the two pages of plain.pdf, so the count cannot be the reason for a refusal.
  pdftest::writeFile(at("list.txt"), at("plain.pdf") + "\n" + at("plain.pdf") + "\n");
  struct Case {
    std::string file;
    std::string says;
  } cases[] = {
      {at("text.pdf"), "not a readable PDF"},    {at("cut.pdf"), "not a readable PDF"},
      {at("missing.pdf"), "no such file"},       {at("locked.pdf"), "password"},
      {at("garbled.pdf"), "not a readable PDF"}, {at("nopages.pdf"), "no pages"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // Puts the bad file in each role in turn: roundtrip input, underlay background, underlay
    // document and backgrounds document. Six files in four roles make 24 runs.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"pdf", "roundtrip", c.file, "-o", at("out.pdf")},
          std::vector<std::string>{"pdf", "underlay", c.file, at("plain.pdf"), "-o", at("out.pdf")},
          std::vector<std::string>{"pdf", "underlay", at("plain.pdf"), c.file, "-o", at("out.pdf"),
                                   "--drop-last"},
          std::vector<std::string>{"pdf", "backgrounds", c.file, "--list", at("list.txt"), "-o",
                                   at("out.pdf")}}) {
      auto r = runBrevora(args);
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
      // The output name is shared by all runs and never removed, so one stray file would fail the
      // later checks as well.
      EXPECT_FALSE(std::filesystem::exists(at("out.pdf")));
    }
  }
}

TEST_F(PdfCommand, UsageErrorsAndHelp) {
  std::string in = pdf("in.pdf", 1);
  EXPECT_EQ(runBrevora({"pdf", "--help"}).status, 0);
  EXPECT_NE(runBrevora({"pdf", "--help"}).out.find("underlay"), std::string::npos);
  // The input is readable, so status 2 must come from the arguments: no subcommand, no output, an
  // unknown subcommand, no --list, and an unknown option.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"pdf"}, std::vector<std::string>{"pdf", "roundtrip", in},
        std::vector<std::string>{"pdf", "squash", in, "-o", at("o.pdf")},
        std::vector<std::string>{"pdf", "backgrounds", in, "-o", at("o.pdf")},
        std::vector<std::string>{"pdf", "roundtrip", in, "-o", at("o.pdf"), "--fast"}}) {
    EXPECT_EQ(runBrevora(args).status, 2);
  }
}

TEST_F(PdfCommand, BackgroundsRefuseListsThatAreNoTextOrNameNoReadablePdf) {
  const std::string in = pdf("in.pdf", 2), a = pdf("a.pdf", 1);
  pdftest::writeFile(at("note.txt"), "just words\n");
  // The name holds a raw escape byte, which a terminal would obey if the message printed it
  // unchanged.
  const std::string odd = at("odd\x1b[2Jname.pdf");
  struct Case {
    std::string list;  // the list file's bytes
    std::string says;
  };
  // Lists start with a usable file for page 1, so the refusal has to come from what follows. The
  // message must name the offending entry, or the list itself when its bytes are no text; C0 AF,
  // for one, never occurs in valid UTF-8.
  const std::vector<Case> cases = {
      {a + "\n" + at("note.txt") + "\n", at("note.txt") + ": not a readable PDF"},
      {a + "\n" + at("gone.pdf") + "\n", at("gone.pdf") + ": no such file"},
      {a + "\n" + dir_ + "\n", dir_ + ": is a folder"},
      {a + "\n" + odd + "\n", at("odd\\x1B[2Jname.pdf") + ": no such file"},
      {a + "\n" + a + "\n\x00\x01\x02" + std::string(1, '\0'), "list.txt: not a text file"},
      {a + "\n\xC0\xAF" + a + "\n", "list.txt: not a text file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    pdftest::writeFile(at("list.txt"), c.list);
    auto r = runBrevora({"pdf", "backgrounds", in, "--list", at("list.txt"), "-o", at("out.pdf")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    // The escape byte must appear only in its printable form \x1B.
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(at("out.pdf")));
  }
  // An empty line leaves its page as it is.
  pdftest::writeFile(at("list.txt"), a + "\n\n");
  auto r = runBrevora({"pdf", "backgrounds", in, "--list", at("list.txt"), "-o", at("out.pdf")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, at("out.pdf") + ": 2 pages\n");
  EXPECT_EQ(pdftest::qpdfCheck(at("out.pdf")), 0);
}

TEST_F(PdfCommand, OutputIsRefusedWhenItNamesAnInputAndDashIsStandardOutput) {
  const std::string in = pdf("in.pdf", 2), bg = pdf("bg.pdf", 1);
  pdftest::writeFile(at("list.txt"), bg + "\n" + bg + "\n");
  const std::string before = pdftest::readFile(in);
  // The output is compared with more than the main argument: also the same file spelled with /./,
  // the background, the list file, and a PDF named only inside the list.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"pdf", "roundtrip", in, "-o", in},
        std::vector<std::string>{"pdf", "drop-last", in, "-o", dir_ + "/./in.pdf"},
        std::vector<std::string>{"pdf", "underlay", bg, in, "-o", bg},
        std::vector<std::string>{"pdf", "backgrounds", in, "--list", at("list.txt"), "-o",
                                 at("list.txt")},
        std::vector<std::string>{"pdf", "backgrounds", in, "--list", at("list.txt"), "-o", bg}}) {
    SCOPED_TRACE(args[1] + " " + args.back());
    auto r = runBrevora(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("is one of the command's inputs"), std::string::npos) << r.err;
  }
  // The refusal has to come before any writing, so the inputs still hold what they held.
  EXPECT_EQ(pdftest::readFile(in), before);
  EXPECT_EQ(pdftest::pageCount(bg), 1);

  auto r = runBrevora({"pdf", "underlay", bg, in, "-o", "-"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Standard output must carry the PDF alone, since any message printed there would end up in
  // piped.pdf.
  pdftest::writeFile(at("piped.pdf"), r.out);
  EXPECT_EQ(pdftest::qpdfCheck(at("piped.pdf")), 0);
  EXPECT_EQ(pdftest::pageCount(at("piped.pdf")), 2);
}
