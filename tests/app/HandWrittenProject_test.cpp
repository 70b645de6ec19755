// A project file written by hand (comments, units, its own attribute order,
// blank lines, a tab-indented part) stays as it was written when a command
// changes it: only the lines of what the command changed differ.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "app/RunBrevora.h"

namespace {

using namespace testing_app;

const char* kHandWritten = R"(<?xml version="1.0" encoding="UTF-8"?>
<!-- Raffle tickets for the harbour festival.
     Two rows of two; the logo sits bottom right. -->
<project version="1">

  <layout pageHeight="297mm" pageWidth="210mm" name="Raffle">
    <!-- data: tickets.csv beside this file, blank lines removed -->
    <slug code="cDIC">PEJyZXZvcmE+PHBhdGg+dGlja2V0cy5jc3Y8L3BhdGg+PHJtdkVtcHR5TGluZXM+MTwvcm12RW1wdHlMaW5lcz48L0JyZXZvcmE+AA==</slug>
    <colour name="Sea" id="10" red="0.12" green="0.435" blue="0.545"/>

    <story id="1"><run size="14pt">Ticket &lt;&lt;Ticket&gt;&gt;</run></story>
    <story id="2"><run size="14pt">Ticket &lt;&lt;Ticket&gt;&gt;</run></story>
    <story id="3"><run size="14pt">Ticket &lt;&lt;Ticket&gt;&gt;</run></story>

    <spread pages="1">
      <!-- top row -->
      <box kind="text" id="1" left="20mm" top="20mm" right="100mm" bottom="70.87" story="1">
        <slug code="cDIC">PEJyZXZvcmE+PGZyYW1lTnVtPjE8L2ZyYW1lTnVtPjwvQnJldm9yYT4A</slug>
      </box>
      <box kind="text" id="2"
           left="110mm" top="20mm"
           right="190mm" bottom="70.87"
           story="2">
        <background shade="0.5" colour="10"/>   <!-- a tint of the sea -->
        <slug code="cDIC">PEJyZXZvcmE+PGZyYW1lTnVtPjI8L2ZyYW1lTnVtPjwvQnJldm9yYT4A</slug>
      </box>

	<!-- bottom row, indented with a tab -->
	<box kind="text" id="3" left="20mm" top="3in" right="100mm" bottom="10cm" story="3"/>
	<box kind="none" id="4" left="150mm" top="250mm" right="190mm" bottom="280mm"/>
    </spread>
  </layout>
</project>
<!-- end -->
)";

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(HandWrittenProject, NumberChangesOnlyTheFrameNumbersLines) {
  const std::string dir = makeTempDir();
  const std::string project = dir + "/Raffle.qxp";
  writeFile(project, kHandWritten);
  writeFile(dir + "/tickets.csv", "Ticket\n1\n2\n3\n");

  auto r = runBrevora({"number", project, "--boxes", "1,2,3", "--start", "7"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "box 1: 7\nbox 2: 8\nbox 3: 9\n");

  // Line by line: the file as written, but for the numbers' slugs (box 3
  // had none: its empty-element tag opens to take one, at its own indentation).
  std::vector<std::string> expected = linesOf(kHandWritten);
  auto replace = [&](const std::string& from, const std::vector<std::string>& to) {
    for (std::size_t i = 0; i < expected.size(); ++i) {
      if (expected[i] != from) continue;
      expected.erase(expected.begin() + long(i));
      expected.insert(expected.begin() + long(i), to.begin(), to.end());
      return;
    }
    ADD_FAILURE() << "no line " << from;
  };
  replace(
      "        <slug code=\"cDIC\">PEJyZXZvcmE+PGZyYW1lTnVtPjE8L2ZyYW1lTnVtPjwvQnJldm9yYT4A</slug>",
      {"        <slug "
       "code=\"cDIC\">PEJyZXZvcmE+PGZyYW1lTnVtPjc8L2ZyYW1lTnVtPjwvQnJldm9yYT4A</slug>"});
  replace(
      "        <slug code=\"cDIC\">PEJyZXZvcmE+PGZyYW1lTnVtPjI8L2ZyYW1lTnVtPjwvQnJldm9yYT4A</slug>",
      {"        <slug "
       "code=\"cDIC\">PEJyZXZvcmE+PGZyYW1lTnVtPjg8L2ZyYW1lTnVtPjwvQnJldm9yYT4A</slug>"});
  replace(
      "\t<box kind=\"text\" id=\"3\" left=\"20mm\" top=\"3in\" right=\"100mm\" bottom=\"10cm\" "
      "story=\"3\"/>",
      {"\t<box kind=\"text\" id=\"3\" left=\"20mm\" top=\"3in\" right=\"100mm\" bottom=\"10cm\" "
       "story=\"3\">",
       "\t  <slug code=\"cDIC\">PEJyZXZvcmE+PGZyYW1lTnVtPjk8L2ZyYW1lTnVtPjwvQnJldm9yYT4A</slug>",
       "\t</box>"});
  EXPECT_EQ(linesOf(readFile(project)), expected);

  // The file reads back with the numbers, the data file still found beside it.
  auto info = runBrevora({"info", project});
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("frame 9,"), std::string::npos) << info.out;

  // Numbering again with the same numbers changes nothing at all.
  const std::string once = readFile(project);
  r = runBrevora({"number", project, "--boxes", "1,2,3", "--start", "7"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readFile(project), once);
}

}  // namespace
