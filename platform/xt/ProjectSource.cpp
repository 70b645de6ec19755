// Saving a project into the text it was read from: see internal/ProjectSource.h.
//
// Three texts take part: the source (what a person wrote, with its comments
// and spelling), the baseline (the writer's text of the project as it was
// loaded from the source) and the current text (the writer's text now). The
// baseline and the current text come from one writer, so an attribute or an
// element whose meaning did not change reads the same in both; where they
// agree, the source's bytes stand.

#include "xt/internal/ProjectSource.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <pugixml.hpp>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/XmlEscape.h"

namespace xt::detail {

namespace {

constexpr std::size_t kNone = std::size_t(-1);

// The loader's parse (attribute whitespace kept as written), keeping the
// whitespace-only text of an element that holds nothing else (a run of one
// space).
constexpr unsigned kParseFlags =
    (pugi::parse_default | pugi::parse_ws_pcdata_single) & ~pugi::parse_wconv_attribute;

// Thrown when the source does not hold what its baseline says: the merge
// gives up and the writer's text is saved instead.
struct CannotFollow {};

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Where an attribute of the source lies.
struct SpanAttr {
  std::size_t lead = 0;  // the whitespace before its name
  std::size_t nameBegin = 0, nameEnd = 0;
  std::size_t valueBegin = 0, valueEnd = 0;  // inside the quotes
  char quote = '"';
};

// Where an element of the source lies, in bytes of the source text.
struct Span {
  std::size_t begin = 0;       // its '<'
  std::size_t nameEnd = 0;     // after its name
  std::size_t closeBegin = 0;  // the whitespace before the start tag's '>' or '/>'
  std::size_t tagEnd = 0;      // after the start tag
  std::size_t contentEnd = 0;  // the end tag's '<'; tagEnd for an empty-element tag
  std::size_t end = 0;         // after the element
  bool selfClosing = false;
  std::vector<SpanAttr> attrs;
  std::vector<std::size_t> children;  // element children, indices into the span list
  pugi::xml_node node;                // the same element parsed
};

// The elements of a well-formed text (the loader parsed it before) with their
// places; false for a text this simple reading cannot follow.
bool scanSpans(const std::string& s, std::vector<Span>& spans, std::size_t& root) {
  std::vector<std::size_t> open;
  const std::size_t n = s.size();
  std::size_t i = 0;
  root = kNone;
  auto skipPast = [&](const char* mark, std::size_t from) {
    std::size_t e = s.find(mark, from);
    if (e == std::string::npos) return false;
    i = e + std::strlen(mark);
    return true;
  };
  while (i < n) {
    const std::size_t lt = s.find('<', i);
    if (lt == std::string::npos) break;
    if (s.compare(lt, 4, "<!--") == 0) {
      if (!skipPast("-->", lt + 4)) return false;
      continue;
    }
    if (s.compare(lt, 9, "<![CDATA[") == 0) {
      if (!skipPast("]]>", lt + 9)) return false;
      continue;
    }
    if (s.compare(lt, 2, "<?") == 0) {
      if (!skipPast("?>", lt + 2)) return false;
      continue;
    }
    if (s.compare(lt, 2, "<!") == 0) return false;
    if (s.compare(lt, 2, "</") == 0) {
      const std::size_t gt = s.find('>', lt);
      if (open.empty() || gt == std::string::npos) return false;
      spans[open.back()].contentEnd = lt;
      spans[open.back()].end = gt + 1;
      open.pop_back();
      i = gt + 1;
      continue;
    }
    Span sp;
    sp.begin = lt;
    std::size_t j = lt + 1;
    while (j < n && !isSpace(s[j]) && s[j] != '>' && s[j] != '/') ++j;
    sp.nameEnd = j;
    for (;;) {
      const std::size_t ws = j;
      while (j < n && isSpace(s[j])) ++j;
      if (j >= n) return false;
      if (s[j] == '>' || s[j] == '/') {
        sp.selfClosing = s[j] == '/';
        if (sp.selfClosing && (j + 1 >= n || s[j + 1] != '>')) return false;
        sp.closeBegin = ws;
        sp.tagEnd = j + (sp.selfClosing ? 2 : 1);
        break;
      }
      SpanAttr a;
      a.lead = ws;
      a.nameBegin = j;
      while (j < n && !isSpace(s[j]) && s[j] != '=') ++j;
      a.nameEnd = j;
      while (j < n && isSpace(s[j])) ++j;
      if (j >= n || s[j] != '=') return false;
      ++j;
      while (j < n && isSpace(s[j])) ++j;
      if (j >= n || (s[j] != '"' && s[j] != '\'')) return false;
      a.quote = s[j];
      a.valueBegin = ++j;
      const std::size_t q = s.find(a.quote, j);
      if (q == std::string::npos) return false;
      a.valueEnd = q;
      j = q + 1;
      sp.attrs.push_back(a);
    }
    i = sp.tagEnd;
    if (sp.selfClosing) sp.contentEnd = sp.end = sp.tagEnd;
    const std::size_t idx = spans.size();
    if (open.empty()) {
      if (root != kNone) return false;
      root = idx;
    } else {
      spans[open.back()].children.push_back(idx);
    }
    const bool self = sp.selfClosing;
    spans.push_back(std::move(sp));
    if (!self) open.push_back(idx);
  }
  return open.empty() && root != kNone;
}

// Gives every span its parsed element; false when the two readings differ.
bool pairSpans(const std::string& s, std::vector<Span>& spans, std::size_t idx,
               pugi::xml_node node) {
  Span& sp = spans[idx];
  const std::string_view name(s.data() + sp.begin + 1, sp.nameEnd - sp.begin - 1);
  if (name != node.name()) return false;
  std::size_t attrs = 0;
  for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) ++attrs;
  if (attrs != sp.attrs.size()) return false;
  sp.node = node;
  std::size_t k = 0;
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    if (k >= spans[idx].children.size()) return false;
    if (!pairSpans(s, spans, spans[idx].children[k++], c)) return false;
  }
  return k == spans[idx].children.size();
}

// An integer as the writer writes it; other text as it stands.
std::string intKey(const char* text) {
  long long v = 0;
  const char* end = text + std::strlen(text);
  auto r = std::from_chars(text, end, v);
  if (r.ec != std::errc() || r.ptr != end || end == text) return text;
  return std::to_string(v);
}

// A slug code as a number: four printable characters or 0x and eight hex digits.
std::string codeKey(const char* text) {
  const std::string_view c(text);
  if (c.size() == 4 &&
      std::all_of(c.begin(), c.end(), [](char ch) { return ch >= 0x20 && ch <= 0x7E; })) {
    std::uint32_t v = 0;
    for (char ch : c) v = (v << 8) | std::uint8_t(ch);
    return std::to_string(v);
  }
  if (c.size() == 10 && c[0] == '0' && (c[1] == 'x' || c[1] == 'X')) {
    unsigned v = 0;
    auto r = std::from_chars(c.data() + 2, c.data() + 10, v, 16);
    if (r.ec == std::errc() && r.ptr == c.data() + 10) return std::to_string(v);
  }
  return std::string(c);
}

// Elements whose children are matched one by one; the content of any other
// element (a story's runs, a slug's data, an output style's settings) is
// kept or replaced as a whole.
bool matchesChildren(std::string_view name) {
  return name == "project" || name == "layout" || name == "spread" || name == "anchored" ||
         name == "box" || name == "outputStyle";
}

// Children whose order among their namesakes means something: layouts,
// spreads, the boxes of a spread or a group (their stacking order).
bool orderMatters(std::string_view parent, std::string_view child) {
  return (parent == "project" && child == "layout") || (parent == "layout" && child == "spread") ||
         ((parent == "spread" || parent == "box") && child == "box");
}

// What identifies child c of an element named parent. count numbers the
// children of each name, for children matched by position.
std::string keyOf(std::string_view parent, pugi::xml_node c,
                  std::unordered_map<std::string, int>& count) {
  const std::string name = c.name();
  const int index = count[name]++;
  auto byId = [&] { return name + "=" + intKey(c.attribute("id").value()); };
  if (parent == "project") {
    if (name == "outputStyle")
      return name + "=" + c.attribute("name").value() + '\0' + c.attribute("kind").value();
  } else if (parent == "layout") {
    if (name == "colour" || name == "charStyle" || name == "paraStyle" || name == "story")
      return byId();
    if (name == "slug") return name + "=" + codeKey(c.attribute("code").value());
    if (name == "anchored") return name;
  } else if (parent == "spread" || parent == "anchored" || parent == "box") {
    if (name == "box") return byId();
    if (name == "slug") return name + "=" + codeKey(c.attribute("code").value());
    if (name == "background" || name == "picture") return name;
  }
  return name + "#" + std::to_string(index);
}

bool sameAttr(pugi::xml_attribute a, pugi::xml_attribute b) {
  if (!a || !b) return !a && !b;
  return !std::strcmp(a.value(), b.value());
}

struct StringWriter : pugi::xml_writer {
  std::string out;
  void write(const void* data, std::size_t size) override {
    out.append(static_cast<const char*>(data), size);
  }
};

class Merger {
 public:
  Merger(const std::string& src, std::vector<Span>& spans, std::string targetFolder,
         bool folderMoved)
      : src_(src), spans_(spans), folder_(std::move(targetFolder)), folderMoved_(folderMoved) {
    const std::size_t nl = src_.find('\n');
    if (nl != std::string::npos && nl > 0 && src_[nl - 1] == '\r') nl_ = "\r\n";
  }

  void setUnit(std::size_t root) {
    const Span& r = spans_[root];
    if (r.children.empty()) return;
    const std::string outer = lineIndent(r.begin);
    const std::string inner = lineIndent(spans_[r.children.front()].begin);
    if (inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0)
      unit_ = inner.substr(outer.size());
  }

  // Element o of the source, b0 in the baseline (may be empty), b1 now.
  void mergeElement(std::size_t o, pugi::xml_node b0, pugi::xml_node b1, std::string& out) {
    const Span& sp = spans_[o];
    if (b0 && sameTree(b0, b1) && !lacksStoryName(o)) {
      out.append(src_, sp.begin, sp.end - sp.begin);
      return;
    }
    const std::string indent = lineIndent(sp.begin);
    const bool hasContent = bool(b1.first_child());
    const std::size_t tagStart = out.size();
    startTag(o, b0, b1, sp.selfClosing && !hasContent, out);
    if (sp.selfClosing && !hasContent) return;
    const std::size_t contentStart = out.size();
    if (matchesChildren(b1.name()))
      mergeChildren(o, b0, b1, indent, out);
    else if (b0 && sameContent(b0, b1))
      out.append(src_, sp.tagEnd, sp.contentEnd - sp.tagEnd);
    else
      replaceContent(b1, indent, out);
    if (!sp.selfClosing) {
      out.append(src_, sp.contentEnd, sp.end - sp.contentEnd);
    } else if (out.size() == contentStart) {
      // Nothing came in after all: the element stays an empty-element tag.
      out.resize(tagStart);
      startTag(o, b0, b1, true, out);
    } else {
      out += "</";
      out += b1.name();
      out += '>';
    }
  }

 private:
  const std::string& src_;
  std::vector<Span>& spans_;
  std::string folder_;
  bool folderMoved_;
  std::string nl_ = "\n";
  std::string unit_ = "  ";
  // Of the layout being merged: the story each text box shows now (box id
  // to story id), and the stories written now that the source left out. A
  // text box the source gave no story must name such a story.
  std::unordered_map<std::string, std::string> storyOfBox_;
  std::unordered_set<std::string> newStories_;

  void boxStories(pugi::xml_node n) {
    for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
      if (c.type() != pugi::node_element) continue;
      if (!std::strcmp(c.name(), "box") && c.attribute("story"))
        storyOfBox_[intKey(c.attribute("id").value())] = intKey(c.attribute("story").value());
      if (!std::strcmp(c.name(), "spread") || !std::strcmp(c.name(), "anchored") ||
          !std::strcmp(c.name(), "box"))
        boxStories(c);
    }
  }

  bool needsStoryName(pugi::xml_node box) const {
    auto it = storyOfBox_.find(intKey(box.attribute("id").value()));
    return it != storyOfBox_.end() && newStories_.count(it->second);
  }

  // Whether source element o holds a text box that names no story but must now.
  bool lacksStoryName(std::size_t o) const {
    if (newStories_.empty()) return false;
    const Span& sp = spans_[o];
    if (!std::strcmp(sp.node.name(), "box") && !sp.node.attribute("story") &&
        needsStoryName(sp.node))
      return true;
    for (std::size_t c : sp.children)
      if (lacksStoryName(c)) return true;
    return false;
  }

  // The whitespace that starts the line holding pos.
  std::string lineIndent(std::size_t pos) const {
    std::size_t start = pos == 0 ? std::string::npos : src_.rfind('\n', pos - 1);
    start = start == std::string::npos ? 0 : start + 1;
    std::size_t e = start;
    while (e < pos && (src_[e] == ' ' || src_[e] == '\t')) ++e;
    return src_.substr(start, e - start);
  }

  // A picture path as the loader reads it when the file lies in the target folder.
  std::string resolved(const char* path) const {
    if (!*path || *path == '/' || folder_.empty()) return path;
    return folder_ + "/" + path;
  }

  static bool isPicturePath(pugi::xml_node n, std::string_view attr) {
    return attr == "path" && !std::strcmp(n.name(), "picture");
  }

  // Same elements in the baseline and now. A picture's relative path means
  // something else in another folder, so pictures are compared attribute by
  // attribute when the file moves.
  bool sameTree(pugi::xml_node a, pugi::xml_node b) const {
    if (a.type() != b.type() || std::strcmp(a.name(), b.name()) ||
        std::strcmp(a.value(), b.value()))
      return false;
    if (folderMoved_ && a.type() == pugi::node_element && !std::strcmp(a.name(), "picture"))
      return false;
    pugi::xml_attribute x = a.first_attribute(), y = b.first_attribute();
    for (; x && y; x = x.next_attribute(), y = y.next_attribute())
      if (std::strcmp(x.name(), y.name()) || std::strcmp(x.value(), y.value())) return false;
    if (x || y) return false;
    return sameContent(a, b);
  }

  bool sameContent(pugi::xml_node a, pugi::xml_node b) const {
    pugi::xml_node c = a.first_child(), d = b.first_child();
    for (; c && d; c = c.next_sibling(), d = d.next_sibling())
      if (!sameTree(c, d)) return false;
    return !c && !d;
  }

  // The start tag of source element o with the attributes of b1: the
  // source's text of every attribute that did not change, the current text
  // of one that did (in place), attributes that are new at the end.
  void startTag(std::size_t o, pugi::xml_node b0, pugi::xml_node b1, bool selfClose,
                std::string& out) const {
    const Span& sp = spans_[o];
    out.append(src_, sp.begin, sp.nameEnd - sp.begin);
    std::unordered_set<std::string> seen;
    char quote = '"';
    for (const SpanAttr& a : sp.attrs) {
      const std::string name = src_.substr(a.nameBegin, a.nameEnd - a.nameBegin);
      seen.insert(name);
      quote = a.quote;
      const pugi::xml_attribute now = b1.attribute(name.c_str());
      const char* asWritten = sp.node.attribute(name.c_str()).value();
      bool keep;
      if (isPicturePath(b1, name))
        keep = now && resolved(asWritten) == resolved(now.value());
      else if (b0)
        keep = sameAttr(b0.attribute(name.c_str()), now);
      else
        keep = now && !std::strcmp(asWritten, now.value());
      if (keep) {
        out.append(src_, a.lead, a.valueEnd + 1 - a.lead);
      } else if (now) {
        out.append(src_, a.lead, a.valueBegin - a.lead);
        out += base::xmlEscapedAttribute(now.value(), a.quote);
        out += a.quote;
      }
    }
    for (pugi::xml_attribute now = b1.first_attribute(); now; now = now.next_attribute()) {
      if (seen.count(now.name())) continue;
      // The source left it out and it means what leaving it out meant.
      const bool storyName = !std::strcmp(b1.name(), "box") && !std::strcmp(now.name(), "story");
      if (b0 && sameAttr(b0.attribute(now.name()), now) && !(storyName && needsStoryName(b1)))
        continue;
      out += ' ';
      out += now.name();
      out += '=';
      out += quote;
      out += base::xmlEscapedAttribute(now.value(), quote);
      out += quote;
    }
    if (selfClose == sp.selfClosing) {
      out.append(src_, sp.closeBegin, sp.tagEnd - sp.closeBegin);
    } else {
      out += selfClose ? " />" : ">";
    }
  }

  // The writer's form of element n, its first line at indent (not written),
  // each inner level one unit deeper.
  std::string written(pugi::xml_node n, const std::string& indent) const {
    std::string unit = unit_;
    unsigned depth = 0;
    if (!indent.empty()) {
      bool repeats = indent.size() % unit.size() == 0;
      for (std::size_t i = 0; repeats && i < indent.size(); i += unit.size())
        repeats = indent.compare(i, unit.size(), unit) == 0;
      if (repeats) {
        depth = unsigned(indent.size() / unit.size());
      } else {
        unit = std::string(1, indent[0]);
        depth = unsigned(indent.size());
      }
    }
    StringWriter w;
    n.print(w, unit.c_str(), pugi::format_indent, pugi::encoding_utf8, depth);
    std::string text = std::move(w.out);
    std::size_t lead = 0;
    while (lead < text.size() && (text[lead] == ' ' || text[lead] == '\t')) ++lead;
    text.erase(0, lead);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (nl_ != "\n") {
      std::string crlf;
      for (char c : text) {
        if (c == '\n') crlf += '\r';
        crlf += c;
      }
      text.swap(crlf);
    }
    return text;
  }

  // The content of b1 in the writer's form, for an element at indent.
  void replaceContent(pugi::xml_node b1, const std::string& indent, std::string& out) const {
    bool textOnly = true;
    for (pugi::xml_node c = b1.first_child(); c; c = c.next_sibling())
      if (c.type() != pugi::node_pcdata && c.type() != pugi::node_cdata) textOnly = false;
    if (textOnly) {
      for (pugi::xml_node c = b1.first_child(); c; c = c.next_sibling())
        out += base::xmlEscapedText(c.value());
      return;
    }
    const std::string inner = indent + unit_;
    for (pugi::xml_node c = b1.first_child(); c; c = c.next_sibling()) {
      out += nl_;
      out += inner;
      out += written(c, inner);
    }
    out += nl_;
    out += indent;
  }

  // gap without the line break and indentation that end it, for an element
  // that leaves.
  static std::string_view withoutLastLine(std::string_view gap) {
    std::size_t e = gap.size();
    while (e > 0 && (gap[e - 1] == ' ' || gap[e - 1] == '\t')) --e;
    if (e > 0 && gap[e - 1] == '\n') {
      --e;
      if (e > 0 && gap[e - 1] == '\r') --e;
    }
    return gap.substr(0, e);
  }

  void mergeChildren(std::size_t o, pugi::xml_node b0, pugi::xml_node b1, const std::string& indent,
                     std::string& out) {
    const std::string parent = b1.name();
    const std::vector<std::size_t>& kids = spans_[o].children;
    if (parent == "layout") {
      newStories_.clear();
      storyOfBox_.clear();
      boxStories(b1);
    }

    // The baseline's and the current children by key.
    std::unordered_map<std::string, pugi::xml_node> base;
    {
      std::unordered_map<std::string, int> count;
      for (pugi::xml_node c = b0.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element && !base.emplace(keyOf(parent, c, count), c).second)
          throw CannotFollow();
    }
    std::vector<pugi::xml_node> now;
    std::vector<std::string> nowKey;
    std::unordered_map<std::string, std::size_t> nowIndex;
    {
      std::unordered_map<std::string, int> count;
      for (pugi::xml_node c = b1.first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element) continue;
        nowKey.push_back(keyOf(parent, c, count));
        if (!nowIndex.emplace(nowKey.back(), now.size()).second) throw CannotFollow();
        now.push_back(c);
      }
    }
    // The source's children: their counterparts now and in the baseline.
    std::vector<std::size_t> current(kids.size(), kNone);
    std::vector<pugi::xml_node> inBase(kids.size());
    std::vector<std::size_t> sourceOf(now.size(), kNone);
    {
      std::unordered_map<std::string, int> count;
      std::unordered_set<std::string> seen;
      for (std::size_t k = 0; k < kids.size(); ++k) {
        const std::string key = keyOf(parent, spans_[kids[k]].node, count);
        if (!seen.insert(key).second) throw CannotFollow();
        if (auto it = base.find(key); it != base.end()) inBase[k] = it->second;
        if (auto it = nowIndex.find(key); it != nowIndex.end()) {
          current[k] = it->second;
          sourceOf[it->second] = k;
        }
      }
    }
    // Where order means something, the longest run of children still in
    // their order stays; the others move to where they are now.
    std::vector<char> stays(kids.size(), 0);
    for (std::size_t k = 0; k < kids.size(); ++k)
      stays[k] = current[k] != kNone && !orderMatters(parent, now[current[k]].name());
    std::unordered_set<std::string> ordered;
    for (std::size_t k = 0; k < kids.size(); ++k)
      if (current[k] != kNone && orderMatters(parent, now[current[k]].name()))
        ordered.insert(now[current[k]].name());
    for (const std::string& name : ordered) {
      std::vector<std::size_t> seq;  // source children of that name, in source order
      for (std::size_t k = 0; k < kids.size(); ++k)
        if (current[k] != kNone && name == now[current[k]].name()) seq.push_back(k);
      // Longest increasing run of current positions (patience sorting).
      std::vector<std::size_t> tails, prev(seq.size(), kNone), tailAt;
      for (std::size_t i = 0; i < seq.size(); ++i) {
        const std::size_t v = current[seq[i]];
        auto it = std::lower_bound(tails.begin(), tails.end(), v);
        const std::size_t pos = std::size_t(it - tails.begin());
        if (it == tails.end()) {
          tails.push_back(v);
          tailAt.push_back(i);
        } else {
          *it = v;
          tailAt[pos] = i;
        }
        prev[i] = pos ? tailAt[pos - 1] : kNone;
      }
      for (std::size_t i = tailAt.empty() ? kNone : tailAt.back(); i != kNone; i = prev[i])
        stays[seq[i]] = 1;
    }
    // Each current child that does not stay in its source place comes after
    // the nearest child before it now that stays (of its own name where
    // order means something), or else before the nearest one after it.
    auto stayingSource = [&](std::size_t i) {
      const std::size_t k = sourceOf[i];
      return k != kNone && stays[k] ? k : kNone;
    };
    std::vector<std::size_t> prevAny(now.size()), prevNamed(now.size()), nextAny(now.size()),
        nextNamed(now.size());
    {
      std::size_t any = kNone;
      std::unordered_map<std::string, std::size_t> named;
      for (std::size_t i = 0; i < now.size(); ++i) {
        auto [it, fresh] = named.emplace(now[i].name(), kNone);
        prevAny[i] = any;
        prevNamed[i] = it->second;
        if (const std::size_t k = stayingSource(i); k != kNone) any = it->second = k;
      }
      any = kNone;
      named.clear();
      for (std::size_t i = now.size(); i-- > 0;) {
        auto [it, fresh] = named.emplace(now[i].name(), kNone);
        nextAny[i] = any;
        nextNamed[i] = it->second;
        if (const std::size_t k = stayingSource(i); k != kNone) any = it->second = k;
      }
    }
    // Left out of the source and meaning what leaving it out meant: the
    // standard colours, the empty story of a text box that names none.
    auto impliedBySource = [&](std::size_t i) {
      if (sourceOf[i] != kNone) return false;
      auto it = base.find(nowKey[i]);
      return it != base.end() && sameTree(it->second, now[i]);
    };
    auto isStory = [&](std::size_t i) {
      return parent == "layout" && !std::strcmp(now[i].name(), "story");
    };
    // Loading gives a box that names no story the next free story id; once
    // a story the source did not have is written, those ids would shift, so
    // then every story is written and every text box names its own.
    bool storiesWritten = false;
    for (std::size_t i = 0; i < now.size() && !storiesWritten; ++i)
      storiesWritten = isStory(i) && sourceOf[i] == kNone && !impliedBySource(i);
    std::vector<std::vector<std::size_t>> after(kids.size()), before(kids.size());
    std::vector<std::size_t> atStart;
    for (std::size_t i = 0; i < now.size(); ++i) {
      const std::size_t k = sourceOf[i];
      if (k != kNone && stays[k]) continue;
      if (k == kNone) {
        if (impliedBySource(i) && !(storiesWritten && isStory(i))) continue;
        if (isStory(i)) newStories_.insert(intKey(now[i].attribute("id").value()));
      }
      std::size_t k0 = prevAny[i], k1 = nextAny[i];
      if (orderMatters(parent, now[i].name()) && (prevNamed[i] != kNone || nextNamed[i] != kNone)) {
        k0 = prevNamed[i];
        k1 = nextNamed[i];
      }
      if (k0 != kNone)
        after[k0].push_back(i);
      else if (k1 != kNone)
        before[k1].push_back(i);
      else
        atStart.push_back(i);
    }
    // after[] lists run in current order already; so do before[] and atStart.
    const std::string childIndent =
        kids.empty() ? indent + unit_ : lineIndent(spans_[kids.front()].begin);
    auto emitMoved = [&](std::size_t i, const std::string& at, std::string& to) {
      const std::size_t k = sourceOf[i];
      if (k != kNone)
        mergeElement(kids[k], inBase[k], now[i], to);
      else
        to += written(now[i], at);
    };

    std::size_t pos = spans_[o].tagEnd;
    for (std::size_t i : atStart) {
      out += nl_;
      out += childIndent;
      emitMoved(i, childIndent, out);
    }
    for (std::size_t k = 0; k < kids.size(); ++k) {
      const Span& c = spans_[kids[k]];
      const std::string_view gap(src_.data() + pos, c.begin - pos);
      pos = c.end;
      if (!stays[k] && (current[k] != kNone || inBase[k])) {
        out += withoutLastLine(gap);  // gone, or moved elsewhere
        continue;
      }
      out += gap;
      const std::string at = lineIndent(c.begin);
      for (std::size_t i : before[k]) {
        emitMoved(i, at, out);
        out += nl_;
        out += at;
      }
      if (stays[k])
        mergeElement(kids[k], inBase[k], now[current[k]], out);
      else
        out.append(src_, c.begin, c.end - c.begin);  // something the model does not hold
      for (std::size_t i : after[k]) {
        out += nl_;
        out += at;
        emitMoved(i, at, out);
      }
    }
    const std::string_view tail(src_.data() + pos, spans_[o].contentEnd - pos);
    if (kids.empty() && !atStart.empty() && tail.find('\n') == std::string_view::npos) {
      out += nl_;
      out += indent;
    } else {
      out += tail;
    }
    if (parent == "layout") {
      newStories_.clear();
      storyOfBox_.clear();
    }
  }
};

}  // namespace

std::string mergeWithSource(const std::string& bytes, const std::string& baseline,
                            const std::string& current, const std::string& sourceFolder,
                            const std::string& targetFolder) {
  pugi::xml_document original, base, now;
  if (!original.load_buffer(bytes.data(), bytes.size(), kParseFlags, pugi::encoding_utf8) ||
      !base.load_buffer(baseline.data(), baseline.size(), kParseFlags, pugi::encoding_utf8) ||
      !now.load_buffer(current.data(), current.size(), kParseFlags, pugi::encoding_utf8))
    return current;
  std::vector<Span> spans;
  std::size_t root = kNone;
  if (!scanSpans(bytes, spans, root) || !pairSpans(bytes, spans, root, original.document_element()))
    return current;
  pugi::xml_node b0 = base.document_element(), b1 = now.document_element();
  if (std::strcmp(b0.name(), "project") || std::strcmp(b1.name(), "project")) return current;
  try {
    Merger m(bytes, spans, targetFolder, targetFolder != sourceFolder);
    m.setUnit(root);
    std::string out(bytes, 0, spans[root].begin);
    m.mergeElement(root, b0, b1, out);
    out.append(bytes, spans[root].end, std::string::npos);
    return out;
  } catch (const CannotFollow&) {
    return current;
  }
}

}  // namespace xt::detail
