// The XML helpers on arbitrary bytes: parsing as one element with a fallback,
// key and attribute reads, XPath queries, setters, and writing the element
// back out, which must parse again. The text decoders and the formatter run
// on the same bytes, as string tables and data files feed them.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "support/Format.h"
#include "support/Strings.h"
#include "support/Xml.h"

namespace {

void walk(pugi::xml_node e, int depth) {
  if (depth > 64) return;
  for (pugi::xml_node c = e.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    std::string key = c.name();
    (void)stringForKey(e, key, "default");
    (void)integerForKey(e, key, -1);
    for (pugi::xml_attribute a = c.first_attribute(); a; a = a.next_attribute())
      (void)stringForAttribute(c, a.name(), "");
    walk(c, depth + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);

  // Split the input once at the first NUL: text and fallback.
  size_t nul = bytes.find('\0');
  std::string_view text = bytes.substr(0, nul);
  std::optional<std::string_view> fallback;
  if (nul != std::string_view::npos) fallback = bytes.substr(nul + 1);

  XmlElement element = nodeWithXMLString(text, fallback);
  if (element) {
    pugi::xml_node root = element.node();
    walk(root, 0);
    (void)namesForNodes(nodesForXPath(root, "//*"));
    (void)nodeForXPath(root, "/*[1]/*[@name]");
    (void)nodesForXPath(root, std::string(text.substr(0, 64)));  // the input as a query
    setStringForKey(root, "frameNum", "12");
    setIntegerForKey(root, "omr", -3);
    nodeForKey(root, "rules");
    addStringNode(root, "rule", text.substr(0, 32));
    setNodeAttribute(root, "k", text.substr(0, 16));
    if (integerForKey(root, "omr", 0) != -3) std::abort();

    std::string out = xmlStringForNode(root);
    XmlElement again = nodeWithXMLString(out);
    if (!again) std::abort();  // what the helpers write must read back
    if (stringForKey(again, "frameNum", "") != "12") std::abort();
  }

  // Decoders: never fail to produce valid UTF-8.
  std::string decoded = stringWithData(bytes);
  if (isValidUTF8(bytes) && decoded != bytes) std::abort();
  (void)stringWithBytes(bytes, TextEncoding::UTF16LE);
  (void)stringWithBytes(bytes, TextEncoding::MacRoman);
  std::string c = stringWithCString(std::string(text).c_str());
  if (!isValidUTF8(c)) std::abort();
  if (!text.empty()) {
    (void)firstCharacter(text);
    (void)lastCharacter(text);
  }

  // A table text used as a format never reads past its arguments.
  std::string format(text.substr(0, 256));
  (void)stringWithFormat(format.c_str(), 7, "word", 2.5);
  (void)stringWithFormat(format.c_str());
  return 0;
}
