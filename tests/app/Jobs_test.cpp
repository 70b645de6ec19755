// End-to-end tests of a run split over processes: brevora run --jobs N,
// brevora run --shard I/N with brevora pdf join, and the shards run by GNU
// parallel. The joined output must equal the one-process run page for page
// (pdftotext per page, page boxes from pdfinfo).

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "app/RunBrevora.h"

using namespace testing_app;

namespace fs = std::filesystem;

namespace {

// What a reader sees of the file: every page's text, then its boxes.
struct PdfPages {
  std::vector<std::string> texts;
  std::string boxes;
};

PdfPages readPages(const std::string& pdf) {
  PdfPages p;
  const std::string text = shell("pdftotext -q '" + pdf + "' -");
  std::size_t start = 0, end;
  while ((end = text.find('\f', start)) != std::string::npos) {
    p.texts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  p.boxes = shell("pdfinfo -box -f 1 -l 100000 '" + pdf + "' | grep '^Page '");
  return p;
}

void expectSamePages(const std::string& expected, const std::string& actual) {
  EXPECT_TRUE(qpdfCheck(actual)) << actual << " does not pass qpdf --check";
  const PdfPages a = readPages(expected), b = readPages(actual);
  ASSERT_FALSE(a.texts.empty());
  ASSERT_EQ(a.texts.size(), b.texts.size()) << actual;
  for (std::size_t i = 0; i < a.texts.size(); ++i)
    EXPECT_EQ(a.texts[i], b.texts[i]) << actual << ", page " << i + 1;
  EXPECT_EQ(a.boxes, b.boxes) << actual;
}

std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct SplitCase {
  const char* example;
  const char* project;
  std::vector<std::string> options;  // the run's options; "@/" stands for the example's folder
  const char* result;                // the run's result in the folder Brevora
};

// Normal order with the letter's logo, cut-and-stack order, the static
// boxes exported apart and laid under the variable pages, and per-record
// backgrounds with pictures, QR codes and rules.
const SplitCase kCases[] = {
    {"letter", "Letter.qxp", {"--pdf-style", "Default", "--yes"}, "Letter_1-20.pdf"},
    {"tickets",
     "Tickets.qxp",
     {"--data", "@/tickets.csv", "--pdf-style", "Default", "--cut-and-stack", "--range", "1-38"},
     "Tickets_1-40.pdf"},
    {"letter",
     "Letter.qxp",
     {"--pdf-style", "Default", "--var-data-only", "--merge-static", "--range", "2-19"},
     "Letter_2-19.pdf"},
    {"badges", "Badges.qxp", {}, "Badges_1-6.pdf"},
};

TEST(Jobs, JobsAndJoinedShardsEqualTheOneProcessRun) {
  for (const SplitCase& c : kCases) {
    SCOPED_TRACE(std::string(c.example) + " " + c.result);
    const std::string dir = copyExample(c.example);
    std::vector<std::string> run = with({"run", dir + "/" + c.project}, c.options);
    for (std::string& a : run)
      if (a.rfind("@/", 0) == 0) a = dir + a.substr(1);
    const std::string result = dir + "/Brevora/" + c.result;

    auto one = runBrevora(with(run, {"--jobs", "1"}));
    ASSERT_EQ(one.status, 0) << one.err;
    const std::string single = dir + "/single.pdf";
    fs::rename(result, single);

    auto jobs = runBrevora(with(run, {"--jobs", "4"}));
    ASSERT_EQ(jobs.status, 0) << jobs.err;
    EXPECT_EQ(jobs.out, result + "\n");
    expectSamePages(single, result);
    EXPECT_EQ(shell("pdfinfo '" + result + "' | grep '^Title:'"),
              shell("pdfinfo '" + single + "' | grep '^Title:'"));
    // Nothing but the result is left in the output folder.
    EXPECT_EQ(entries(dir + "/Brevora"), std::vector<std::string>{c.result});

    std::vector<std::string> join = {"pdf", "join"};
    for (int i = 3; i >= 0; --i) {  // the join takes the parts in shard order
      const std::string part = dir + "/part" + std::to_string(i) + ".pdf";
      auto shard = runBrevora(with(run, {"--shard", std::to_string(i) + "/4", "-o", part}));
      ASSERT_EQ(shard.status, 0) << shard.err;
      join.push_back(part);
    }
    join.insert(join.end(), {"-o", dir + "/joined.pdf"});
    auto joined = runBrevora(join);
    ASSERT_EQ(joined.status, 0) << joined.err;
    expectSamePages(single, dir + "/joined.pdf");
  }
}

TEST(Jobs, JoinRefusesPartsThatDoNotMakeOneRun) {
  const std::string dir = copyExample("letter");
  const std::vector<std::string> run = {"run", dir + "/Letter.qxp", "--pdf-style", "Default"};
  auto part = [&](const std::string& shard, const std::string& name,
                  const std::vector<std::string>& more = {}) {
    auto r = runBrevora(with(run, with(more, {"--shard", shard, "-o", dir + "/" + name})));
    EXPECT_EQ(r.status, 0) << r.err;
    return dir + "/" + name;
  };
  const std::string p0 = part("0/3", "p0.pdf"), p1 = part("1/3", "p1.pdf"),
                    p2 = part("2/3", "p2.pdf");
  const std::string other = part("1/3", "other.pdf", {"--range", "1-19"});
  const std::string two = part("1/2", "two.pdf");
  auto plain = runBrevora(with(run, {"--jobs", "1"}));
  ASSERT_EQ(plain.status, 0) << plain.err;
  const std::string single = dir + "/Brevora/Letter_1-20.pdf";
  struct Refusal {
    std::vector<std::string> parts;
    const char* message;
  };
  const Refusal refusals[] = {
      {{p0, p2}, "shard 1/3 is missing"},        {{p0, other, p2}, "a part of another run"},
      {{p0, two, p2}, "a part of another run"},  {{p0, p1, p1, p2}, "shard 1/3 is given twice"},
      {{p0, single, p2}, "not a part of a run"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.message);
    auto j = runBrevora(with(with({"pdf", "join"}, r.parts), {"-o", dir + "/out.pdf"}));
    EXPECT_EQ(j.status, 1);
    EXPECT_NE(j.err.find(r.message), std::string::npos) << j.err;
    EXPECT_FALSE(fs::exists(dir + "/out.pdf"));
  }
  auto ok = runBrevora({"pdf", "join", p1, p0, p2, "-o", dir + "/out.pdf"});
  ASSERT_EQ(ok.status, 0) << ok.err;
  expectSamePages(single, dir + "/out.pdf");
}

// A part rewritten by another tool (object streams, which the byte-level
// join does not read) makes the join load the parts as graphs: the same
// pages come out. (Page boxes may differ in the third decimal: the graph
// writer cuts reals there.)
TEST(Jobs, PartsOfAnotherShapeAreJoinedAsGraphs) {
  const std::string dir = copyExample("letter");
  const std::vector<std::string> run = {"run", dir + "/Letter.qxp", "--pdf-style", "Default"};
  auto one = runBrevora(with(run, {"--jobs", "1"}));
  ASSERT_EQ(one.status, 0) << one.err;
  for (const char* shard : {"0/2", "1/2"}) {
    auto r = runBrevora(with(run, {"--shard", shard, "-o", dir + "/p" + shard[0] + ".pdf"}));
    ASSERT_EQ(r.status, 0) << r.err;
  }
  int status = -1;
  shell("qpdf --object-streams=generate '" + dir + "/p1.pdf' '" + dir + "/p1x.pdf'", &status);
  ASSERT_EQ(status, 0);
  auto joined =
      runBrevora({"pdf", "join", dir + "/p0.pdf", dir + "/p1x.pdf", "-o", dir + "/j.pdf"});
  ASSERT_EQ(joined.status, 0) << joined.err;
  EXPECT_TRUE(qpdfCheck(dir + "/j.pdf"));
  EXPECT_EQ(readPages(dir + "/j.pdf").texts, readPages(dir + "/Brevora/Letter_1-20.pdf").texts);
  EXPECT_EQ(shell("pdfinfo '" + dir + "/j.pdf' | grep '^Title:'"), "Title:           j\n");
}

TEST(Jobs, ShardOptionsAreChecked) {
  const std::string dir = copyExample("letter");
  const std::vector<std::vector<std::string>> usage = {
      {"--shard", "4/4"},
      {"--shard", "1"},
      {"--shard", "0/2", "--jobs", "2"},
      {"--jobs", "0"},
      {"-o", dir + "/part.pdf"},
      {"--progress-lines"},
      {"--shard", "0/2", "--split", "1"},
  };
  for (const auto& extra : usage) {
    SCOPED_TRACE(extra[0] + " " + extra[1 % extra.size()]);
    auto r = runBrevora(with({"run", dir + "/Letter.qxp", "--pdf-style", "Default"}, extra));
    EXPECT_EQ(r.status, 2) << r.err;
  }
  // More shards than copies, and a merged document: refused, nothing written.
  auto empty = runBrevora({"run", dir + "/Letter.qxp", "--pdf-style", "Default", "--range", "1-2",
                           "--shard", "0/3", "-o", dir + "/part.pdf"});
  EXPECT_EQ(empty.status, 1);
  EXPECT_NE(empty.err.find("has no copies"), std::string::npos) << empty.err;
  auto document = runBrevora(
      {"run", dir + "/Letter.qxp", "--document", "--shard", "0/2", "-o", dir + "/part.pdf"});
  EXPECT_EQ(document.status, 1);
  EXPECT_FALSE(fs::exists(dir + "/part.pdf"));
}

// A shard that meets overset text or a missing picture (report) writes its
// part with the report, for its join, and fails saying so, with the page of
// the whole run: not with the run's message that nothing was written.
TEST(Jobs, AShardWithAReportWritesItsPartAndSaysSo) {
  const std::string letter = copyExample("letter");
  std::string csv = "Title;Name;Company;Street;ZIP;City;Country\n";
  for (int i = 1; i <= 12; ++i)
    csv += "Frau;Anna " + std::to_string(i) + ";;" + (i == 8 ? std::string(4000, 'x') : "Weg 1") +
           ";1;Ort;D\n";
  writeFile(letter + "/long.csv", csv);
  const std::string badges = copyExample("badges");  // photos/dmitri.png (record 4) is missing
  struct Case {
    std::vector<std::string> run;
    std::string part, message;
  } cases[] = {
      {{letter + "/Letter.qxp", "--data", letter + "/long.csv", "--overset", "report"},
       letter + "/part.pdf",
       "overset text on output page 8; the part was written with this report"},
      {{badges + "/Badges.qxp", "--data", badges + "/badges.csv", "--missing-images", "report"},
       badges + "/part.pdf",
       "the picture photos/dmitri.png is missing (page 4, record 4); the part was written"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.run[0]);
    auto r = runBrevora(with(with({"run"}, c.run),
                             {"--pdf-style", "Default", "--yes", "--shard", "1/2", "-o", c.part}));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("nothing was written"), std::string::npos) << r.err;
    EXPECT_TRUE(qpdfCheck(c.part));
  }
}

// A worker that dies fails the run: the others are stopped and neither the
// result nor any part is left.
TEST(Jobs, AFailedWorkerFailsTheRunWithNoOutput) {
  const std::string dir = copyExample("letter");
  std::string csv = "Title;Name;Company;Street;ZIP;City;Country\n";
  for (int i = 0; i < 6000; ++i) csv += "Frau;Anna " + std::to_string(i) + ";;Weg 1;1;Ort;D\n";
  writeFile(dir + "/many.csv", csv);
  const std::string err = dir + "/err.txt";
  const pid_t child = startBrevora({"run", dir + "/Letter.qxp", "--data", dir + "/many.csv",
                                    "--pdf-style", "Default", "--yes", "--jobs", "3"},
                                   err);
  // Kill one worker once the workers run.
  std::string workers;
  for (int i = 0; i < 1000 && workers.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    workers = shell("pgrep -P " + std::to_string(child) + " | head -1");
  }
  ASSERT_FALSE(workers.empty());
  kill(std::stoi(workers), SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(readFile(err).find("brevora run: worker"), std::string::npos) << readFile(err);
  EXPECT_EQ(entries(dir + "/Brevora"), std::vector<std::string>{});
}

// The recipe of the scaling guide on one machine: GNU parallel runs the
// shards as local jobs, then the parts are joined.
TEST(Jobs, ShardsRunByGnuParallelJoinIntoTheRun) {
  int status = -1;
  shell("parallel --version >/dev/null 2>&1", &status);
  if (status != 0) GTEST_SKIP() << "GNU parallel is not installed (Debian package parallel)";
  const std::string dir = copyExample("tickets");
  const std::string b = brevoraPath();
  auto one = runBrevora({"run", dir + "/Tickets.qxp", "--data", dir + "/tickets.csv", "--pdf-style",
                         "Default", "--jobs", "1"});
  ASSERT_EQ(one.status, 0) << one.err;
  const std::string command =
      "cd '" + dir + "' && parallel --will-cite --halt now,fail=1 -j 3 '" + b +
      "' run Tickets.qxp --data tickets.csv --pdf-style Default --shard {}/3 -o part{}.pdf "
      "::: 0 1 2 2>&1 && '" +
      b + "' pdf join part0.pdf part1.pdf part2.pdf -o joined.pdf 2>&1";
  const std::string out = shell(command, &status);
  ASSERT_EQ(status, 0) << out;
  expectSamePages(dir + "/Brevora/Tickets_1-40.pdf", dir + "/joined.pdf");
}

}  // namespace

namespace {

// Overset text on two copies in different blocks: the split run reports the
// first by output page, as one process does, and fails.
TEST(Jobs, TheFirstOversetReportByOutputPageIsTheRunsReport) {
  const std::string dir = copyExample("letter");
  std::string csv = readFile(dir + "/addresses.csv");
  std::vector<std::string> lines;
  for (std::size_t start = 0, end; (end = csv.find('\n', start)) != std::string::npos;
       start = end + 1)
    lines.push_back(csv.substr(start, end - start));
  const std::string longStreet(4000, 'x');
  for (int record : {17, 8}) {  // lines[record] is record number `record`
    std::string& line = lines[std::size_t(record)];
    const std::size_t street = line.find(';', line.find(';', line.find(';') + 1) + 1);
    line.insert(street + 1, longStreet);
  }
  std::string changed;
  for (const std::string& l : lines) changed += l + "\n";
  writeFile(dir + "/long.csv", changed);
  const std::vector<std::string> run = {
      "run",     dir + "/Letter.qxp", "--data", dir + "/long.csv", "--pdf-style",
      "Default", "--overset",         "report", "--yes",           "--json"};
  auto one = runBrevora(with(run, {"--jobs", "1"}));
  auto four = runBrevora(with(run, {"--jobs", "4"}));
  EXPECT_EQ(one.status, 1) << one.err;
  EXPECT_EQ(four.status, 1) << four.err;
  EXPECT_NE(one.out.find("\"overset\":{\"page\":8}"), std::string::npos) << one.out;
  EXPECT_NE(four.out.find("\"overset\":{\"page\":8}"), std::string::npos) << four.out;
  // The same one message; the first run also stored the data file and
  // --overset, and said so.
  EXPECT_EQ(one.err.rfind(four.err + "brevora run: settings saved to ", 0), 0u) << one.err;
}

}  // namespace

namespace {

// Ctrl-C (SIGINT to the run alone, as a supervisor sends it) ends every
// worker and leaves neither a part nor the result behind.
TEST(Jobs, InterruptedSplitRunEndsItsWorkersAndLeavesNoFile) {
  const std::string dir = copyExample("letter");
  std::string csv = "Title;Name;Company;Street;ZIP;City;Country\n";
  for (int i = 0; i < 6000; ++i) csv += "Frau;Anna " + std::to_string(i) + ";;Weg 1;1;Ort;D\n";
  writeFile(dir + "/many.csv", csv);
  const pid_t child = startBrevora({"run", dir + "/Letter.qxp", "--data", dir + "/many.csv",
                                    "--pdf-style", "Default", "--yes", "--jobs", "3"});
  std::string workers;
  for (int i = 0; i < 1000 && workers.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    workers = shell("pgrep -P " + std::to_string(child));
  }
  ASSERT_FALSE(workers.empty());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the workers are exporting
  kill(child, SIGINT);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
  for (std::size_t start = 0, end; (end = workers.find('\n', start)) != std::string::npos;
       start = end + 1)
    EXPECT_NE(kill(std::stoi(workers.substr(start, end - start)), 0), 0) << "a worker is left";
  EXPECT_EQ(entries(dir + "/Brevora"), std::vector<std::string>{});
}

}  // namespace

namespace {

// --keep-static keeps the static PDF of a run over workers as it does in
// one process; without it the run leaves only its result.
TEST(Jobs, KeepStaticKeepsTheStaticPdfOfARunOverWorkers) {
  const std::string dir = copyExample("letter");
  const std::vector<std::string> run = {"run",
                                        dir + "/Letter.qxp",
                                        "--pdf-style",
                                        "Default",
                                        "--var-data-only",
                                        "--merge-static",
                                        "--range",
                                        "1-12",
                                        "--yes"};
  auto one = runBrevora(with(run, {"--keep-static", "--jobs", "1"}));
  ASSERT_EQ(one.status, 0) << one.err;
  const std::string kept = dir + "/Brevora/Letter.pdf";
  ASSERT_TRUE(fs::exists(kept));
  fs::rename(kept, dir + "/single-static.pdf");
  fs::rename(dir + "/Brevora/Letter_1-12.pdf", dir + "/single.pdf");

  auto four = runBrevora(with(run, {"--keep-static", "--jobs", "4"}));
  ASSERT_EQ(four.status, 0) << four.err;
  EXPECT_EQ(entries(dir + "/Brevora"), (std::vector<std::string>{"Letter.pdf", "Letter_1-12.pdf"}));
  expectSamePages(dir + "/single-static.pdf", kept);
  expectSamePages(dir + "/single.pdf", dir + "/Brevora/Letter_1-12.pdf");

  fs::remove_all(dir + "/Brevora");
  auto dropped = runBrevora(with(run, {"--jobs", "4"}));
  ASSERT_EQ(dropped.status, 0) << dropped.err;
  EXPECT_EQ(entries(dir + "/Brevora"), std::vector<std::string>{"Letter_1-12.pdf"});
}

}  // namespace
