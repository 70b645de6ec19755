// Host-wide output styles, the output job being prepared, and line records.

#include <cstring>
#include <pugixml.hpp>

#include "xt/internal/Lengths.h"
#include "xt/internal/Model.h"

namespace xt {

namespace detail {

namespace {

// resetOutputStyles stores these texts without passing them through normalizedSettings, so they
// are already written as one element with no whitespace between tags.
constexpr const char* kDefaultPDFSettings =
    "<PDFSettings><PageOptions><IncludeBlankPages>1</IncludeBlankPages></PageOptions></"
    "PDFSettings>";
constexpr const char* kDefaultPrintSettings = "<PrintSettings><Copies>1</Copies></PrintSettings>";

// The XML text as one element (compact), or empty when it is not one.
std::string normalizedSettings(const std::string& xml) {
  pugi::xml_document doc;
  if (!doc.load_string(xml.c_str(), pugi::parse_default & ~pugi::parse_doctype)) return {};
  pugi::xml_node root = doc.document_element();
  if (!root) return {};
  // document_element answers the first top-level element, and printing it alone would silently
  // drop a second one. Text such as <A/><B/> is therefore refused as a whole.
  for (pugi::xml_node n : doc.children())
    if (n.type() == pugi::node_element && n != root) return {};
  struct Writer : pugi::xml_writer {
    std::string out;
    // pugixml may hand over its output in several chunks, so each is appended.
    void write(const void* data, std::size_t size) override {
      out.append(static_cast<const char*>(data), size);
    }
  } w;
  root.print(w, "", pugi::format_raw);
  return w.out;
}

}  // namespace

// Serials keep counting across resets. If the first reset hands out 1 and 2, the next hands out 3
// and 4, so a reference from before a reset finds nothing instead of a different style.
void resetOutputStyles() {
  auto& h = host();
  h.outputStyles.clear();
  h.outputStyles.push_back(
      {h.nextStyleSerial++, u"Default", OutputKind::kPDF, kDefaultPDFSettings});
  h.outputStyles.push_back(
      {h.nextStyleSerial++, u"Print", OutputKind::kPrint, kDefaultPrintSettings});
}

}  // namespace detail

using namespace detail;

namespace {

// A reference is the style's serial number cast to a pointer type; it is never dereferenced, and a
// removed style is simply not found. The result points into host().outputStyles, so use it before
// styles are added or removed.
OutputStyle* findStyle(OutputStyleRef ref) {
  auto serial = reinterpret_cast<std::uintptr_t>(ref);
  if (!serial) return nullptr;
  for (auto& s : host().outputStyles)
    if (s.serial == serial) return &s;
  return nullptr;
}

OutputStyleRef refOf(const OutputStyle& s) { return reinterpret_cast<OutputStyleRef>(s.serial); }

// An empty list alone does not bring the defaults back. Once a serial has been handed out, a list
// emptied through removeOutputStyle stays empty.
void ensureStyles() {
  if (host().outputStyles.empty() && host().nextStyleSerial == 1) resetOutputStyles();
}

}  // namespace

std::int32_t outputStyleCount() {
  ensureStyles();
  return std::int32_t(host().outputStyles.size());
}

OutputStyleRef outputStyleAt(std::int32_t index) {
  ensureStyles();
  auto& v = host().outputStyles;
  // The sign is tested first because a negative index would turn into a huge number in the cast to
  // size_t.
  if (index < 0 || std::size_t(index) >= v.size()) return nullptr;
  return refOf(v[std::size_t(index)]);
}

// Two styles may share a name if their kinds differ; the one earlier in the list is then returned.
OutputStyleRef getOutputStyleRef(const std::u16string& name) {
  ensureStyles();
  for (auto& s : host().outputStyles)
    if (s.name == name) return refOf(s);
  return nullptr;
}

std::u16string outputStyleName(OutputStyleRef style) {
  OutputStyle* s = findStyle(style);
  return s ? s->name : std::u16string();
}

OutputKind outputStyleKind(OutputStyleRef style) {
  OutputStyle* s = findStyle(style);
  // An unknown reference also answers kPrint, so this result does not prove that the style exists.
  return s ? s->kind : OutputKind::kPrint;
}

OutputStyleRef addOutputStyle(const std::u16string& name, OutputKind kind,
                              const std::string& settingsXml) {
  // The defaults must be in place before the first style is added: the push below advances the
  // serial, after which ensureStyles would no longer fill them in.
  ensureStyles();
  if (name.empty()) return nullptr;
  std::string settings =
      settingsXml.empty() ? std::string(kind == OutputKind::kPDF
                                            ? "<PDFSettings><PageOptions><IncludeBlankPages>1</"
                                              "IncludeBlankPages></PageOptions></PDFSettings>"
                                            : "<PrintSettings><Copies>1</Copies></PrintSettings>")
                          : normalizedSettings(settingsXml);
  // Settings that are not a single XML element are refused here, before the list is touched.
  if (settings.empty()) return nullptr;
  auto& h = host();
  // Name and kind together identify a style. Adding the same pair again replaces only its settings
  // and keeps the serial, so references already handed out stay valid.
  for (auto& s : h.outputStyles)
    if (s.name == name && s.kind == kind) {
      s.settings = settings;
      return refOf(s);
    }
  h.outputStyles.push_back({h.nextStyleSerial++, name, kind, settings});
  return refOf(h.outputStyles.back());
}

HostErr removeOutputStyle(OutputStyleRef style) {
  auto serial = reinterpret_cast<std::uintptr_t>(style);
  auto& v = host().outputStyles;
  for (auto it = v.begin(); it != v.end(); ++it)
    if (it->serial == serial) {
      v.erase(it);
      return kNoErr;
    }
  return kErrParam;
}

std::optional<std::string> outputStylePDFSettings(OutputStyleRef style) {
  OutputStyle* s = findStyle(style);
  if (!s || s->kind != OutputKind::kPDF) return std::nullopt;
  return s->settings;
}

// Only the XML form is checked here. Values such as Bleed are judged when printFileSettings reads
// the text, and on failure the old settings stay.
HostErr setOutputStylePDFSettings(OutputStyleRef style, const std::string& settingsXml) {
  OutputStyle* s = findStyle(style);
  if (!s || s->kind != OutputKind::kPDF) return kErrParam;
  std::string n = normalizedSettings(settingsXml);
  if (n.empty()) return kErrParam;
  s->settings = n;
  return kNoErr;
}

std::optional<std::string> outputStylePrintSettings(OutputStyleRef style) {
  OutputStyle* s = findStyle(style);
  if (!s || s->kind != OutputKind::kPrint) return std::nullopt;
  return s->settings;
}

HostErr setOutputStylePrintSettings(OutputStyleRef style, const std::string& settingsXml) {
  OutputStyle* s = findStyle(style);
  if (!s || s->kind != OutputKind::kPrint) return kErrParam;
  std::string n = normalizedSettings(settingsXml);
  if (n.empty()) return kErrParam;
  s->settings = n;
  return kNoErr;
}

// ---------------------------------------------------------------------------
// Print file options of a PDF style

namespace {

std::string trimmed(const char* text) {
  std::string_view v(text);
  while (!v.empty() && (v.front() == ' ' || v.front() == '\n' || v.front() == '\t'))
    v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\n' || v.back() == '\t'))
    v.remove_suffix(1);
  return std::string(v);
}

// A missing element, or a missing parent (pugixml answers a null node for its children), is no
// error and leaves the caller's default in value. An element that is present but empty is refused.
bool readFlag(pugi::xml_node parent, const char* name, bool& value, std::string& problem) {
  pugi::xml_node n = parent.child(name);
  if (!n) return true;
  const std::string v = trimmed(n.child_value());
  if (v != "0" && v != "1") {
    problem = std::string(name) + " must be 0 or 1 (not \"" + v + "\")";
    return false;
  }
  value = v == "1";
  return true;
}

// Limits are in points and inclusive. The text is parsed into a local first, so value changes only
// when the length is in range.
bool readLength(pugi::xml_node parent, const char* name, double most, double& value,
                std::string& problem) {
  pugi::xml_node n = parent.child(name);
  if (!n) return true;
  const std::string v = trimmed(n.child_value());
  double points = 0;
  if (!parseLength(v, points) || points < 0 || points > most) {
    problem = std::string(name) + " must be a length from 0 to " +
              fixedText(fixedFromDecimal(most)) + "pt (not \"" + v + "\")";
    return false;
  }
  value = points;
  return true;
}

}  // namespace

// Starts from the defaults and overwrites what the XML names. On failure nothing partly read is
// returned, and problem, which may be null, receives the reason.
std::optional<PrintFileSettings> printFileSettings(const std::string& settingsXml,
                                                   std::string* problem) {
  PrintFileSettings s;
  s.markLength = kDefaultMarkLength;
  s.markOffset = kDefaultMarkOffset;
  s.markWeight = kDefaultMarkWeight;
  if (settingsXml.empty()) return s;
  std::string why;
  pugi::xml_document doc;
  if (!doc.load_string(settingsXml.c_str(), pugi::parse_default & ~pugi::parse_doctype)) {
    if (problem) *problem = "the settings are no XML";
    return std::nullopt;
  }
  const pugi::xml_node root = doc.document_element();
  const pugi::xml_node marks = root.child("MarksOptions");
  const pugi::xml_node conformance = root.child("Conformance");
  const pugi::xml_node colours = root.child("ColorOptions");
  // The && chain stops at the first failure, so why names one problem only: with both Bleed and
  // MarkWeight out of range, Bleed is reported.
  bool ok = readLength(marks, "Bleed", kMaxBleed, s.bleed, why) &&
            readFlag(marks, "CropMarks", s.cropMarks, why) &&
            readFlag(marks, "RegistrationMarks", s.registrationMarks, why) &&
            readLength(marks, "MarkLength", 72, s.markLength, why) &&
            readLength(marks, "MarkOffset", 72, s.markOffset, why) &&
            readLength(marks, "MarkWeight", 4, s.markWeight, why) &&
            readFlag(colours, "ConvertPictures", s.convertPictures, why);
  // A missing or empty Standard counts like "none". The profile and condition texts are read
  // whichever standard is chosen.
  if (ok && conformance) {
    const std::string standard = trimmed(conformance.child("Standard").child_value());
    if (standard == kPDFX4) {
      s.pdfx4 = true;
    } else if (!standard.empty() && standard != "none") {
      why = "Standard must be " + std::string(kPDFX4) + " or none (not \"" + standard + "\")";
      ok = false;
    }
    s.outputProfile = trimmed(conformance.child("OutputProfile").child_value());
    s.outputCondition = trimmed(conformance.child("OutputCondition").child_value());
    s.outputConditionIdentifier =
        trimmed(conformance.child("OutputConditionIdentifier").child_value());
  }
  // Presence is tested separately because, unlike Standard, an empty RenderingIntent is an error.
  if (ok && colours.child("RenderingIntent")) {
    const std::string intent = trimmed(colours.child("RenderingIntent").child_value());
    if (intent == "perceptual") {
      s.intent = RenderingIntent::kPerceptual;
    } else if (intent == "relative") {
      s.intent = RenderingIntent::kRelativeColorimetric;
    } else {
      why = "RenderingIntent must be perceptual or relative (not \"" + intent + "\")";
      ok = false;
    }
  }
  // readLength accepts a weight of 0, which is fine without marks. This check needs the flags as
  // well, so it waits until everything is read.
  if (ok && s.markWeight <= 0 && s.hasMarks()) {
    why = "MarkWeight must be above 0 when marks are drawn";
    ok = false;
  }
  if (!ok) {
    if (problem) *problem = why;
    return std::nullopt;
  }
  return s;
}

// ---------------------------------------------------------------------------
// The output job

OutputJob* currentOutputJob() { return host().job.get(); }

// Pages count from 1, and order and repeats are kept: for three pages, 3, 1, 1 is accepted, while
// a 4 refuses the whole list and leaves the earlier one. exportPDFJob takes the list after its
// setup callback and before its page callbacks, so only a call made by then affects that export;
// an empty list means all pages.
HostErr setJobPageList(const PageList& pages) {
  OutputJob* job = currentOutputJob();
  if (!job) return kErrParam;
  std::int16_t n = pageCount(job->doc);
  for (std::int16_t p : pages)
    if (p < 1 || p > n) return kErrParam;
  job->pages = pages;
  return kNoErr;
}

// Needs a current job. exportPDFJob creates one before its setup callback, so a style can be
// applied from there.
HostErr applyOutputStyle(OutputStyleRef style) {
  OutputJob* job = currentOutputJob();
  OutputStyle* s = findStyle(style);
  if (!job || !s) return kErrParam;
  job->settingsXml = s->settings;
  job->styleName = s->name;
  return kNoErr;
}

HostErr setJobDestination(XFileInfoRef file) {
  OutputJob* job = currentOutputJob();
  if (!job || !file || fileInfoPath(file).empty()) return kErrParam;
  job->destination = fileInfoPath(file);
  return kNoErr;
}

// ---------------------------------------------------------------------------
// Line records

namespace {

// memcpy lets the target be unaligned. The bytes are in the machine's own order, so put32 and
// get32 must change together.
void put32(std::uint8_t* p, std::int32_t v) {
  auto u = std::uint32_t(v);
  std::memcpy(p, &u, 4);
}

std::int32_t get32(const std::uint8_t* p) {
  std::uint32_t u;
  std::memcpy(&u, p, 4);
  return std::int32_t(u);
}

}  // namespace

// The first seven fields lie 4 bytes apart from offset 0, and decodeLineRecord reads the same
// offsets. The {} zeroes bytes that no field covers, so equal lines give equal records.
std::array<std::uint8_t, kLineRecordSize> encodeLineRecord(const LineInfo& line) {
  std::array<std::uint8_t, kLineRecordSize> r{};
  put32(&r[0], line.start);
  put32(&r[4], line.count);
  put32(&r[8], line.baseline);
  put32(&r[12], line.left);
  put32(&r[16], line.width);
  put32(&r[20], line.ascent);
  put32(&r[24], line.descent);
  // The stored word is 0 for a placed line and kLineNotPlaced otherwise, the reverse of a plain
  // boolean.
  put32(&r[kLinePlacedOffset], line.placed ? 0 : kLineNotPlaced);
  return r;
}

// The caller must supply a whole record of kLineRecordSize bytes, as no length is checked.
// boxLineRecords packs records back to back, so record 2, counted from 0, starts at 2 *
// kLineRecordSize.
LineInfo decodeLineRecord(const std::uint8_t* record) {
  LineInfo l;
  l.start = get32(record);
  l.count = get32(record + 4);
  l.baseline = get32(record + 8);
  l.left = get32(record + 12);
  l.width = get32(record + 16);
  l.ascent = get32(record + 20);
  l.descent = get32(record + 24);
  // Any word other than kLineNotPlaced reads as placed, not just 0.
  l.placed = get32(record + kLinePlacedOffset) != kLineNotPlaced;
  return l;
}

}  // namespace xt
