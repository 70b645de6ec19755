/*
 * Reads, changes, searches and writes XML trees through pugixml node handles, with UTF-8
 * std::string on the caller's side. Lookup goes through xmlElementForName and text through
 * stringValue, so the typed getters and setters share one rule for which child a key means.
 * Parsing has two entries: xmlDocWithString, which the path and resource loaders lead to, and the
 * stricter elementDocWithString for single elements; both refuse trees nested too deep. Failures
 * come back as null handles, null documents, empty results or defaults, never as pugixml
 * exceptions from a query. Handles stay usable only while their document lives.
 */
#include "support/Xml.h"

#include <algorithm>
#include <climits>
#include <sstream>

#include "support/Files.h"
#include "support/Log.h"
#include "support/Paths.h"

namespace {

// The text and CDATA below node, in document order. Walks the tree through
// its links (first child, next sibling, parent) instead of recursing, so a
// deep tree costs no stack.
void appendText(pugi::xml_node node, std::string& out) {
  pugi::xml_node c = node.first_child();
  while (c) {
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) out += c.value();
    // An element without children falls through to the sibling step below.
    if (c.type() == pugi::node_element && c.first_child()) {
      c = c.first_child();
      continue;
    }
    while (c && c != node && !c.next_sibling()) c = c.parent();
    // Climbing ends at node itself, so text in node's own following siblings is never collected.
    if (!c || c == node) break;
    c = c.next_sibling();
  }
}

// pugixml takes null-terminated strings, which a string_view does not promise; hence the copy.
std::string nameString(std::string_view s) { return std::string(s); }

}  // namespace

// Looks at direct children only and gives the first of that name; a null element or empty name
// gives a null node.
pugi::xml_node xmlElementForName(pugi::xml_node element, std::string_view name) {
  if (!element || name.empty()) return {};
  return element.child(nameString(name).c_str());
}

// A text or CDATA node gives its own value, any other node the joined text below it:
// <a>x<b>y</b>z</a> gives "xyz".
std::string stringValue(pugi::xml_node node) {
  if (!node) return {};
  if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) return node.value();
  std::string out;
  appendText(node, out);
  return out;
}

std::string stringForKey(pugi::xml_node element, std::string_view key,
                         std::string_view defaultValue) {
  pugi::xml_node child = xmlElementForName(element, key);
  // The default stands in for a missing child only; a child that is there but empty gives the
  // empty text.
  if (!child) return std::string(defaultValue);
  return stringValue(child);
}

std::optional<std::string> optionalStringForKey(pugi::xml_node element, std::string_view key) {
  pugi::xml_node child = xmlElementForName(element, key);
  if (!child) return std::nullopt;
  return stringValue(child);
}

// Skips white space, takes one optional sign and reads digits up to the first other character;
// without digits the result is 0. Values out of range stop at LLONG_MAX or LLONG_MIN instead of
// wrapping.
long long leadingInteger(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  unsigned long long v = 0;
  const unsigned long long limit = negative ? static_cast<unsigned long long>(LLONG_MAX) + 1
                                            : static_cast<unsigned long long>(LLONG_MAX);
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    unsigned digit = static_cast<unsigned>(s[i] - '0');
    // Tests before multiplying, so v never overflows. With limit 9223372036854775807 and v
    // 922337203685477580, a digit 7 still fits (the bound is 922337203685477580), while a digit 8
    // lowers the bound to 922337203685477579 and saturates.
    if (v > (limit - digit) / 10) {
      v = limit;
      break;
    }
    v = v * 10 + digit;
  }
  // The magnitude of LLONG_MIN does not fit a long long, so it is returned directly rather than
  // negated.
  if (negative) return v == limit ? LLONG_MIN : -static_cast<long long>(v);
  return static_cast<long long>(v);
}

// A child without a leading number gives 0, not the default.
long long integerForKey(pugi::xml_node element, std::string_view key, long long defaultValue) {
  pugi::xml_node child = xmlElementForName(element, key);
  if (!child) return defaultValue;
  return leadingInteger(stringValue(child));
}

// Replaces the whole content of the first child of that name, nested elements included, but keeps
// its attributes and its place; further children of the same name stay as they are. An empty value
// leaves the element without a text node.
pugi::xml_node setStringForKey(pugi::xml_node element, std::string_view key,
                               std::string_view value) {
  if (!element || key.empty()) return {};
  pugi::xml_node child = xmlElementForName(element, key);
  if (!child) {
    child = element.append_child(nameString(key).c_str());
    if (!child) return {};
  } else {
    while (child.first_child()) child.remove_child(child.first_child());
  }
  if (!value.empty()) child.append_child(pugi::node_pcdata).set_value(nameString(value).c_str());
  return child;
}

pugi::xml_node setIntegerForKey(pugi::xml_node element, std::string_view key, long long value) {
  return setStringForKey(element, key, std::to_string(value));
}

pugi::xml_node nodeForKey(pugi::xml_node element, std::string_view key) {
  if (!element || key.empty()) return {};
  pugi::xml_node child = xmlElementForName(element, key);
  if (child) return child;
  return element.append_child(nameString(key).c_str());
}

// Appends a new element even when one of that name exists, unlike setStringForKey, so repeated
// calls build a list.
pugi::xml_node addStringNode(pugi::xml_node element, std::optional<std::string_view> name,
                             std::optional<std::string_view> text) {
  if (!element || !name || name->empty()) return {};
  pugi::xml_node child = element.append_child(nameString(*name).c_str());
  if (child && text && !text->empty())
    child.append_child(pugi::node_pcdata).set_value(nameString(*text).c_str());
  return child;
}

// The element gets a document of its own, which is handed to the XmlElement because a pugixml node
// is only a handle into its document.
XmlElement nodeWithName(std::string_view name, std::optional<std::string_view> text,
                        const std::map<std::string, std::string>& attributes) {
  if (name.empty()) return {};
  auto doc = std::make_unique<pugi::xml_document>();
  pugi::xml_node e = doc->append_child(nameString(name).c_str());
  if (!e) return {};
  for (const auto& [k, v] : attributes) setNodeAttribute(e, k, v);
  if (text && !text->empty())
    e.append_child(pugi::node_pcdata).set_value(nameString(*text).c_str());
  return XmlElement(std::move(doc));
}

// Children of node have depth 1. With maxDepth 2, <a><b><c/></b></a> under a document puts c at
// depth 3, and its source offset is returned; -1 means no element is too deep.
std::ptrdiff_t offsetOfElementBeyondDepth(pugi::xml_node node, int maxDepth) {
  if (!node) return -1;
  int depth = 0;  // of c below node
  pugi::xml_node c = node.first_child();
  if (c) depth = 1;
  while (c) {
    if (c.type() == pugi::node_element) {
      // pugixml reports an unknown offset as -1, which would read as "none found"; it becomes 0.
      if (depth > maxDepth) return std::max<std::ptrdiff_t>(c.offset_debug(), 0);
      if (c.first_child()) {
        c = c.first_child();
        ++depth;
        continue;
      }
    }
    // Each step up takes one off the depth, so it matches c again when the walk moves on to a
    // sibling.
    while (c != node && !c.next_sibling()) {
      c = c.parent();
      --depth;
    }
    if (c == node) break;
    c = c.next_sibling();
  }
  return -1;
}

std::unique_ptr<pugi::xml_document> xmlDocWithString(std::string_view text, unsigned options,
                                                     std::string* error) {
  auto doc = std::make_unique<pugi::xml_document>();
  // load_buffer parses a copy, so the text need not outlive the call.
  pugi::xml_parse_result r = doc->load_buffer(text.data(), text.size(), options);
  std::string message;
  if (!r) {
    message = std::string(r.description()) + " at offset " + std::to_string(r.offset);
  } else if (std::ptrdiff_t deep = offsetOfElementBeyondDepth(*doc); deep >= 0) {
    message = "elements nested deeper than " + std::to_string(kXmlMaxDepth) + " levels at offset " +
              std::to_string(deep);
  }
  if (!message.empty()) {
    // A caller that takes the error reports it with its own context.
    if (error)
      *error = message;
    else
      logError(message, "XML");
    return nullptr;
  }
  // Clears what an earlier call may have left in the caller's string.
  if (error) error->clear();
  return doc;
}

namespace {

bool isWhiteSpace(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// True when no element at or below the node holds an attribute name twice.
bool attributesAreDistinct(pugi::xml_node root) {
  // A work list replaces recursion because elementDocWithString runs this before its depth check,
  // so the tree can still be of any depth. The views point into the document, which does not
  // change meanwhile.
  std::vector<std::string_view> names;
  std::vector<pugi::xml_node> todo{root};
  while (!todo.empty()) {
    pugi::xml_node node = todo.back();
    todo.pop_back();
    names.clear();
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute())
      names.emplace_back(a.name());
    // Sorting brings equal names side by side, where adjacent_find sees them.
    std::sort(names.begin(), names.end());
    if (std::adjacent_find(names.begin(), names.end()) != names.end()) return false;
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
      if (c.type() == pugi::node_element) todo.push_back(c);
  }
  return true;
}

}  // namespace

// Accepts exactly one root element, with nothing but white space, comments and the like beside it:
// "<a/>" passes, "<a/><b/>" and "<a/>x" give null. Nothing is logged, so callers can try a text
// and fall back.
std::unique_ptr<pugi::xml_document> elementDocWithString(std::string_view text, unsigned options) {
  auto doc = std::make_unique<pugi::xml_document>();
  // As a fragment, so that text beside the root element stays in the tree
  // where it can be seen (pugixml drops it otherwise).
  if (!doc->load_buffer(text.data(), text.size(), options | pugi::parse_fragment,
                        pugi::encoding_utf8))
    return nullptr;
  int elements = 0;
  for (pugi::xml_node n = doc->first_child(); n; n = n.next_sibling()) {
    switch (n.type()) {
      case pugi::node_element:
        ++elements;
        break;
      case pugi::node_pcdata:
        if (!isWhiteSpace(n.value())) return nullptr;
        break;
      case pugi::node_cdata:
        return nullptr;
      default:  // comments, processing instructions, declaration, document type
        break;
    }
  }
  if (elements != 1 || !attributesAreDistinct(doc->document_element()) ||
      offsetOfElementBeyondDepth(*doc) >= 0)
    return nullptr;
  return doc;
}

// The fallback must pass the same checks as the text; when neither does, the XmlElement is empty.
XmlElement nodeWithXMLString(std::string_view text, std::optional<std::string_view> fallback) {
  if (auto doc = elementDocWithString(text)) return XmlElement(std::move(doc));
  if (fallback)
    if (auto doc = elementDocWithString(*fallback)) return XmlElement(std::move(doc));
  return {};
}

std::string stringForAttribute(pugi::xml_node element, std::string_view name,
                               std::string_view defaultValue) {
  if (!element || name.empty()) return std::string(defaultValue);
  pugi::xml_attribute a = element.attribute(nameString(name).c_str());
  if (!a) return std::string(defaultValue);
  return a.value();
}

// A missing value leaves an existing attribute alone, while an empty one is stored. Reusing the
// attribute keeps names distinct, which elementDocWithString demands when the text is read again.
void setNodeAttribute(pugi::xml_node element, std::optional<std::string_view> name,
                      std::optional<std::string_view> value) {
  if (!element || !name || !value || name->empty()) return;
  std::string n = nameString(*name);
  pugi::xml_attribute a = element.attribute(n.c_str());
  if (!a) a = element.append_attribute(n.c_str());
  a.set_value(nameString(*value).c_str());
}

std::unique_ptr<pugi::xml_document> xmlDocWithPath(const std::string& path, unsigned options) {
  std::string bytes;
  if (!readFileInto(path, bytes)) {
    logError(std::error_code(errno ? errno : ENOENT, std::generic_category()), path);
    return nullptr;
  }
  // Taking the error here keeps xmlDocWithString from logging it, so it is logged once, with the
  // path.
  std::string error;
  auto doc = xmlDocWithString(bytes, options, &error);
  if (!doc) logError(error, path);
  return doc;
}

std::unique_ptr<pugi::xml_document> xmlDocWithResource(std::string_view name, std::string_view type,
                                                       unsigned options) {
  auto path = pathForResource(name, type);
  if (!path) {
    MyLog("xmlDocWithResource: no resource %@.%@", name, type);
    return nullptr;
  }
  return xmlDocWithPath(*path, options);
}

std::vector<pugi::xml_node> nodesForXPath(pugi::xml_node node, const std::string& xpath) {
  std::vector<pugi::xml_node> out;
  if (!node) return out;
  // pugixml reports query errors by exception unless built without them.
  try {
    pugi::xpath_query query(xpath.c_str());
    // Covers builds of pugixml without exceptions, where a query that does not compile tests
    // false.
    if (!query) {
      logError(query.result().description(), "XPath " + xpath);
      return out;
    }
    // A query that yields no node set, such as "count(a)", throws here and ends in the handlers
    // below with an empty result.
    pugi::xpath_node_set set = query.evaluate_node_set(node);
    // Evaluation does not promise document order; nodeForXPath relies on this sort to return the
    // first match.
    set.sort();
    for (const pugi::xpath_node& x : set) {
      // An attribute match has no node, so its owning element is listed; "@*" on an element with
      // two attributes lists that element twice.
      if (x.node())
        out.push_back(x.node());
      else if (x.parent())
        out.push_back(x.parent());
    }
  } catch (const pugi::xpath_exception& e) {
    logError(e.what(), "XPath " + xpath);
  } catch (const std::exception& e) {
    logError(e.what(), "XPath " + xpath);
  }
  return out;
}

pugi::xml_node nodeForXPath(pugi::xml_node node, const std::string& xpath) {
  auto nodes = nodesForXPath(node, xpath);
  return nodes.empty() ? pugi::xml_node() : nodes.front();
}

std::vector<std::string> namesForNodes(const std::vector<pugi::xml_node>& nodes) {
  std::vector<std::string> names;
  names.reserve(nodes.size());
  for (const auto& n : nodes) names.emplace_back(n.name());
  return names;
}

namespace {

// pugixml delivers its output in pieces, so write appends; the target string is borrowed and must
// outlive the writer.
struct StringWriter : pugi::xml_writer {
  std::string* out;
  explicit StringWriter(std::string* o) : out(o) {}
  void write(const void* data, size_t size) override {
    out->append(static_cast<const char*>(data), size);
  }
};

}  // namespace

std::string xmlStringForNode(pugi::xml_node node, bool pretty) {
  std::string out;
  if (!node) return out;
  StringWriter w(&out);
  node.print(w, "\t", pretty ? pugi::format_default : pugi::format_raw);
  return out;
}

bool xmlStringForDocument(const pugi::xml_document& doc, std::string& out, bool pretty) {
  out.clear();
  StringWriter w(&out);
  // Unlike print in xmlStringForNode, save puts an XML declaration first when the document has
  // none, in raw form too.
  doc.save(w, "\t", pretty ? pugi::format_default : pugi::format_raw);
  return true;
}
