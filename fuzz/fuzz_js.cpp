// Fuzzes what turns outside bytes into rule data: engine strings into UTF-8,
// stored rule elements into rules (and back), and the test's sample text.
// Checks: the UTF-8 conversion always gives valid UTF-8; a rule read from
// any element stores and reads back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "js/JsSandbox.h"
#include "rules/Rule.h"
#include "rules/ScriptEvaluation.h"
#include "support/Strings.h"
#include "support/Xml.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);

  if (!isValidUTF8(js::utf8FromJsString(bytes))) std::abort();

  XmlElement element = nodeWithXMLString(bytes);
  if (element) {
    for (const Rule& rule : rulesForElement(element.node())) {
      XmlElement stored = nodeWithXMLString(xmlStringForNode(rule.node().node()));
      if (!stored) continue;  // text XML cannot hold (a NUL byte)
      Rule back = Rule::ruleWithNode(stored.node());
      // Attribute values and text keep their characters through pugixml's
      // escapes, except that the parser folds CR LF in text to LF.
      if (back.name != rule.name || back.contentOf != rule.contentOf) std::abort();
    }
  }

  RowMapping sample = sampleRecord(bytes);
  (void)substituteRecord(bytes, sample);
  return 0;
}
