// The metadata store over the host's slug data.
//
// Every setter follows one pattern: read the element afresh, compare the
// key's current value with the new one, change the element, write the whole
// element back. Only storeText talks to the host's slug requests, so the
// refused-write log line and the change notification live in one place.

#include "meta/Metadata.h"

#include <climits>
#include <cstring>
#include <vector>

#include "support/Log.h"
#include "support/Strings.h"
#include "xt/XT.h"

namespace {

// The host's change notification after a metadata write.
constexpr std::int32_t kMetaDataChanged = 3;

// Quirk: parsed without end-of-line normalization, so a value holding a
// carriage return reads back exactly as it was written (the serializer
// writes it raw). White-space-only values are kept (kXmlParseOptions).
constexpr unsigned kParseOptions = kXmlParseOptions & ~pugi::parse_eol;

int saturatedInt(long long value) {
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

// The text stored in a collection, or none when no block is stored (or there
// is no collection).
std::optional<std::string> storedText(xt::SlugCollectionRef slugs) {
  if (!slugs) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  if (xt::getSlugData(slugs, kMetaDataCode, bytes) != xt::kNoErr) return std::nullopt;
  const std::string_view all(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return std::string(metaDataText(all));
}

XmlElement elementIn(xt::SlugCollectionRef slugs) {
  const std::optional<std::string> text = storedText(slugs);
  if (!text) return newMetaDataNode();
  return nodeWithMetaDataBytes(*text);
}

// Stores the text (plus its NUL) and notifies the host that doc changed.
// A collection that does not exist ignores the write.
bool storeText(xt::SlugCollectionRef slugs, DocRef doc, std::string_view text) {
  if (!slugs) return false;
  std::vector<std::uint8_t> bytes(text.size() + 1, 0);
  std::memcpy(bytes.data(), text.data(), text.size());
  if (xt::setSlugData(slugs, kMetaDataCode, bytes) != xt::kNoErr) {
    MyLog("\t####\tsetStringForKey (XT)");
    return false;
  }
  xt::noteDocChanged(doc, kMetaDataChanged);
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// The stored form

std::string metaDataBytesForNode(pugi::xml_node node) {
  std::string bytes = node ? xmlStringForNode(node) : std::string();
  bytes.push_back('\0');
  return bytes;
}

std::string_view metaDataText(std::string_view bytes) {
  const std::size_t nul = bytes.find('\0');
  return nul == std::string_view::npos ? bytes : bytes.substr(0, nul);
}

XmlElement newMetaDataNode() { return nodeWithName(kMetaDataRoot); }

XmlElement nodeWithMetaDataBytes(std::string_view bytes) {
  const std::string_view text = metaDataText(bytes);
  if (text.empty()) return newMetaDataNode();
  // Text that is not one well-formed element (two roots, text beside the
  // root, an attribute given twice) is not half read: it reads as empty.
  auto doc = elementDocWithString(text, kParseOptions);
  if (!doc) {
    MyLog("stored metadata is not one XML element nested at most %d levels deep: read as empty",
          kXmlMaxDepth);
    return newMetaDataNode();
  }
  // Keep only the element: comments or processing instructions around it are
  // not part of the metadata and would make the stored text differ.
  auto element = std::make_unique<pugi::xml_document>();
  element->append_copy(doc->document_element());
  return XmlElement(std::move(element));
}

// ---------------------------------------------------------------------------
// Whole elements

XmlElement nodeForDoc(DocRef doc) { return elementIn(xt::slugsForDoc(doc)); }

bool setNodeForDoc(DocRef doc, pugi::xml_node node) {
  xt::SlugCollectionRef slugs = xt::slugsForDoc(doc);
  if (!slugs) return false;
  if (!node) return storeText(slugs, doc, xmlStringForNode(newMetaDataNode().node()));
  return storeText(slugs, doc, xmlStringForNode(node));
}

XmlElement nodeForFrame(boxid box) { return elementIn(xt::slugsForBox(box)); }

bool setNodeForFrame(boxid box, pugi::xml_node node) {
  xt::SlugCollectionRef slugs = xt::slugsForBox(box);
  if (!slugs) return false;
  const std::string text = node ? xmlStringForNode(node) : std::string();
  if (text == storedText(slugs).value_or(std::string())) return false;
  return storeText(slugs, xt::docForBox(box), text);
}

// ---------------------------------------------------------------------------
// Document values

std::optional<std::string> stringForDoc(DocRef doc, std::string_view key,
                                        std::optional<std::string_view> defaultValue) {
  const XmlElement node = nodeForDoc(doc);
  if (std::optional<std::string> value = optionalStringForKey(node, key)) return value;
  if (defaultValue) return std::string(*defaultValue);
  return std::nullopt;
}

bool setStringForDoc(DocRef doc, std::string_view key, std::string_view value) {
  const XmlElement node = nodeForDoc(doc);
  if (stringsAreEqual(optionalStringForKey(node, key), value)) return false;
  setStringForKey(node, key, value);
  return setNodeForDoc(doc, node);
}

long long integerForDoc(DocRef doc, std::string_view key, long long defaultValue) {
  return integerForKey(nodeForDoc(doc), key, defaultValue);
}

bool setIntegerForDoc(DocRef doc, std::string_view key, long long value) {
  return setStringForDoc(doc, key, std::to_string(value));
}

std::optional<std::string> dataPathForDoc(DocRef doc) { return stringForDoc(doc, kPathKey); }

bool setDataPathForDoc(DocRef doc, std::string_view path) {
  return setStringForDoc(doc, kPathKey, path);
}

bool setSheetForDoc(DocRef doc, std::string_view sheet) {
  return setStringForDoc(doc, kSheetKey, sheet);
}

int modeForDoc(DocRef doc) { return saturatedInt(integerForDoc(doc, kModeKey, 0)); }

bool setModeForDoc(DocRef doc, int mode) { return setIntegerForDoc(doc, kModeKey, mode); }

// ---------------------------------------------------------------------------
// Box values

namespace {

std::string stringForFrame(boxid box, std::string_view key) {
  return stringForKey(nodeForFrame(box), key, "");
}

bool setStringForFrame(boxid box, std::string_view key, std::string_view value) {
  const XmlElement node = nodeForFrame(box);
  if (stringsAreEqual(stringForKey(node, key, ""), value)) return false;
  setStringForKey(node, key, value);
  return setNodeForFrame(box, node);
}

}  // namespace

long long integerForNode(boxid box, std::string_view key, long long defaultValue) {
  return integerForKey(nodeForFrame(box), key, defaultValue);
}

bool setIntegerForNode(boxid box, std::string_view key, long long value) {
  const XmlElement node = nodeForFrame(box);
  // Every integer key of a box reads 0 when absent: storing 0 there would
  // change nothing but the document's changed state.
  if (value == 0 && !xmlElementForName(node, key)) return false;
  setIntegerForKey(node, key, value);
  return setNodeForFrame(box, node);
}

int frameNumberForFrame(boxid box) { return saturatedInt(integerForNode(box, kFrameNumKey, 0)); }

bool setFrameNumberForFrame(boxid box, int number) {
  return setIntegerForNode(box, kFrameNumKey, number);
}

bool setFrameNumberForFrame2(boxid box, int number) {
  const XmlElement node = nodeForFrame(box);
  const bool omr = integerForKey(node, kOmrKey, 0) > 0;
  if (number == 0 && !omr && !xmlElementForName(node, kFrameNumKey)) return false;
  setIntegerForKey(node, kFrameNumKey, number);
  if (omr) setIntegerForKey(node, kOmrKey, number);
  return setNodeForFrame(box, node);
}

int omrNumberForFrame(boxid box) { return saturatedInt(integerForNode(box, kOmrKey, 0)); }

bool setOmrNumberForFrame(boxid box, int number) { return setIntegerForNode(box, kOmrKey, number); }

bool isOMRFrame(boxid box) { return omrNumberForFrame(box) > 0; }

std::string colNameForFrame(boxid box) { return stringForFrame(box, kColNameKey); }

bool setColNameForFrame(boxid box, std::string_view name) {
  return setStringForFrame(box, kColNameKey, name);
}

std::string dataPathForFrame(boxid box) { return stringForFrame(box, kPathKey); }

bool setDataPathForFrame(boxid box, std::string_view path) {
  return setStringForFrame(box, kPathKey, path);
}

std::string sheetForFrame(boxid box) { return stringForFrame(box, kSheetKey); }

bool setSheetForFrame(boxid box, std::string_view sheet) {
  return setStringForFrame(box, kSheetKey, sheet);
}

std::string encodingForFrame(boxid box) { return stringForFrame(box, kEncodingKey); }

bool setEncodingForFrame(boxid box, std::string_view encoding) {
  return setStringForFrame(box, kEncodingKey, encoding);
}

// ---------------------------------------------------------------------------
// Removal

DocRef removeMetaData(DocRef doc) {
  setNodeForDoc(doc, pugi::xml_node());
  // The host's walk does not list the members of groups and the boxes
  // anchored in text on their own; they are the document's boxes too.
  EnumBoxes(doc, [](boxid& box) {
    std::vector<boxid> todo{box};
    while (!todo.empty()) {
      const boxid b = todo.back();
      todo.pop_back();
      setNodeForFrame(b, pugi::xml_node());
      if (xt::boxContentKind(b) == xt::kContentGroup)
        for (boxid m : xt::boxGroupMembers(b)) todo.push_back(m);
      for (boxid a : xt::anchoredBoxes(b)) todo.push_back(a);
    }
    return true;
  });
  return kNoDocRef;
}

DocRef removeMetaData(boxid box) {
  setNodeForFrame(box, pugi::xml_node());
  return kNoDocRef;
}
