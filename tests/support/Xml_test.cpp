/*
 * Exercises the XML helpers on small documents: reading and writing child text and attributes by
 * name, parsing with a fallback, XPath lookups and the nesting limit. Most tests parse or build an
 * element, change it through the setters and compare the serialized text, which also shows that
 * refused calls left nothing behind. Lookups that find nothing answer with the caller's default,
 * an empty node or a null document, so the tests keep an absent child apart from an empty one. The
 * last test covers the stringForKey overloads that read a Dictionary or a Value.
 */
#include "support/Xml.h"

#include <gtest/gtest.h>

#include "TempDir.h"
#include "support/Dictionary.h"

namespace {

// Uses EXPECT because the ASSERT macros return without a value and so can't stand in a function
// that returns one. After a failure the caller goes on with an empty element, and the trace shows
// the text that did not parse.
XmlElement parse(const char* text) {
  XmlElement e = nodeWithXMLString(text);
  EXPECT_TRUE(e) << text;
  return e;
}

}  // namespace

TEST(XmlKeys, StringForKeyTakesWholeTextOfFirstChild) {
  XmlElement e = parse(
      "<Brevora><path>/a/<![CDATA[b&c]]>.csv</path><path>second</path><empty/>"
      "<nested>x<i>y</i>z</nested></Brevora>");
  EXPECT_EQ(stringForKey(e, "path", "def"), "/a/b&c.csv");
  EXPECT_EQ(stringForKey(e, "empty", "def"), "");
  EXPECT_EQ(stringForKey(e, "missing", "def"), "def");
  // Text is gathered from all levels below the child in document order, so x, the y inside <i> and
  // z join to "xyz".
  EXPECT_EQ(stringForKey(e, "nested", ""), "xyz");
  EXPECT_EQ(optionalStringForKey(e, "missing"), std::nullopt);
  EXPECT_EQ(stringForKey(pugi::xml_node(), "path", "def"), "def");
  EXPECT_EQ(xmlElementForName(e, "path").next_sibling(),
            xmlElementForName(e, "path").next_sibling("path"));
  EXPECT_FALSE(xmlElementForName(e, "Path"));
}

TEST(XmlKeys, WhiteSpaceOnlyTextIsKept) {
  XmlElement e = parse("<r>\n  <k> </k>\n  <t>\t</t>\n  <n><i/> </n>\n</r>");
  EXPECT_EQ(stringForKey(e, "k", "def"), " ");
  EXPECT_EQ(stringForKey(e, "t", "def"), "\t");
  // Between elements white space is layout, not text.
  EXPECT_EQ(stringForKey(e, "n", "def"), "");
  // The blank comes from <k> and the tab from <t>. The line breaks and indents between the
  // elements add nothing, and neither does the blank after <i/> in <n>.
  EXPECT_EQ(stringValue(e), " \t");
  setStringForKey(e, "sep", " ");
  // The setter's blank must survive writing and parsing again, even in the formatted output, where
  // a layout pass could swallow it or add to it.
  XmlElement again = parse(xmlStringForNode(e, true).c_str());
  EXPECT_EQ(stringForKey(again, "sep", ""), " ");
  EXPECT_EQ(stringForKey(again, "k", ""), " ");
  TempDir dir;
  auto doc = xmlDocWithPath(dir.write("k.xml", "<r><k> </k></r>"));
  ASSERT_TRUE(doc);
  EXPECT_EQ(stringForKey(doc->document_element(), "k", ""), " ");
}

TEST(XmlKeys, IntegerForKeyReadsTheLeadingInteger) {
  XmlElement e =
      parse("<m><a>12</a><b></b><c> -3px</c><d>x5</d><e>99999999999999999999</e><f>+7</f></m>");
  // The default of 42 is for a missing child alone: the empty <b> and the non-numeric <d> both
  // give 0. Leading blanks and a sign are accepted, text after the digits is ignored, and a number
  // too large for long long stops at LLONG_MAX.
  struct Case {
    const char* key;
    long long expected;
  } cases[] = {{"a", 12}, {"b", 0}, {"c", -3}, {"d", 0}, {"e", LLONG_MAX}, {"f", 7}, {"zz", 42}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(integerForKey(e, c.key, 42), c.expected);
  }
}

TEST(XmlKeys, SettersReplaceTheFirstChild) {
  XmlElement e = nodeWithName("Brevora");
  setStringForKey(e, "path", "a.csv");
  setStringForKey(e, "path", "b.csv");
  setIntegerForKey(e, "frameNum", -3);
  EXPECT_EQ(xmlStringForNode(e), "<Brevora><path>b.csv</path><frameNum>-3</frameNum></Brevora>");
  // A child with elements inside is emptied before the new text goes in.
  XmlElement f = parse("<r><k><x/>old</k></r>");
  setStringForKey(f, "k", "new & <safe>");
  EXPECT_EQ(xmlStringForNode(f), "<r><k>new &amp; &lt;safe&gt;</k></r>");
  setStringForKey(pugi::xml_node(), "k", "v");  // no element: nothing
}

TEST(XmlKeys, NodeForKeyAndAddStringNode) {
  XmlElement e = nodeWithName("r");
  pugi::xml_node rules = nodeForKey(e, "rules");
  // A second call must find the node made by the first one. Otherwise the output checked below
  // would hold two <rules> elements.
  EXPECT_EQ(nodeForKey(e, "rules"), rules);
  pugi::xml_node rule = addStringNode(rules, "rule", "body");
  addStringNode(rules, "rule");
  // Without a name no node is made and the result is empty. The serialized text at the end
  // confirms that "x" went nowhere.
  EXPECT_FALSE(addStringNode(rules, std::nullopt, "x"));
  EXPECT_FALSE(addStringNode(rules, "", "x"));
  EXPECT_EQ(stringValue(rule), "body");
  EXPECT_EQ(xmlStringForNode(e), "<r><rules><rule>body</rule><rule/></rules></r>");
}

TEST(XmlAttributes, DefaultsAndNoDuplicates) {
  XmlElement e = nodeWithName("box", "text", {{"id", "7"}, {"kind", "3"}});
  EXPECT_EQ(stringForAttribute(e, "id", "-"), "7");
  EXPECT_EQ(stringForAttribute(e, "none", "-"), "-");
  // An existing attribute is overwritten in place, so id stays ahead of kind in the output. A call
  // that lacks the name or the value leaves the element as it was.
  setNodeAttribute(e, "id", "8");
  setNodeAttribute(e, std::nullopt, "x");
  setNodeAttribute(e, "y", std::nullopt);
  EXPECT_EQ(xmlStringForNode(e), "<box id=\"8\" kind=\"3\">text</box>");
  EXPECT_FALSE(nodeWithName(""));
}

TEST(NodeWithXMLString, FallbackAndGarbage) {
  struct Case {
    // A std::string, not a C string, so that one case can carry a zero byte: 3 bytes for <a>, the
    // zero and 4 for </a> make the length of 8.
    std::string text;
    std::optional<std::string> fallback;
    const char* rootName;  // null: none
  } cases[] = {
      {"<Brevora><a>1</a></Brevora>", std::nullopt, "Brevora"},
      {"<Brevora><a>1</Brevora>", "<Brevora/>", "Brevora"},
      {"not xml", "<fallback/>", "fallback"},
      {"not xml", "also not", nullptr},
      {"", std::nullopt, nullptr},
      {"<!-- only a comment -->", std::nullopt, nullptr},
      {std::string("<a>\0</a>", 8), std::nullopt, nullptr},
      {"<a/><b/>", std::nullopt, nullptr},  // two roots
      {"<a/>junk", std::nullopt, nullptr},
      {"<a/><![CDATA[x]]>", "<f/>", "f"},
      {"<a x='1' y='2' x='3'/>", std::nullopt, nullptr},
      {"<a><b x='1' x='1'/></a>", std::nullopt, nullptr},
      {"<?xml version='1.0'?>\n<!DOCTYPE a>\n<a x='1' y='2'/>\n<!--c-->\n", std::nullopt, "a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    XmlElement e = c.fallback ? nodeWithXMLString(c.text, *c.fallback) : nodeWithXMLString(c.text);
    if (c.rootName) {
      // Needed before the name is read: without a root the comparison below would only report an
      // empty name.
      ASSERT_TRUE(e);
      EXPECT_STREQ(e.node().name(), c.rootName);
    } else {
      EXPECT_FALSE(e);
    }
  }
}

TEST(XmlDocuments, FilesResourcesAndErrors) {
  TempDir dir;
  std::string good =
      dir.write("MyTabData.xml", "<root><ext name=\"csv\"/><ext name=\"txt\"/></root>");
  std::string bad = dir.write("bad.xml", "<root><unclosed></root>");
  auto doc = xmlDocWithPath(good);
  ASSERT_TRUE(doc);
  EXPECT_EQ(namesForNodes(nodesForXPath(*doc, "/root/ext")),
            (std::vector<std::string>{"ext", "ext"}));
  EXPECT_EQ(stringForAttribute(nodeForXPath(*doc, "//ext[@name='txt']"), "name", ""), "txt");
  // An attribute result stands for its element.
  EXPECT_STREQ(nodeForXPath(*doc, "//ext/@name").name(), "ext");
  EXPECT_TRUE(nodesForXPath(*doc, "//nothing").empty());
  EXPECT_TRUE(nodesForXPath(*doc, "//[broken").empty());  // malformed: logged, no result
  EXPECT_FALSE(nodeForXPath(pugi::xml_node(), "//ext"));
  EXPECT_EQ(xmlDocWithPath(bad), nullptr);
  EXPECT_EQ(xmlDocWithPath(dir.file("missing.xml")), nullptr);
  EXPECT_TRUE(xmlDocWithResource("MyStrings_E", "xml"));
  EXPECT_EQ(xmlDocWithResource("NoSuchResource", "xml"), nullptr);
}

namespace {

// `levels` elements nested in one another around the text "x".
std::string nested(int levels) {
  std::string s;
  for (int i = 0; i < levels; ++i) s += "<a>";
  s += "x";
  for (int i = 0; i < levels; ++i) s += "</a>";
  return s;
}

}  // namespace

TEST(XmlDepth, ParsersRefuseNestingBeyondTheLimit) {
  EXPECT_TRUE(nodeWithXMLString(nested(kXmlMaxDepth)));
  EXPECT_FALSE(nodeWithXMLString(nested(kXmlMaxDepth + 1)));
  // The fallback <f/> has no children, whereas the nested text would have left an <a> with another
  // <a> inside, so the missing child tells the two apart.
  EXPECT_FALSE(nodeWithXMLString(nested(100000), "<f/>").node().first_child());  // the fallback
  EXPECT_TRUE(xmlDocWithString(nested(kXmlMaxDepth)));
  std::string error;
  // The <r> around 256 levels makes 257, one too many. This first text also leaves <r> unclosed
  // and is refused in any case, so the message is checked after the well-formed text that follows.
  EXPECT_EQ(xmlDocWithString("<r>" + nested(kXmlMaxDepth), kXmlParseOptions, &error), nullptr);
  EXPECT_EQ(xmlDocWithString("<r>" + nested(kXmlMaxDepth) + "</r>", kXmlParseOptions, &error),
            nullptr);
  // <r> starts at 0 and the nth <a> at 3n, so the 257th element, the 256th <a>, starts at 768. The
  // reported offset is that of its name, one past the bracket.
  EXPECT_EQ(error, "elements nested deeper than 256 levels at offset 769");
  TempDir dir;
  EXPECT_EQ(xmlDocWithPath(dir.write("deep.xml", nested(300000))), nullptr);
}

TEST(XmlDepth, TextOfADeepTreeIsCollectedWithoutRecursion) {
  // Built by hand, the parsers' limit aside: half a million levels would
  // overflow the stack of a recursive walk.
  pugi::xml_document doc;
  pugi::xml_node n = doc.append_child("k");
  for (int i = 0; i < 500000; ++i) {
    n = n.append_child("a");
    // Runs for i = 0, 100000, 200000, 300000 and 400000, which gives the five t. Each goes in
    // before the next deeper <a>, so it comes first in document order.
    if (i % 100000 == 0) n.append_child(pugi::node_pcdata).set_value("t");
  }
  n.append_child(pugi::node_cdata).set_value("end");
  // <b> becomes a sibling of the deepest <a>, so the walk has to climb back up one level and go on
  // to the right to find the "!".
  n.parent().append_child("b").append_child(pugi::node_pcdata).set_value("!");
  EXPECT_EQ(stringForKey(doc, "k", ""), "tttttend!");
  // <k> and the 500000 <a> make 500001 levels. That limit is just met and gives -1; one less is
  // exceeded.
  EXPECT_EQ(offsetOfElementBeyondDepth(doc, 500001), -1);
  EXPECT_GE(offsetOfElementBeyondDepth(doc, 500000), 0);
}

TEST(DictionaryStringForKey, StringsNumbersAndOtherKinds) {
  Dictionary d{{"name", Value("Anna")},
               {"n", Value(3)},
               {"r", Value(2.5)},
               {"b", Value(true)},
               {"list", Value(Array{Value("x")})}};
  EXPECT_EQ(stringForKey(d, "name", "-"), "Anna");
  EXPECT_EQ(stringForKey(d, "n", "-"), "3");
  EXPECT_EQ(stringForKey(d, "r", "-"), "2.5");
  // A boolean is read as a number, so true gives "1". A list has no text form here and falls back
  // to the default, like a missing key.
  EXPECT_EQ(stringForKey(d, "b", "-"), "1");
  EXPECT_EQ(stringForKey(d, "list", "-"), "-");
  EXPECT_EQ(stringForKey(d, "missing", "-"), "-");
  EXPECT_EQ(stringForKey(Value(d), "n", "-"), "3");
  EXPECT_EQ(stringForKey(Value("not a dictionary"), "n", "-"), "-");
  EXPECT_EQ(stringForKey(d, "n", "-"), numberDescription(numberWithInteger(3)));
}
