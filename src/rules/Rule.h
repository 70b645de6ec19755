#pragma once
// Rules: named computed columns of a document. A script rule (empty
// contentOf) computes its value with a JavaScript function body
// (ScriptEvaluation.h); a table rule looks the value of the column contentOf
// up in its replacement table. Rules are stored in the document's metadata
// element under "Rules", one child element per rule, sorted by name.
//
// May call: the support library (XML helpers, log), the metadata store
// (src/meta), the data model (src/data) and the JavaScript engine
// (platform/js).
//
// Storage of a rule: an element named like the rule, with the attribute
// contentOf (always written) and the replacements as its text. A name that
// is not an XML name is stored as an element "Rule" that carries the name in
// the attribute "name"; an element with a "name" attribute always reads its
// name from there (docs/rules.md).

#include <map>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "host/Adapter.h"
#include "support/Xml.h"

class Rule {
 public:
  std::string name;          // the placeholder key; for scripts also the function's name
  std::string contentOf;     // empty: a script rule; else the column looked up
  std::string replacements;  // the script body, or the table, one key=value per line

  // A new rule, all properties empty.
  static Rule rule() { return Rule(); }
  // The rule an element stores: its name (or its "name" attribute), its
  // contentOf attribute (empty when absent) and its text content.
  static Rule ruleWithNode(pugi::xml_node element);

  // The rule as a new detached element.
  XmlElement node() const;

  bool isScriptRule() const { return contentOf.empty(); }

  // The replacement table: replacements split at line feeds; each line with
  // a "=" maps the text before the first "=" to the rest; nothing trimmed; a
  // later line replaces an earlier one of the same key; other lines skipped.
  std::map<std::string, std::string, std::less<>> replacementsDict() const;

  bool operator==(const Rule&) const = default;
};

// Sorts by name, plainly by bytes (case-sensitive, not locale-aware); rules
// of equal names keep their order.
void sortRules(std::vector<Rule>& rules);

// The names of all rules whose name differs from name, in list order.
std::vector<std::string> namesForRules(const std::vector<Rule>& rules, std::string_view name);

// True when the text is an XML 1.0 name (so it can be an element's name).
bool isXMLName(std::string_view text);

// The rules a metadata element holds under "Rules", sorted; none when it has
// no "Rules" child. Child nodes that are not elements are ignored.
std::vector<Rule> rulesForElement(pugi::xml_node element);

// Sorts the rules and replaces all children of the element's "Rules" child
// (created when missing) by their nodes, in order.
void setRulesForElement(std::vector<Rule>& rules, pugi::xml_node element);

// The document's rules, sorted (none when its metadata has no "Rules").
std::vector<Rule> rulesForDoc(DocRef doc);

// Sorts the rules in place, replaces the document's "Rules" children by
// their nodes and writes the document's metadata element back.
void saveRules(std::vector<Rule>& rules, DocRef doc);
