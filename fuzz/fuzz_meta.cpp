// The metadata read from a document's or box's slug data is outside input:
// any bytes must parse without harm, and what a parse yields must serialize
// to a text that reads back to the same text (so a box is never rewritten
// over and over for an unchanged element).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "meta/Metadata.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  XmlElement node = nodeWithMetaDataBytes(bytes);
  if (!node) std::abort();
  (void)integerForKey(node, kFrameNumKey, 0);
  (void)stringForKey(node, kColNameKey, "");
  const std::string once = metaDataBytesForNode(node);
  const std::string twice = metaDataBytesForNode(nodeWithMetaDataBytes(once));
  if (once != twice) std::abort();
  return 0;
}
