#pragma once
// XML elements as typed key-value stores with defaults, over pugixml.
//
// An element is a pugi::xml_node. A "key" of an element is the name of a
// child element; its "value" is that child's whole text content (all text
// and CDATA below it, in order). Only the first child element of a name
// counts. Numbers are written in plain decimal ("12", "-3").
//
// No helper throws. Lookups on an empty node (pugi's "none") answer the
// default; setters on an empty node do nothing. Parse errors are logged.
//
// Text that is only white space is kept when it is all an element holds
// (`<k> </k>` reads " ": a rule body of spaces, a separator of one blank);
// the white space between elements (indentation) is not.

#include <map>
#include <memory>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <vector>

// The deepest nesting of elements the parse helpers accept (the root element
// is level 1). The formats kept in XML nest a few levels; a document nested
// deeper is refused like one that is not well-formed, so that no walk, copy
// or removal of its tree (some of pugixml's are recursive) can run out of
// stack.
constexpr int kXmlMaxDepth = 256;

// The byte offset of the first element below node nested more than maxDepth
// levels under it (node's children are level 1), or -1 when there is none.
// Walks without recursion.
std::ptrdiff_t offsetOfElementBeyondDepth(pugi::xml_node node, int maxDepth = kXmlMaxDepth);

// The parse options of these helpers: pugixml's defaults plus the white
// space described above.
constexpr unsigned kXmlParseOptions = pugi::parse_default | pugi::parse_ws_pcdata_single;

// A detached element: owns the document it lives in, so it stays valid as
// long as this object. Append it elsewhere with append_copy(element.node()).
// Converts to its pugi::xml_node (an empty node when none); do not keep that
// node beyond the XmlElement's life.
class XmlElement {
 public:
  XmlElement() = default;
  explicit XmlElement(std::unique_ptr<pugi::xml_document> doc) : doc_(std::move(doc)) {}

  pugi::xml_node node() const { return doc_ ? doc_->document_element() : pugi::xml_node(); }
  operator pugi::xml_node() const { return node(); }  // NOLINT(google-explicit-constructor)
  explicit operator bool() const { return static_cast<bool>(node()); }
  // The owning document (null when none).
  pugi::xml_document* document() const { return doc_.get(); }

 private:
  std::unique_ptr<pugi::xml_document> doc_;
};

// The first child element with that name, or an empty node.
pugi::xml_node xmlElementForName(pugi::xml_node element, std::string_view name);

// The whole text content of a node (text and CDATA of all descendants).
std::string stringValue(pugi::xml_node node);

// The child's text; the default only when the child is absent (an empty child
// gives the empty text).
std::string stringForKey(pugi::xml_node element, std::string_view key,
                         std::string_view defaultValue);
// The child's text, or none when it is absent.
std::optional<std::string> optionalStringForKey(pugi::xml_node element, std::string_view key);

// The child's text read as an integer: optional leading white space and sign,
// then the leading digits; 0 when there are none. Saturates at the limits of
// long long. The default only when the child is absent.
long long integerForKey(pugi::xml_node element, std::string_view key, long long defaultValue);

// The leading integer of a text as integerForKey reads it.
long long leadingInteger(std::string_view text);

// Replaces the whole content of the existing child with the text, or appends
// a new child element of that name holding it. Returns the child.
pugi::xml_node setStringForKey(pugi::xml_node element, std::string_view key,
                               std::string_view value);
pugi::xml_node setIntegerForKey(pugi::xml_node element, std::string_view key, long long value);

// The existing child element, or a new empty child appended under that name.
pugi::xml_node nodeForKey(pugi::xml_node element, std::string_view key);

// Appends a new child element (with the text when given) and returns it. No
// name (none or empty): nothing is added, an empty node is returned.
pugi::xml_node addStringNode(pugi::xml_node element, std::optional<std::string_view> name,
                             std::optional<std::string_view> text = std::nullopt);

// A new detached element with optional text; every entry of attributes
// becomes an attribute. None for an empty name.
XmlElement nodeWithName(std::string_view name, std::optional<std::string_view> text = std::nullopt,
                        const std::map<std::string, std::string>& attributes = {});

// Parses the text as one element (elementDocWithString); if that gives
// nothing and a fallback is given, parses the fallback. None when both fail.
// Any bytes are safe input.
XmlElement nodeWithXMLString(std::string_view text,
                             std::optional<std::string_view> fallback = std::nullopt);

// Parses the text as a well-formed document: exactly one root element, and
// around it nothing but white space, comments, processing instructions, a
// declaration and a document type; no element holds an attribute name
// twice; elements nest at most kXmlMaxDepth levels. Null otherwise (not logged: the caller
// decides). Any bytes are safe input.
std::unique_ptr<pugi::xml_document> elementDocWithString(std::string_view text,
                                                         unsigned options = kXmlParseOptions);

// The attribute's value, or the default when there is no such attribute.
std::string stringForAttribute(pugi::xml_node element, std::string_view name,
                               std::string_view defaultValue);

// Sets the attribute (adding it when missing; an existing one of the same
// name gets the new value, so no element ever holds a name twice). Nothing
// happens when the name or the value is missing or the name is empty.
void setNodeAttribute(pugi::xml_node element, std::optional<std::string_view> name,
                      std::optional<std::string_view> value);

// Parses a file, or a resource file of the plug-in (pathForResource). The
// options are pugixml's parse options. A read or parse error (elements
// nested deeper than kXmlMaxDepth included) is logged with logError and
// gives null.
std::unique_ptr<pugi::xml_document> xmlDocWithPath(const std::string& path,
                                                   unsigned options = kXmlParseOptions);
std::unique_ptr<pugi::xml_document> xmlDocWithResource(std::string_view name, std::string_view type,
                                                       unsigned options = kXmlParseOptions);
// Parses text; a parse error gives null and is logged, or, when error is
// given, stored there instead for the caller to report.
std::unique_ptr<pugi::xml_document> xmlDocWithString(std::string_view text,
                                                     unsigned options = kXmlParseOptions,
                                                     std::string* error = nullptr);

// XPath 1.0 queries from a node: every result node in document order (for an
// attribute result, the element holding it), or the first one (an empty node
// when there is none). A malformed query is logged and gives no result.
std::vector<pugi::xml_node> nodesForXPath(pugi::xml_node node, const std::string& xpath);
pugi::xml_node nodeForXPath(pugi::xml_node node, const std::string& xpath);

// The names of the nodes, in order.
std::vector<std::string> namesForNodes(const std::vector<pugi::xml_node>& nodes);

// The node as XML text. Compact by default (no indentation, no declaration);
// pretty indents with tabs.
std::string xmlStringForNode(pugi::xml_node node, bool pretty = false);
// The document as XML text with its declaration; false when writing fails.
bool xmlStringForDocument(const pugi::xml_document& doc, std::string& out, bool pretty = true);
