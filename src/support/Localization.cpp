// The string table and the informative text are process-wide values of the
// main thread. Only the loaders and setStringTable replace the table, always
// as a whole; the message sink is replaced only through setMessageSink.

#include "support/Localization.h"

#include <cstdio>
#include <cstdlib>

#include "support/Files.h"
#include "support/Log.h"
#include "support/Paths.h"
#include "support/Xml.h"

namespace {

// Looks up user-visible texts by key in one optional table and shows messages through one
// replaceable function. A load goes from resource name to path, file bytes, parsed document and
// finally a map, which becomes the shared table only when every step has worked. A lookup without
// a table or without a match falls back to the key or the caller's default, so messages can be
// shown even while loading fails. showMessage and askYesNo add the stored informative text, and
// runAlertPanel builds the Alert and limits the sink's answer to the three result codes.
std::optional<StringTable> sStrings;
std::string sMsg2;

int defaultSink(const Alert& alert) {
  std::fprintf(stderr, "%s\n", alert.message.c_str());
  if (!alert.informative.empty()) std::fprintf(stderr, "%s\n", alert.informative.c_str());
  std::fflush(stderr);
  return kAlertDefault;
}

// A function-local static is built on first use, so a message or setMessageSink call works even
// during static initialization of another source file.
MessageSink& sink() {
  static MessageSink s = defaultSink;
  return s;
}

// The key an element stands for: its name, or for the escape element "_" its
// attribute "key".
std::string keyOf(pugi::xml_node e) {
  // An "_" element without the attribute falls through and has the key "_".
  if (std::string_view(e.name()) == "_") {
    if (pugi::xml_attribute k = e.attribute("key")) return k.value();
  }
  return e.name();
}

void addKeyElements(pugi::xml_node parent, StringTable& table) {
  for (pugi::xml_node e = parent.first_child(); e; e = e.next_sibling()) {
    // Comments and stray text between the elements are nodes too and must not become keys.
    if (e.type() != pugi::node_element) continue;
    std::string key = keyOf(e);
    if (key.empty()) continue;
    table.emplace(std::move(key), stringValue(e));  // the first of a key counts
  }
}

// The root name matters only for a multilingual load; any other root, or a per-language load, is
// read as a flat list of key elements.
StringTable tableFromRoot(pugi::xml_node root, bool multilingual, const std::string& language) {
  StringTable table;
  std::string_view rootName = root.name();
  if (multilingual && rootName == "strings") {
    pugi::xml_node lang = root.child(language.c_str());
    if (!lang) lang = root.child("en");
    if (!lang) lang = root.child("de");
    // With none of the three languages present, the root's own children are taken as the keys.
    addKeyElements(lang ? lang : root, table);
  } else if (multilingual && rootName == "strings2") {
    for (pugi::xml_node e = root.first_child(); e; e = e.next_sibling()) {
      if (e.type() != pugi::node_element) continue;
      pugi::xml_node value = e.child(language.c_str());
      if (!value) value = e.child("en");
      // This skip comes before the emplace, so a later element with the same key can still supply
      // the text.
      if (!value) continue;  // neither the current language nor English
      std::string key = keyOf(e);
      if (!key.empty()) table.emplace(std::move(key), stringValue(value));
    }
  } else {
    addKeyElements(root, table);
  }
  return table;
}

bool loadTable(std::string_view name, bool multilingual) {
  auto path = pathForResource(name, "xml");
  if (!path) {
    MyLog("no string table %@", name);
    return false;
  }
  std::string error;
  auto table = stringTableFromDocument(*path, multilingual, currentLanguageCode(), &error);
  if (!table) {
    // The error is empty when the file could not be read, so that case stays silent here and only
    // a parse failure or a missing root reaches the user.
    if (!error.empty()) showMessage(error);
    return false;
  }
  sStrings = std::move(*table);
  return true;
}

}  // namespace

std::string currentLanguageCode() {
  std::string value;
  if (const char* l = std::getenv("LANGUAGE"); l && *l) {
    std::string_view v(l);
    // Without a colon find gives npos and substr takes the whole value: "de_AT:en" gives "de_AT",
    // and "de" gives "de". An empty first entry leaves value empty, so the loop below goes on to
    // the locale variables.
    value = std::string(v.substr(0, v.find(':')));
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (!value.empty()) break;
    if (const char* l = std::getenv(name); l && *l) value = l;
  }
  if (value.empty() || value == "C" || value.starts_with("C.") || value == "POSIX") return "en";
  // "de_DE.UTF-8" becomes "de". The loop below lowers ASCII letters only, independent of the C
  // locale.
  std::string code = value.substr(0, 2);
  for (char& c : code)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return code;
}

std::optional<StringTable> stringTableFromDocument(const std::string& xmlPath, bool multilingual,
                                                   const std::string& languageCode,
                                                   std::string* error) {
  std::string bytes;
  if (!readFileInto(xmlPath, bytes)) {
    // Clearing the text tells the caller that this was a read failure and not a parse failure.
    if (error) error->clear();
    return std::nullopt;
  }
  std::string parseError;
  auto doc = xmlDocWithString(bytes, pugi::parse_default, &parseError);
  if (!doc) {
    if (error) *error = xmlPath + ": " + parseError;
    return std::nullopt;
  }
  pugi::xml_node root = doc->document_element();
  if (!root) {
    if (error) *error = xmlPath + ": no root element";
    return std::nullopt;
  }
  return tableFromRoot(root, multilingual, languageCode);
}

bool setupStrings1(std::string_view name) { return loadTable(name, false); }

bool setupStrings2(std::string_view name) { return loadTable(name, true); }

// The system choice yields only German or English; French must be asked for by number.
void setupStrings(int language) {
  if (language == kLanguageFromSystem)
    language = currentLanguageCode() == "de" ? kLanguageGerman : kLanguageEnglish;
  const char* name = language == kLanguageFrench   ? "MyStrings_F"
                     : language == kLanguageGerman ? "MyStrings_D"
                                                   : "MyStrings_E";
  setupStrings1(name);
  // The test is for the presence of a table, not for the result of the load above, so a table kept
  // from an earlier call also prevents the fallback.
  if (!hasStringTable()) setupStrings2("MyStrings");
  if (!hasStringTable()) showMessage(stringWithFormat("\t%s: gStrings = NULL!", "Brevora"));
}

bool hasStringTable() { return sStrings.has_value(); }

void setStringTable(StringTable table) { sStrings = std::move(table); }

void clearStringTable() { sStrings.reset(); }

std::string stringForKey(std::string_view key) {
  if (sStrings) {
    auto it = sStrings->find(key);
    if (it != sStrings->end()) return it->second;
  }
  return std::string(key);
}

std::string stringForKey(std::string_view key, std::string_view defaultValue) {
  if (sStrings) {
    auto it = sStrings->find(key);
    if (it != sStrings->end()) return it->second;
  }
  return std::string(defaultValue);
}

// Only one ending is removed: "Save?" looks up "Save" and appends "?", while "Really?!" looks up
// "Really?" and appends "!". An unknown key comes back unchanged, so the text is then whole again.
std::string localizeString(std::optional<std::string_view> text) {
  if (!text) return {};
  std::string_view t = *text;
  for (std::string_view end : {"?", ":", "!", "\xE2\x80\xA6"}) {  // … is three bytes
    // The strict size test keeps a text that is only "?" from being looked up as an empty key.
    if (t.size() > end.size() && t.ends_with(end))
      return stringForKey(t.substr(0, t.size() - end.size())) + std::string(end);
  }
  return stringForKey(t);
}

MessageSink setMessageSink(MessageSink s) {
  // The moved-from function has an unspecified state, so the next line must assign it before
  // anything calls the sink.
  MessageSink old = std::move(sink());
  sink() = s ? std::move(s) : MessageSink(defaultSink);
  return old;
}

int runAlertPanel(std::string_view message, std::optional<std::string_view> informative,
                  std::optional<std::string_view> defaultButton,
                  std::optional<std::string_view> alternateButton,
                  std::optional<std::string_view> otherButton) {
  Alert alert;
  alert.message = std::string(message);
  // The Alert owns copies of all its texts, so a sink may change the informative text while the
  // alert is showing.
  if (informative) alert.informative = std::string(*informative);
  alert.defaultButton =
      defaultButton && !defaultButton->empty() ? std::string(*defaultButton) : std::string("OK");
  if (alternateButton) alert.alternateButton = std::string(*alternateButton);
  if (otherButton) alert.otherButton = std::string(*otherButton);
  if (auto icon = pathForResource("Bvra", "png")) alert.iconPath = *icon;
  int pressed = sink()(alert);
  // Callers compare with the three codes only, so a sink that answers 1000 counts as default and
  // one that answers -1001 as other.
  if (pressed > kAlertDefault) pressed = kAlertDefault;
  if (pressed < kAlertOther) pressed = kAlertOther;
  return pressed;
}

const std::string& msg2() { return sMsg2; }

void setMsg2Text(std::optional<std::string> text) {
  sMsg2 = text ? std::move(*text) : std::string();
}

void showMessage(std::string_view text) { runAlertPanel(text, sMsg2, std::nullopt); }

bool askYesNo(std::string_view question) {
  // The button texts are temporaries that live until the whole expression ends, which covers the
  // call that views them. Only the default code counts as yes, and the default sink always answers
  // with it.
  return runAlertPanel(question, sMsg2, stringForKey("yes"), stringForKey("no")) == kAlertDefault;
}
