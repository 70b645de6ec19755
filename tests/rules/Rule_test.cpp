// The rule model and its storage in a document's metadata.
#include "rules/Rule.h"

#include <gtest/gtest.h>

#include "meta/Metadata.h"

namespace {

Rule makeRule(std::string name, std::string contentOf, std::string replacements) {
  Rule r;
  r.name = std::move(name);
  r.contentOf = std::move(contentOf);
  r.replacements = std::move(replacements);
  return r;
}

std::vector<std::string> names(const std::vector<Rule>& rules) {
  std::vector<std::string> out;
  for (const Rule& r : rules) out.push_back(r.name);
  return out;
}

TEST(Rule, NewRuleIsAnEmptyScriptRule) {
  Rule r = Rule::rule();
  EXPECT_EQ(r.name, "");
  EXPECT_EQ(r.contentOf, "");
  EXPECT_EQ(r.replacements, "");
  EXPECT_TRUE(r.isScriptRule());
}

TEST(Rule, ReplacementsDict) {
  using Dict = std::map<std::string, std::string, std::less<>>;
  struct Case {
    const char* table;
    Dict expected;
  };
  // The last line of a repeated key wins, and only the first = splits, so a=b=c gives the key a
  // and the value b=c. A line without = is dropped. Spaces count on both sides, and only \n ends a
  // line, which leaves a \r at the end of the value.
  const Case cases[] = {
      {"x=1\nx=2", {{"x", "2"}}},
      {"a=b=c", {{"a", "b=c"}}},
      {"no equals sign\nk=v", {{"k", "v"}}},
      {"=empty cell", {{"", "empty cell"}}},
      {" k = v ", {{" k ", " v "}}},
      {"a=1\r\nb=2\r\n", {{"a", "1\r"}, {"b", "2\r"}}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    EXPECT_EQ(makeRule("r", "col", c.table).replacementsDict(), c.expected);
  }
}

TEST(Rule, SortsPlainlyAndListsOtherNames) {
  std::vector<Rule> rules = {makeRule("b", "", "1"), makeRule("A", "", "2"), makeRule("a", "", "3"),
                             makeRule("\xC3\x84", "", "4")};
  sortRules(rules);
  // The order is by bytes: A is 0x41, a is 0x61 and the umlaut starts with 0xC3, so capitals come
  // before small letters and non-ASCII names last.
  EXPECT_EQ(names(rules), (std::vector<std::string>{"A", "a", "b", "\xC3\x84"}));
  // The second argument is the one name to leave out, so a rule can be checked against all the
  // others without clashing with itself.
  EXPECT_EQ(namesForRules(rules, "a"), (std::vector<std::string>{"A", "b", "\xC3\x84"}));
  EXPECT_EQ(namesForRules(rules, ""), names(rules));
}

TEST(Rule, XMLNames) {
  // Digits, hyphens and dots may stand inside a name but not at its start, and a lone 0xFF is
  // refused because it is not UTF-8.
  const std::pair<const char*, bool> cases[] = {
      {"Name", true},
      {"_x", true},
      {"a-b.c", true},
      {"a:b", true},
      {"\xC3\xA9t\xC3\xA9", true},
      {"Rule", true},
      {"", false},
      {"1st", false},
      {"my rule", false},
      {"a&b", false},
      {"-x", false},
      {"\xFF", false},
      {"a<b", false},
      {"tab\there", false},
  };
  for (const auto& [name, valid] : cases) EXPECT_EQ(isXMLName(name), valid) << name;
}

TEST(Rule, NodeIsTheStoredFormByteForByte) {
  struct Case {
    Rule rule;
    const char* xml;
  };
  // A name that is a valid XML name becomes the tag itself. "my rule" has a space, so it moves
  // into the name attribute of a Rule element. Each form has to read back as an equal rule.
  const Case cases[] = {
      {makeRule("Total", "", "return $Price * 2;\nreturn 1"),
       "<Total contentOf=\"\">return $Price * 2;\nreturn 1</Total>"},
      {makeRule("Land", "Country", "D=Deutschland\nF=France"),
       "<Land contentOf=\"Country\">D=Deutschland\nF=France</Land>"},
      {makeRule("my rule", "", "return '<&>'"),
       "<Rule name=\"my rule\" contentOf=\"\">return '&lt;&amp;&gt;'</Rule>"},
      {makeRule("Empty", "", ""), "<Empty contentOf=\"\"/>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    XmlElement node = c.rule.node();
    EXPECT_EQ(xmlStringForNode(node.node()), c.xml);
    EXPECT_EQ(Rule::ruleWithNode(node.node()), c.rule);
  }
}

TEST(Rule, ReadsElementsWrittenElsewhere) {
  XmlElement doc = nodeWithXMLString(
      "<Brevora><Rules>\n  <b>return 1</b><!-- note --><a contentOf=\"City\">x=y</a>"
      "<Rule name=\"2 words\" contentOf=\"\">return 2</Rule><Rule contentOf=\"\">plain</Rule>"
      "</Rules></Brevora>");
  // The white space and the comment between the elements are skipped, and the result is sorted
  // whatever the order in the text: "2" (0x32), "R" (0x52), "a", "b". A Rule element without a
  // name attribute is a rule called Rule.
  std::vector<Rule> rules = rulesForElement(doc.node());
  ASSERT_EQ(rules.size(), 4u);
  EXPECT_EQ(rules[0], makeRule("2 words", "", "return 2"));
  EXPECT_EQ(rules[1], makeRule("Rule", "", "plain"));
  EXPECT_EQ(rules[2], makeRule("a", "City", "x=y"));
  EXPECT_EQ(rules[3], makeRule("b", "", "return 1"));  // no contentOf: a script rule
  EXPECT_TRUE(rulesForElement(nodeWithXMLString("<Brevora/>").node()).empty());
}

class RuleStorage : public ::testing::Test {
 protected:
  void SetUp() override {
    xt::resetHost();
    xt::newProject();
    doc_ = xt::xtGetCurDocRef();
    // A fatal failure in SetUp keeps the test body from running without a document.
    ASSERT_NE(doc_, -1);
  }
  void TearDown() override { xt::resetHost(); }
  DocRef doc_ = -1;
};

TEST_F(RuleStorage, SaveCreatesRulesSortedAndKeepsOtherKeys) {
  setStringForDoc(doc_, "path", "/data/a.csv");
  EXPECT_TRUE(rulesForDoc(doc_).empty());
  std::vector<Rule> rules = {makeRule("b", "", "return 1"), makeRule("A", "Col", "k=v"),
                             makeRule("a b", "", "return 'sp'"), makeRule("a", "", "x\ny")};
  saveRules(rules, doc_);
  // saveRules sorts the caller's own vector, so the later comparison with rulesForDoc needs no
  // sorting of its own.
  EXPECT_EQ(names(rules), (std::vector<std::string>{"A", "a", "a b", "b"}));
  EXPECT_EQ(xmlStringForNode(nodeForDoc(doc_).node()),
            "<Brevora><path>/data/a.csv</path><Rules><A contentOf=\"Col\">k=v</A>"
            "<a contentOf=\"\">x\ny</a><Rule name=\"a b\" contentOf=\"\">return 'sp'</Rule>"
            "<b contentOf=\"\">return 1</b></Rules></Brevora>");
  EXPECT_EQ(rulesForDoc(doc_), rules);

  // Saving again replaces the whole list; an empty list leaves "Rules" empty.
  rules.erase(rules.begin());
  saveRules(rules, doc_);
  EXPECT_EQ(names(rulesForDoc(doc_)), (std::vector<std::string>{"a", "a b", "b"}));
  std::vector<Rule> none;
  saveRules(none, doc_);
  EXPECT_TRUE(rulesForDoc(doc_).empty());
  EXPECT_EQ(stringForDoc(doc_, "path"), "/data/a.csv");
}

TEST_F(RuleStorage, TextKeepsItsLineBreaks) {
  // A table pasted with CR LF line ends keeps the CR at the end of each value
  // once stored, and a lone CR stays too.
  std::vector<Rule> rules = {makeRule("Land", "Country", "D=Deutschland\r\nF=France\r\n"),
                             makeRule("Old", "", "var a = 1;\rreturn a")};
  saveRules(rules, doc_);
  std::vector<Rule> stored = rulesForDoc(doc_);
  // XML parsing turns a raw CR LF or a lone CR into LF, so this fails if the text is ever written
  // with bare CRs and parsed again.
  EXPECT_EQ(stored, rules);
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].replacementsDict().at("D"), "Deutschland\r");
}

TEST_F(RuleStorage, NamesThatAreNoElementNamesSurvive) {
  // Raw tabs and line feeds in an XML attribute are read back as spaces, so they must be escaped
  // when written. The empty name must also be stored differently from a Rule element with no name
  // attribute, which reads as Rule.
  const char* odd[] = {"1st",  "with space", "a&b<c>\"d'",        "tab\tand\nline",
                       "Rule", "",           "\xE2\x82\xAC price"};
  std::vector<Rule> rules;
  for (const char* name : odd) rules.push_back(makeRule(name, "", std::string("return '") + name));
  saveRules(rules, doc_);
  // odd is not in sorted order; the lists still match because saveRules has sorted rules by now.
  EXPECT_EQ(rulesForDoc(doc_), rules);
}

}  // namespace
