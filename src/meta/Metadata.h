#pragma once
// The metadata store: what the plug-in remembers about a document or a box,
// kept inside the project in the host's slug data.
//
// May call: the host adapter (host/Adapter.h), the stand-in host's slug
// requests (xt/XT.h) and the support library (XML helpers, log, strings).
//
// Every document and every box carries at most one metadata element, stored
// under the code 'cDIC' as compact XML (no declaration, no indentation),
// UTF-8, followed by one NUL byte. Its children are the keys: child name =
// key, child text = value (integers and flags as decimal text). The format
// and every key with its default are described in docs/metadata.md.
//
// There is no cache: every read asks the host, every setter writes back at
// once. Reading what is not there, or stored text that is not XML, gives a
// fresh empty element named "Brevora", so every key reads its default. A
// document or box without a slug collection (none, closed, deleted) reads as
// empty and ignores writes. A write the host refuses is logged as
// "\t####\tsetStringForKey (XT)" and otherwise ignored. A successful write
// tells the host the document changed (notification kind 3).
//
// Elements are support's XmlElement (owning) and pugi::xml_node (borrowed);
// an empty pugi::xml_node stands for "no node".
//
// Storing several values at once (run settings, rules): read the element
// with nodeForDoc, change it, write it back once with setNodeForDoc. To write
// only on change, compare xmlStringForNode of the changed element with that
// of a fresh nodeForDoc first. Rules live under the document key "Rules"
// (nodeForKey(element, kRulesKey)), one child element per rule.

#include <optional>
#include <string>
#include <string_view>

#include "host/Adapter.h"
#include "support/Xml.h"

// The slug code of the metadata (also the plug-in's host identifier).
constexpr xt::OSType kMetaDataCode = 0x63444943;  // 'cDIC'
// The root name of elements the plug-in creates.
constexpr const char* kMetaDataRoot = "Brevora";

// Document keys.
constexpr const char* kPathKey = "path";                    // text; data file in document mode
constexpr const char* kSheetKey = "sheet";                  // text; workbook sheet ("" for others)
constexpr const char* kModeKey = "mode";                    // integer, 0: 0 document, 1 text box
constexpr const char* kOffsetKey = "offset";                // integer, 1
constexpr const char* kRmvEmptyLinesKey = "rmvEmptyLines";  // 0/1, 0
constexpr const char* kCutAndStapleKey = "cutAndStaple";    // 0/1, 0
constexpr const char* kOpenPDFKey = "openPDF";              // 0/1, 0
constexpr const char* kOversetActionKey = "oversetAction";  // integer, 0
constexpr const char* kMissingImgActionKey = "missingImgAction";  // integer, 0
constexpr const char* kPdfStyleKey = "pdfStyle";                  // text; output style name
constexpr const char* kBackgroundKey = "background";              // text
constexpr const char* kVarDataOnlyKey = "varDataOnly";            // 0/1, 0
constexpr const char* kMergeDataKey = "mergeData";                // 0/1, 0
constexpr const char* kRulesKey = "Rules";                        // element; the content rules
constexpr const char* kDocNameKey = "docName";  // text; never written by the plug-in

// Box keys.
constexpr const char* kFrameNumKey = "frameNum";    // integer, 0; above 0: a merge box
constexpr const char* kOmrKey = "omr";              // integer, 0; above 0: an OMR box
constexpr const char* kColNameKey = "colName";      // text, ""; the data column
constexpr const char* kFrameNum2Key = "frameNum2";  // integer, 0; place in a cut chain
// (a box's data file and sheet use kPathKey and kSheetKey, default "")

// Document and box key: the text encoding of a delimited data file, stored
// beside its path (an encoding's name; "" or absent: guessed).
constexpr const char* kEncodingKey = "encoding";

// ---------------------------------------------------------------------------
// The stored form (no host involved)

// The bytes stored for an element: compact XML, UTF-8, one NUL. An empty
// node gives the empty text (a single NUL).
std::string metaDataBytesForNode(pugi::xml_node node);
// The stored text of a block: its bytes up to the first NUL (all of them
// when there is none).
std::string_view metaDataText(std::string_view bytes);
// The element a stored block holds: the text up to the first NUL parsed as
// one well-formed element (elementDocWithString; any root name); a fresh
// empty "Brevora" element when the block is empty or its text is not that
// (not XML, two root elements, text beside the root, an attribute given
// twice). Any bytes are safe input.
XmlElement nodeWithMetaDataBytes(std::string_view bytes);
// A fresh empty "Brevora" element.
XmlElement newMetaDataNode();

// ---------------------------------------------------------------------------
// Whole elements

// The document's element (a fresh empty "Brevora" element when there is
// none). The caller owns it; changes are not stored until written back.
XmlElement nodeForDoc(DocRef doc);
// Stores the element (an empty node stores a fresh empty "Brevora" element)
// and notifies the host that the document changed. Always writes. True when
// the host took the write.
bool setNodeForDoc(DocRef doc, pugi::xml_node node);

// The box's element, read the same way.
XmlElement nodeForFrame(boxid box);
// Serializes the element (an empty node gives the empty text) and, only when
// that differs from the stored text (nothing stored counts as the empty
// text), stores it and notifies the host that the box's document changed.
// True when it wrote.
bool setNodeForFrame(boxid box, pugi::xml_node node);

// ---------------------------------------------------------------------------
// Document values. Each setter writes back (setNodeForDoc) only when the new
// value differs from the stored one; true when it wrote.

// The key's text; the default (none unless given) when the key is absent.
std::optional<std::string> stringForDoc(
    DocRef doc, std::string_view key, std::optional<std::string_view> defaultValue = std::nullopt);
// Compares with stringsAreEqual: an equal value writes nothing and leaves the
// document unchanged.
bool setStringForDoc(DocRef doc, std::string_view key, std::string_view value);
// The key's leading decimal integer (0 for text without one); the default
// when the key is absent.
long long integerForDoc(DocRef doc, std::string_view key, long long defaultValue);
// setStringForDoc with the decimal text.
bool setIntegerForDoc(DocRef doc, std::string_view key, long long value);

// Key "path": the data file of document mode; none when absent.
std::optional<std::string> dataPathForDoc(DocRef doc);
bool setDataPathForDoc(DocRef doc, std::string_view path);
// Key "sheet".
bool setSheetForDoc(DocRef doc, std::string_view sheet);
// Key "mode", default 0: 0 the data source belongs to the document, 1 to the
// selected text box.
int modeForDoc(DocRef doc);
bool setModeForDoc(DocRef doc, int mode);

// ---------------------------------------------------------------------------
// Box values. Each setter writes back with setNodeForFrame, which stores
// only a changed element; true when it wrote. Integer readers of a named key
// saturate at the limits of int. Every integer key of a box reads 0 when
// absent, so setting 0 on an absent key writes nothing.

long long integerForNode(boxid box, std::string_view key, long long defaultValue);
bool setIntegerForNode(boxid box, std::string_view key, long long value);

// "frameNum", default 0; above 0 marks a merge box and its record slot.
int frameNumberForFrame(boxid box);
bool setFrameNumberForFrame(boxid box, int number);
// Sets "frameNum", and "omr" too when the box is an OMR box, in one write.
bool setFrameNumberForFrame2(boxid box, int number);

// "omr", default 0; above 0 marks an OMR box and is its mark number.
int omrNumberForFrame(boxid box);
bool setOmrNumberForFrame(boxid box, int number);
bool isOMRFrame(boxid box);

// Text keys, default the empty text; setters compare with stringsAreEqual.
std::string colNameForFrame(boxid box);  // "colName"
bool setColNameForFrame(boxid box, std::string_view name);
std::string dataPathForFrame(boxid box);  // "path": data file of text-box mode
bool setDataPathForFrame(boxid box, std::string_view path);
std::string sheetForFrame(boxid box);  // "sheet"
bool setSheetForFrame(boxid box, std::string_view sheet);
std::string encodingForFrame(boxid box);  // "encoding"
bool setEncodingForFrame(boxid box, std::string_view encoding);

// ---------------------------------------------------------------------------
// Removal

// Stores a fresh empty element on the document and empties the stored text
// of every box EnumBoxes yields, of the members of groups and of the boxes
// anchored in their text. Returns -1 (the palette's "no document").
DocRef removeMetaData(DocRef doc);
// Empties the box's stored text. Returns -1.
DocRef removeMetaData(boxid box);
