#pragma once
// Localized strings and messages. All user-visible text is addressed by key:
// one process-wide string table maps keys to texts in the user's language.
// Every message function goes through one replaceable message sink; the
// default sink writes the message and the informative text to stderr and
// presses the default button. The UI layer installs real alerts with
// setMessageSink. Main thread only.
//
// String tables are XML resources (type "xml"). Per-language tables
// "MyStrings_E", "MyStrings_D", "MyStrings_F": the root's child elements are
// the table, element name = key, element text = value. A key that is not a
// valid XML element name (such as "clipboard.txt") is written as an element
// named "_" whose attribute "key" holds it: <_ key="clipboard.txt">...</_>.
// The escape works wherever a key element stands, in every table shape.
// The multilingual table "MyStrings": root "strings" with language elements
// ("de", "en", ...) holding key elements, or root "strings2" with key
// elements holding language elements.

#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "support/Format.h"

// Language numbers of setupStrings.
constexpr int kLanguageFromSystem = -1;
constexpr int kLanguageEnglish = 0;
constexpr int kLanguageFrench = 1;
constexpr int kLanguageGerman = 3;

using StringTable = std::map<std::string, std::string, std::less<>>;

// The current language code: the first two characters of the user's first
// preferred language ($LANGUAGE's first entry, else $LC_ALL, $LC_MESSAGES,
// $LANG), lower case; "en" when none is set or it is "C"/"POSIX".
std::string currentLanguageCode();

// Loads the table for a language: -1 asks the system (German when the
// language code is "de", else English); 1 loads "MyStrings_F", 3
// "MyStrings_D", anything else "MyStrings_E". When that leaves no table,
// "MyStrings" is tried; when there is still none, a message box shows
// "\tBrevora: gStrings = NULL!".
void setupStrings(int language);
// Loads a per-language table resource and makes it the table; a missing
// resource leaves the table as it was (false); one that does not parse also
// shows the parser's error in a message box.
bool setupStrings1(std::string_view name);
// The same for a multilingual table resource.
bool setupStrings2(std::string_view name);
// Parses the two shapes from a document (the loaders use these; tests too).
// None when the document has no usable shape.
std::optional<StringTable> stringTableFromDocument(const std::string& xmlPath, bool multilingual,
                                                   const std::string& languageCode,
                                                   std::string* error = nullptr);

// True once a table is loaded.
bool hasStringTable();
// Replaces the table as a whole (tests, loaders).
void setStringTable(StringTable table);
void clearStringTable();

// The table's text for the key; the key itself when there is none.
std::string stringForKey(std::string_view key);
// The table's text, or the default.
std::string stringForKey(std::string_view key, std::string_view defaultValue);

// A text ending in "?", ":", "…" or "!" is looked up without that character,
// which is appended to the result again; any other text is looked up whole.
// None gives the empty text.
std::string localizeString(std::optional<std::string_view> text);

// The localized text of a key, formatted with the arguments (also when there
// are none: "%%" gives "%", a conversion without its argument stays as it
// is; see Format.h).
template <typename... A>
std::string localizedFormat(std::string_view key, const A&... args) {
  return stringWithFormat(stringForKey(key), args...);
}

// What an alert shows. Button titles are final texts (localized already);
// an empty default title means the platform's "OK".
struct Alert {
  std::string message;          // the main line
  std::string informative;      // the smaller second line; empty when none
  std::string defaultButton;    // result 1
  std::string alternateButton;  // result 0; empty: no such button
  std::string otherButton;      // result -1; empty: no such button
  std::string title = "Brevora";
  std::string iconPath;  // resource "Bvra" of type "png" when found
};

// Alert result codes.
constexpr int kAlertDefault = 1;
constexpr int kAlertAlternate = 0;
constexpr int kAlertOther = -1;

// Shows an alert and answers the button pressed.
using MessageSink = std::function<int(const Alert&)>;

// Installs the sink every message function goes through and returns the one
// it replaces. An empty function restores the default sink.
MessageSink setMessageSink(MessageSink sink);

// Beeps (the sink's business) and shows the alert; returns 1 default,
// 0 alternate, -1 other.
int runAlertPanel(std::string_view message, std::optional<std::string_view> informative,
                  std::optional<std::string_view> defaultButton,
                  std::optional<std::string_view> alternateButton = std::nullopt,
                  std::optional<std::string_view> otherButton = std::nullopt);

// The informative text shown under the next messages; stays until changed.
const std::string& msg2();
// Sets the informative text directly; none clears it.
void setMsg2Text(std::optional<std::string> text);
// Sets the informative text from a localized key formatted with the
// arguments.
template <typename... A>
void setMsg2(std::string_view key, const A&... args) {
  setMsg2Text(localizedFormat(key, args...));
}

// Shows a ready text with the current informative text and one default
// button.
void showMessage(std::string_view text);

// Looks the key up (a text that is no key shows as it is), formats it with
// the arguments and shows it with the current informative text and a single
// default button.
template <typename... A>
void msgBox(std::string_view key, const A&... args) {
  showMessage(localizedFormat(key, args...));
}

// A localized, formatted question with the buttons "yes" (default) and "no";
// true when "yes" was pressed.
bool askYesNo(std::string_view question);
template <typename... A>
bool msgBoxYesNo(std::string_view key, const A&... args) {
  return askYesNo(localizedFormat(key, args...));
}

// The exception a merge run raises (name "Brevora"); its reason (what()) is
// a localized message, shown by the catcher as it is (showMessage).
class BrevoraException : public std::runtime_error {
 public:
  explicit BrevoraException(const std::string& reason) : std::runtime_error(reason) {}
  const char* name() const noexcept { return "Brevora"; }
  std::string reason() const { return what(); }
};

// An exception whose reason is the localized, formatted key (a text that is
// no key stands as it is). Use: throw exceptionWithReason("fileNotSavedErr").
template <typename... A>
BrevoraException exceptionWithReason(std::string_view key, const A&... args) {
  return BrevoraException(localizedFormat(key, args...));
}
