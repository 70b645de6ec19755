#include "support/Prefs.h"

#include <plist/plist.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "base/Utf.h"
#include "support/Desktop.h"
#include "support/Files.h"
#include "support/Log.h"
#include "support/Paths.h"

std::unique_ptr<CPrefs> gPrefs;

// The store's root dictionary. It is always a dictionary: reading a file
// that holds anything else starts an empty one. Every container below it is
// owned by the root (libplist frees the tree with its root).
struct CPrefs::Tree {
  plist_t root = plist_new_dict();
  Tree() = default;
  explicit Tree(plist_t node) : root(node) {}
  ~Tree() { plist_free(root); }
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;
};

namespace {

// Owns a buffer libplist allocated with malloc.
struct MallocText {
  char* text = nullptr;
  ~MallocText() { std::free(text); }
};

std::vector<std::string_view> splitKeyPath(std::string_view key) {
  std::vector<std::string_view> parts;
  std::size_t from = 0;
  while (true) {
    std::size_t dot = key.find('.', from);
    parts.push_back(key.substr(from, dot == std::string_view::npos ? dot : dot - from));
    if (dot == std::string_view::npos) break;
    from = dot + 1;
  }
  return parts;
}

// The dictionary entry for a single key component, or null.
plist_t entry(plist_t dict, std::string_view key) {
  if (!dict || plist_get_node_type(dict) != PLIST_DICT) return nullptr;
  return plist_dict_get_item(dict, std::string(key).c_str());
}

// The node at the key path, or null when some step is missing or no dictionary.
plist_t nodeAtKeyPath(plist_t root, std::string_view key) {
  plist_t node = root;
  for (std::string_view part : splitKeyPath(key)) {
    node = entry(node, part);
    if (!node) return nullptr;
  }
  return node;
}

// A scalar node as text, none for containers, data and dates.
std::optional<std::string> textOfNode(plist_t node) {
  if (!node) return std::nullopt;
  switch (plist_get_node_type(node)) {
    case PLIST_STRING: {
      MallocText s;
      plist_get_string_val(node, &s.text);
      return std::string(s.text ? s.text : "");
    }
    case PLIST_UINT: {
      // libplist keeps every integer as 64 bits; negative numbers come back
      // as their two's complement.
      std::uint64_t raw = 0;
      plist_get_uint_val(node, &raw);
      return std::to_string(static_cast<std::int64_t>(raw));
    }
    case PLIST_REAL: {
      double value = 0;
      plist_get_real_val(node, &value);
      char buffer[64];
      auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
      if (ec != std::errc()) return std::nullopt;
      return std::string(buffer, end);
    }
    case PLIST_BOOLEAN: {
      std::uint8_t value = 0;
      plist_get_bool_val(node, &value);
      return std::string(value ? "1" : "0");
    }
    default:
      return std::nullopt;
  }
}

// The dictionary a property-list file holds, or null (no file, unreadable,
// no property list, or a root that is no dictionary; logged). The caller
// owns it.
plist_t readDictionary(const std::string& path) {
  std::string bytes;
  if (!pathIsFile(path) || !readFileInto(path, bytes) || bytes.empty() ||
      bytes.size() > std::numeric_limits<std::uint32_t>::max())
    return nullptr;
  plist_t root = nullptr;
  plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &root);
  if (!root) {
    MyLog("CPrefs: %@ is no property list", path);
    return nullptr;
  }
  if (plist_get_node_type(root) != PLIST_DICT) {
    MyLog("CPrefs: %@ holds no dictionary", path);
    plist_free(root);
    return nullptr;
  }
  return root;
}

// The dictionary that holds the last component of the key path, or null
// when an intermediate entry is missing or no dictionary.
plist_t parentDictionary(plist_t root, const std::vector<std::string_view>& parts) {
  plist_t dict = root;
  for (std::size_t i = 0; i + 1 < parts.size() && dict; ++i) {
    dict = entry(dict, parts[i]);
    if (dict && plist_get_node_type(dict) != PLIST_DICT) dict = nullptr;
  }
  return dict;
}

// Whether the text is one finite decimal number as a whole.
bool isFiniteNumber(std::string_view text) {
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() && std::isfinite(value);
}

// The blank-separated words of the text, braces and commas counting as
// blanks.
std::vector<std::string_view> numberWords(std::string_view text) {
  std::vector<std::string_view> words;
  auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '{' || c == '}' || c == ',';
  };
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && blank(text[i])) ++i;
    std::size_t start = i;
    while (i < text.size() && !blank(text[i])) ++i;
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}

// What is wrong with the text as XML character data; empty when nothing.
std::string xmlTextProblem(std::string_view text, std::string_view what) {
  if (std::size_t bad = base::firstInvalidUTF8(text); bad != std::string_view::npos)
    return std::string(what) + " is not valid UTF-8 (byte " + std::to_string(bad + 1) + ")";
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = base::decodeUTF8(text, i);
    if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F || c == 0xFFFE || c == 0xFFFF) {
      char code[16];
      std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
      return std::string(what) + " holds the control character " + code +
             ", which the preferences file cannot keep";
    }
  }
  return {};
}

void collectEntries(plist_t dict, const std::string& prefix,
                    std::vector<std::pair<std::string, std::string>>& out) {
  std::vector<std::pair<std::string, plist_t>> items;
  plist_dict_iter it = nullptr;
  plist_dict_new_iter(dict, &it);
  while (it) {
    char* key = nullptr;
    plist_t value = nullptr;
    plist_dict_next_item(dict, it, &key, &value);
    if (!key) break;
    items.emplace_back(key, value);
    std::free(key);
  }
  std::free(it);
  std::sort(items.begin(), items.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [key, value] : items) {
    std::string path = prefix.empty() ? key : prefix + "." + key;
    if (plist_get_node_type(value) == PLIST_DICT) {
      collectEntries(value, path, out);
    } else if (auto text = textOfNode(value)) {
      out.emplace_back(path, *text);
    }
  }
}

}  // namespace

CPrefs::CPrefs() : dict_(std::make_unique<Tree>()) {}
CPrefs::~CPrefs() = default;

void CPrefs::setup(std::string_view vendorPath, std::string_view name, PrefsDomain) {
  std::string folder = configFolder();
  createDir(folder);
  std::size_t from = 0;
  while (from <= vendorPath.size()) {
    std::size_t slash = vendorPath.find('/', from);
    std::string_view part = vendorPath.substr(
        from, slash == std::string_view::npos ? std::string_view::npos : slash - from);
    if (!part.empty()) {
      folder = stringByAppendingPathComponents(folder, part, "");
      createDir(folder);
    }
    if (slash == std::string_view::npos) break;
    from = slash + 1;
  }
  std::string file = resolvePath(stringByAppendingPathComponents(folder, name, "plist"));
  if (!pathExists(file)) {
    if (auto defaults = pathForResource("Prefs", "plist")) copyFile(*defaults, file);
  }
  setupWithPath(file);
}

void CPrefs::setupWithPath(const std::string& path) {
  path_ = path;
  changed_.clear();
  plist_t root = readDictionary(path);
  dict_ = root ? std::make_unique<Tree>(root) : std::make_unique<Tree>();
}

std::optional<std::string> CPrefs::valueForKey(std::string_view key) const {
  return textOfNode(nodeAtKeyPath(dict_->root, key));
}

std::string CPrefs::stringForKey(std::string_view key, std::string_view fallback) const {
  if (auto text = valueForKey(key)) return *text;
  return std::string(fallback);
}

bool CPrefs::setStringForKey(std::string_view key, std::optional<std::string_view> value,
                             bool save) {
  if (!value) return false;
  if (std::string why = prefsValueProblem(key, *value); !why.empty()) {
    MyLog("CPrefs: %@ not stored: %@", std::string(key), why);
    return false;
  }
  std::vector<std::string_view> parts = splitKeyPath(key);
  plist_t dict = parentDictionary(dict_->root, parts);
  bool stored = false;
  if (dict) {
    // Setting what the store holds already is no change: the file keeps
    // what another process may have written there since.
    if (valueForKey(key) != std::optional<std::string>(*value)) changed_.emplace(key);
    plist_dict_set_item(dict, std::string(parts.back()).c_str(),
                        plist_new_string(std::string(*value).c_str()));
    stored = true;
  }
  if (save) return this->save() && stored;
  return stored;
}

bool CPrefs::save() {
  if (path_.empty()) return false;
  // Nothing set: the file holds all there is to write. Writing it again
  // could only lose what another process writes meanwhile.
  if (changed_.empty() && pathIsFile(path_)) return true;
  plist_t current = readDictionary(path_);
  Tree merged(current ? current : plist_new_dict());
  for (const std::string& key : changed_) {
    plist_t node = nodeAtKeyPath(dict_->root, key);
    if (!node) continue;
    std::vector<std::string_view> parts = splitKeyPath(key);
    if (plist_t dict = parentDictionary(merged.root, parts))
      plist_dict_set_item(dict, std::string(parts.back()).c_str(), plist_copy(node));
  }
  MallocText xml;
  std::uint32_t length = 0;
  plist_to_xml(merged.root, &xml.text, &length);
  if (!xml.text) return false;
  if (!writeFileAtomically(path_, std::string_view(xml.text, length))) return false;
  std::swap(dict_->root, merged.root);
  changed_.clear();
  return true;
}

bool CPrefs::open() const {
  if (path_.empty()) return false;
  if (pathExists(path_)) return openDocWithPath(path_);
  return openDocWithPath(stringByDeletingLastPathComponent(path_));
}

std::vector<std::pair<std::string, std::string>> CPrefs::entries() const {
  std::vector<std::pair<std::string, std::string>> out;
  collectEntries(dict_->root, "", out);
  return out;
}

std::string prefsValueProblem(std::string_view key, std::string_view value) {
  if (std::string why = xmlTextProblem(key, "the key"); !why.empty()) return why;
  if (std::string why = xmlTextProblem(value, "the value"); !why.empty()) return why;
  std::size_t numbers = 0;
  if (key == "pos")
    numbers = 2;
  else if (key == "scriptTimeLimit" || key == "scriptMemoryLimit")
    numbers = 1;
  if (numbers == 0) return {};
  const std::vector<std::string_view> words = numberWords(value);
  const bool fine =
      words.size() == numbers && std::all_of(words.begin(), words.end(), isFiniteNumber);
  if (fine) return {};
  return std::string(key) + " takes " + (numbers == 2 ? "two numbers (\"{x, y}\")" : "a number") +
         ", not '" + base::utf8Lossy(value) + "'";
}

std::string prefsStringForKey(std::string_view key, std::string_view fallback) {
  if (!gPrefs) return std::string(fallback);
  return gPrefs->stringForKey(key, fallback);
}
