/*
 * Converts rules between their in-memory form and the XML metadata of a document. rulesForDoc
 * reads the child elements of the rule list into Rule values, and saveRules writes them all back;
 * both leave the rules sorted by name. A rule's name serves as its element's tag where XML allows
 * it, otherwise it moves to an attribute. replacementsDict reads the rule's text as key and value
 * lines.
 */
#include "rules/Rule.h"

#include <algorithm>

#include "base/Utf.h"
#include "meta/Metadata.h"

namespace {

constexpr const char* kContentOfAttribute = "contentOf";
constexpr const char* kEscapedElement = "Rule";
constexpr const char* kNameAttribute = "name";

// The ranges are those XML allows for the first character of a name; the gaps at 0xD7 and 0xF7
// leave out the multiplication and division signs.
bool isNameStartChar(char32_t c) {
  return c == ':' || c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
         (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) ||
         (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
         (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
         (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0xEFFFF);
}

bool isNameChar(char32_t c) {
  return isNameStartChar(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
         (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

}  // namespace

// Malformed UTF-8 counts as no name, as does empty text. "nd2" passes, but "2nd" fails because a
// digit may not come first.
bool isXMLName(std::string_view text) {
  if (text.empty()) return false;
  std::size_t i = 0;
  bool first = true;
  while (i < text.size()) {
    const char32_t cp = base::decodeUTF8(text, i);
    if (cp == base::kInvalidCodePoint) return false;
    if (first ? !isNameStartChar(cp) : !isNameChar(cp)) return false;
    first = false;
  }
  return true;
}

Rule Rule::ruleWithNode(pugi::xml_node element) {
  Rule r;
  // The attribute wins over the tag, which undoes the escaped form node() writes. A rule really
  // named "Rule" has no such attribute and gets its name from the tag.
  if (pugi::xml_attribute a = element.attribute(kNameAttribute))
    r.name = a.value();
  else
    r.name = element.name();
  r.contentOf = stringForAttribute(element, kContentOfAttribute, "");
  r.replacements = stringValue(element);
  return r;
}

XmlElement Rule::node() const {
  auto doc = std::make_unique<pugi::xml_document>();
  pugi::xml_node e;
  if (isXMLName(name)) {
    e = doc->append_child(name.c_str());
  } else {
    e = doc->append_child(kEscapedElement);
    e.append_attribute(kNameAttribute).set_value(name.c_str());
  }
  e.append_attribute(kContentOfAttribute).set_value(contentOf.c_str());
  if (!replacements.empty()) e.append_child(pugi::node_pcdata).set_value(replacements.c_str());
  // The returned element takes over the document, which keeps the node alive for the caller.
  return XmlElement(std::move(doc));
}

std::map<std::string, std::string, std::less<>> Rule::replacementsDict() const {
  std::map<std::string, std::string, std::less<>> dict;
  std::string_view text = replacements;
  std::size_t start = 0;
  // The bound includes the text's size, so an empty last line is visited harmlessly and the next
  // start ends the loop.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // Only the first equals sign splits: "a=b=c" gives key "a" and value "b=c". Lines without one
    // are skipped, and a repeated key keeps its last value.
    if (std::size_t eq = line.find('='); eq != std::string_view::npos)
      dict.insert_or_assign(std::string(line.substr(0, eq)), std::string(line.substr(eq + 1)));
    start = end + 1;
  }
  return dict;
}

// Names compare byte by byte, so "Z" comes before "a"; rules of equal name keep their order.
void sortRules(std::vector<Rule>& rules) {
  std::stable_sort(rules.begin(), rules.end(),
                   [](const Rule& a, const Rule& b) { return a.name < b.name; });
}

std::vector<std::string> namesForRules(const std::vector<Rule>& rules, std::string_view name) {
  std::vector<std::string> names;
  // Leaves out every rule of the given name, so a rule being edited may keep its own.
  for (const Rule& r : rules)
    if (r.name != name) names.push_back(r.name);
  return names;
}

std::vector<Rule> rulesForElement(pugi::xml_node element) {
  std::vector<Rule> rules;
  pugi::xml_node list = xmlElementForName(element, kRulesKey);
  for (pugi::xml_node child : list.children())
    if (child.type() == pugi::node_element) rules.push_back(Rule::ruleWithNode(child));
  sortRules(rules);
  return rules;
}

// Sorts the caller's vector too, so indexes taken before the call may point to other rules. The
// old list is emptied first, since the vector replaces it whole.
void setRulesForElement(std::vector<Rule>& rules, pugi::xml_node element) {
  if (!element) return;
  sortRules(rules);
  pugi::xml_node list = nodeForKey(element, kRulesKey);
  while (pugi::xml_node child = list.first_child()) list.remove_child(child);
  // The temporary element lives until the statement ends, long enough for its node to be copied
  // into the list.
  for (const Rule& r : rules) list.append_copy(r.node().node());
}

std::vector<Rule> rulesForDoc(DocRef doc) { return rulesForElement(nodeForDoc(doc).node()); }

void saveRules(std::vector<Rule>& rules, DocRef doc) {
  XmlElement element = nodeForDoc(doc);
  setRulesForElement(rules, element.node());
  // The changed element is handed back only after the new list is in it.
  setNodeForDoc(doc, element.node());
}
