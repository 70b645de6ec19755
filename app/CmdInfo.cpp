// brevora info PROJECT [--json]: what a project holds as the plug-in sees it.
// Every layout with its pages and spreads, every box (the host's order per
// spread, then the boxes anchored in text and the members of groups) with
// its place, kind, bounds, metadata and chain links, and the layout's stored
// settings and rules.

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "Args.h"
#include "Commands.h"
#include "HostSession.h"
#include "Json.h"
#include "meta/Metadata.h"
#include "support/Strings.h"
#include "support/Xml.h"

namespace app {

namespace {

// Document keys with their kinds and defaults, in the order they are shown.
struct SettingKey {
  // Name of the element looked up in the layout's metadata, and also the label shown in both
  // outputs.
  const char* key;
  // Selects how describeLayout reads the key and which member of Setting then holds the value:
  // number when true, text when false.
  bool integer;
  long long defaultValue;  // integers; text keys default to absent
};
// A key added here appears in both outputs without further change, and isKnownDocKey then keeps it
// out of the other keys. kOffsetKey is the one integer whose default is not 0.
constexpr SettingKey kSettings[] = {
    {kPathKey, false, 0},     {kSheetKey, false, 0},        {kModeKey, true, 0},
    {kOffsetKey, true, 1},    {kRmvEmptyLinesKey, true, 0}, {kCutAndStapleKey, true, 0},
    {kOpenPDFKey, true, 0},   {kOversetActionKey, true, 0}, {kMissingImgActionKey, true, 0},
    {kPdfStyleKey, false, 0}, {kBackgroundKey, false, 0},   {kVarDataOnlyKey, true, 0},
    {kMergeDataKey, true, 0}, {kDocNameKey, false, 0},
};

// Tells describeLayout which elements are already reported elsewhere. The rules element is tested
// by itself because it is not in kSettings: it has children and gets its own section.
bool isKnownDocKey(std::string_view name) {
  if (name == kRulesKey) return true;
  for (const SettingKey& s : kSettings)
    if (name == s.key) return true;
  return false;
}

// One row of the settings section. Only one of text and number is filled, as integer says; the
// printers must test integer before reading either.
struct Setting {
  std::string key;
  bool integer = false;
  // Whether the element exists in the metadata. It is kept apart from the value because an absent
  // integer key still shows its default.
  bool stored = false;
  // Without a value when the key is absent, which prints as (none) or null; a value that is
  // present but empty prints as "".
  std::optional<std::string> text;  // text keys
  long long number = 0;             // integer keys
};

struct RuleInfo {
  std::string name;
  // The column a table rule depends on; when it is empty the rule is printed as a script.
  std::string contentOf;
  std::string replacements;
};

// Plain copy of what the host and the metadata say about one box, so the printers need no further
// calls on the box. Boxes refer to each other by local id, with 0 for no box.
struct BoxInfo {
  std::int32_t id = 0;
  std::string name;
  std::int16_t spread = 0;
  std::int16_t page = 0;
  std::int16_t kind = 0;
  double top = 0, left = 0, bottom = 0, right = 0;
  bool printing = true;
  int frameNum = 0;
  std::string colName;
  int omr = 0;
  std::string dataPath, sheet;
  long long frameNum2 = 0;
  std::int32_t next = 0, previous = 0;  // chain links (box ids), 0 none
  std::vector<std::int32_t> anchored;   // boxes anchored in its text
  std::vector<std::int32_t> members;    // group members
  std::int32_t anchoredIn = 0;          // the box showing the text it sits in
  std::int32_t group = 0;               // the group box it belongs to
};

// Everything the two printers show of one layout. describeLayout fills it completely before any
// output starts.
struct LayoutInfo {
  DocRef ref = -1;
  std::string name;
  bool facing = false;
  double pageWidth = 0, pageHeight = 0;
  int pages = 0;
  // The outer index counts from 0 while spreads count from 1, so the printers add 1 to it.
  std::vector<std::vector<int>> spreads;  // page numbers of each spread
  std::vector<Setting> settings;
  // Name and value of the metadata elements that kSettings does not know, in document order, so
  // that nothing stored at that level is hidden.
  std::vector<std::pair<std::string, std::string>> otherKeys;
  bool hasRules = false;
  std::vector<RuleInfo> rules;
  // A flat list in walk order: a box comes before the boxes anchored in it and before its group
  // members; anchoredIn and group keep the nesting.
  std::vector<BoxInfo> boxes;
};

// These words appear in the text output and as the "kind" value in JSON, so changing one changes
// both. A kind not listed here gives "other" and does not fail.
const char* kindName(std::int16_t kind) {
  switch (kind) {
    case xt::kContentNone:
      return "none";
    case xt::kContentText:
      return "text";
    case xt::kContentPicture:
      return "picture";
    case xt::kContentGroup:
      return "group";
    default:
      return "other";
  }
}

// Points with up to four decimals, without trailing zeros ("70.866", "410").
std::string points(double value) {
  char buffer[64];
  // The fixed four decimals guarantee a decimal point, so the trimming below stops there at the
  // latest and cannot eat the zeros of a whole number: "410.0000" becomes "410." and then "410".
  std::snprintf(buffer, sizeof buffer, "%.4f", value);
  std::string s = buffer;
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  // A tiny negative value rounds to "-0.0000" and is trimmed to "-0"; this drops the sign.
  if (s == "-0") s = "0";
  return s;
}

// Gathers the facts of one box from three places: the host, the plug-in's own helpers, and the
// box's metadata node. It leaves anchoredIn and group at 0, since only collectBox knows how the
// box was reached.
BoxInfo describeBox(boxid box) {
  BoxInfo info;
  info.id = xt::boxLocalId(box);
  info.name = utf8FromUTF16(xt::boxName(box));
  info.spread = spreadNumForBox(box);
  info.page = pageNumForBox(box);
  info.kind = xt::boxContentKind(box);
  // The host's fixed-point coordinates become doubles here; everything later works in points.
  const fixedrect r = boundsForFrame(box);
  info.top = xt::fromFixed(r.top);
  info.left = xt::fromFixed(r.left);
  info.bottom = xt::fromFixed(r.bottom);
  info.right = xt::fromFixed(r.right);
  info.printing = getPrintingForFrame(box);
  const XmlElement meta = nodeForFrame(box);
  // A key the box does not carry reads as 0 or as an empty string, so an untagged box needs no
  // separate case.
  info.frameNum = static_cast<int>(integerForKey(meta, kFrameNumKey, 0));
  info.colName = stringForKey(meta, kColNameKey, "");
  info.omr = static_cast<int>(integerForKey(meta, kOmrKey, 0));
  info.dataPath = stringForKey(meta, kPathKey, "");
  info.sheet = stringForKey(meta, kSheetKey, "");
  info.frameNum2 = integerForKey(meta, kFrameNum2Key, 0);
  info.next = xt::boxLocalId(xt::nextLinkedBox(box));
  info.previous = xt::boxLocalId(xt::previousLinkedBox(box));
  for (boxid a : xt::anchoredBoxes(box)) info.anchored.push_back(xt::boxLocalId(a));
  // Members are asked for only when the box is a group; for other kinds the list stays empty.
  if (info.kind == xt::kContentGroup)
    for (boxid m : xt::boxGroupMembers(box)) info.members.push_back(xt::boxLocalId(m));
  return info;
}

// The box, then (depth first) the boxes anchored in its text and its group
// members, each of which the host's walk does not list on its own.
void collectBox(boxid box, std::int32_t anchoredIn, std::int32_t group, std::vector<BoxInfo>& out) {
  BoxInfo info = describeBox(box);
  info.anchoredIn = anchoredIn;
  info.group = group;
  // The id and the kind are copied out first because info is moved into the list before the
  // recursion needs them.
  const std::int32_t id = info.id;
  const bool isGroup = info.kind == xt::kContentGroup;
  out.push_back(std::move(info));
  // An anchored box gets this box as anchoredIn and no group; a group member gets the reverse. For
  // a text box 5 with box 8 anchored in it, the list grows by 5 and then 8, with anchoredIn 5 on
  // the latter.
  for (boxid a : xt::anchoredBoxes(box)) collectBox(a, id, 0, out);
  if (isGroup)
    for (boxid m : xt::boxGroupMembers(box)) collectBox(m, 0, id, out);
}

// Fills a LayoutInfo from top to bottom: page geometry, spreads, settings, other keys, rules and
// finally boxes. It only reads, so the project stays as it was opened.
LayoutInfo describeLayout(DocRef doc) {
  LayoutInfo info;
  info.ref = doc;
  info.name = utf8FromUTF16(xt::layoutName(doc));
  info.facing = isDoubleSided(doc);
  info.pageWidth = xt::fromFixed(xt::pageWidth(doc));
  info.pageHeight = xt::fromFixed(xt::pageHeight(doc));
  info.pages = pageCntForDoc(doc);
  for (std::int16_t s = 1; s <= spreadCntForDoc(doc); ++s) {
    std::vector<int> pages;
    // The pages of a spread are consecutive: a first page of 2 and a count of 2 give 2 and 3.
    const int first = xt::firstPageOfSpread(doc, s);
    for (int p = 0; p < xt::pagesOfSpread(doc, s); ++p) pages.push_back(first + p);
    info.spreads.push_back(std::move(pages));
  }

  const XmlElement meta = nodeForDoc(doc);
  for (const SettingKey& k : kSettings) {
    Setting s;
    s.key = k.key;
    s.integer = k.integer;
    // Asked separately because the value alone cannot tell: a kOffsetKey stored as 1 and an absent
    // one both read as 1, and only the second is printed with "(default)".
    s.stored = static_cast<bool>(xmlElementForName(meta, k.key));
    if (k.integer)
      s.number = integerForKey(meta, k.key, k.defaultValue);
    else
      s.text = optionalStringForKey(meta, k.key);
    info.settings.push_back(std::move(s));
  }
  for (pugi::xml_node child : meta.node().children()) {
    // Text and comment nodes between the elements are passed over, as are the keys reported in the
    // settings and rules sections.
    if (child.type() != pugi::node_element || isKnownDocKey(child.name())) continue;
    info.otherKeys.emplace_back(child.name(), stringValue(child));
  }
  if (pugi::xml_node rules = xmlElementForName(meta, kRulesKey)) {
    info.hasRules = true;
    for (pugi::xml_node rule : rules.children()) {
      if (rule.type() != pugi::node_element) continue;
      // The element name is the rule's name, its contentOf attribute the column, and its text the
      // replacements.
      info.rules.push_back(
          {rule.name(), stringForAttribute(rule, "contentOf", ""), stringValue(rule)});
    }
  }

  // The host's walk supplies the top-level boxes; collectBox adds the nested ones right after
  // each, starting with no parent of either sort.
  EnumBoxes(doc, [&](boxid& box) {
    collectBox(box, 0, 0, info.boxes);
    return true;
  });
  return info;
}

// ---------------------------------------------------------------------------
// Text output

std::string idOrDash(std::int32_t id) { return id ? "#" + std::to_string(id) : "-"; }

// Ids 3 and 7 give "#3, #7". An empty list gives "-", as a missing single id does in idOrDash.
std::string idList(const std::vector<std::int32_t>& ids) {
  if (ids.empty()) return "-";
  std::string s;
  for (std::int32_t id : ids) s += (s.empty() ? "#" : ", #") + std::to_string(id);
  return s;
}

// Prints straight to standard output, layout by layout. The strings made inside the printf
// arguments live until the call ends, which is what lets their c_str() be passed.
void printText(const HostSession& session, const std::vector<LayoutInfo>& layouts) {
  std::printf("project %s\n", projectName(session.project()).value_or("").c_str());
  std::printf("file    %s\n", session.path().c_str());
  for (const LayoutInfo& l : layouts) {
    std::printf("\nlayout \"%s\": %d page%s, %zu spread%s, %s, pages %s x %s pt\n", l.name.c_str(),
                l.pages, l.pages == 1 ? "" : "s", l.spreads.size(),
                l.spreads.size() == 1 ? "" : "s", l.facing ? "facing pages" : "single-sided",
                points(l.pageWidth).c_str(), points(l.pageHeight).c_str());
    for (std::size_t s = 0; s < l.spreads.size(); ++s) {
      std::string pages;
      for (int p : l.spreads[s]) pages += (pages.empty() ? "" : ", ") + std::to_string(p);
      std::printf("  spread %zu: page%s %s\n", s + 1, l.spreads[s].size() == 1 ? "" : "s",
                  pages.c_str());
    }

    std::printf("\n  settings\n");
    for (const Setting& s : l.settings) {
      std::string value;
      if (s.integer)
        value = std::to_string(s.number);
      else
        value = s.text ? "\"" + *s.text + "\"" : "(none)";
      // Only an absent integer is marked as a default. An absent text key already reads (none), so
      // a second mark would say nothing more.
      std::printf("    %-17s %s%s\n", s.key.c_str(), value.c_str(),
                  s.stored ? "" : (s.integer ? " (default)" : ""));
    }
    for (const auto& [key, value] : l.otherKeys)
      std::printf("    %-17s \"%s\"\n", key.c_str(), value.c_str());

    std::printf("\n  rules\n");
    if (l.rules.empty()) std::printf("    (none)\n");
    for (const RuleInfo& r : l.rules) {
      if (r.contentOf.empty())
        std::printf("    %s: script\n", r.name.c_str());
      else
        std::printf("    %s: table on column \"%s\"\n", r.name.c_str(), r.contentOf.c_str());
      // Prints the replacements line by line. The condition only skips an empty text, since the
      // string never changes; the break after the last line ends the loop. For "a\nb" the first
      // pass prints "a" and sets at to 2, the second finds no line feed and prints "b".
      for (std::size_t at = 0; !r.replacements.empty();) {
        const std::size_t end = r.replacements.find('\n', at);
        const std::size_t length = end == std::string::npos ? std::string::npos : end - at;
        std::printf("      | %s\n", r.replacements.substr(at, length).c_str());
        if (end == std::string::npos) break;
        // At most the length of the text, which substr accepts: a text ending in a line feed
        // therefore prints one last empty line.
        at = end + 1;
      }
    }

    std::printf("\n  boxes\n");
    if (l.boxes.empty()) std::printf("    (none)\n");
    for (const BoxInfo& b : l.boxes) {
      std::printf("    #%d", b.id);
      if (!b.name.empty()) std::printf(" \"%s\"", b.name.c_str());
      std::printf(": spread %d, page %d, %s, top %s left %s bottom %s right %s pt", b.spread,
                  b.page, kindName(b.kind), points(b.top).c_str(), points(b.left).c_str(),
                  points(b.bottom).c_str(), points(b.right).c_str());
      if (!b.printing) std::printf(", not printing");
      std::printf("\n      frame %d, column %s, omr %d", b.frameNum,
                  b.colName.empty() ? "-" : ("\"" + b.colName + "\"").c_str(), b.omr);
      if (!b.dataPath.empty()) std::printf(", data \"%s\"", b.dataPath.c_str());
      if (!b.sheet.empty()) std::printf(", sheet \"%s\"", b.sheet.c_str());
      // Parts that are zero or empty are left out from here on to keep the listing short; the JSON
      // output gives them in full.
      if (b.frameNum2) std::printf(", chain place %lld", b.frameNum2);
      // Chain links and anchored boxes are shown for text boxes only, even though describeBox asks
      // for them on every kind.
      if (b.kind == xt::kContentText)
        std::printf(", previous %s, next %s, anchored %s", idOrDash(b.previous).c_str(),
                    idOrDash(b.next).c_str(), idList(b.anchored).c_str());
      if (b.kind == xt::kContentGroup) std::printf(", members %s", idList(b.members).c_str());
      if (b.anchoredIn) std::printf(", anchored in %s", idOrDash(b.anchoredIn).c_str());
      if (b.group) std::printf(", in group %s", idOrDash(b.group).c_str());
      std::printf("\n");
    }
  }
}

// ---------------------------------------------------------------------------
// JSON output

std::string jsonIds(const std::vector<std::int32_t>& ids) {
  // Ids 3 and 7 give "[3,7]", and an empty list gives "[]", so the value is an array in either
  // case.
  std::string s = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) s += (i ? "," : "") + std::to_string(ids[i]);
  return s + "]";
}

// JSON has its own word for no box, so the 0 kept in BoxInfo becomes null.
std::string jsonId(std::int32_t id) { return id ? std::to_string(id) : "null"; }

// Builds the same facts as printText into one string. Strings pass through jsonString, while
// points and ids go in bare as numbers. Every field is written for every box, whatever its kind,
// so a reader can rely on the same keys.
void printJson(const HostSession& session, const std::vector<LayoutInfo>& layouts) {
  std::string o = "{\"project\":" + jsonString(projectName(session.project()).value_or("")) +
                  ",\"file\":" + jsonString(session.path()) + ",\"layouts\":[";
  for (std::size_t li = 0; li < layouts.size(); ++li) {
    const LayoutInfo& l = layouts[li];
    if (li) o += ",";
    o += "{\"name\":" + jsonString(l.name) + ",\"facingPages\":" + (l.facing ? "true" : "false") +
         ",\"pageWidth\":" + points(l.pageWidth) + ",\"pageHeight\":" + points(l.pageHeight) +
         ",\"pages\":" + std::to_string(l.pages) + ",\"spreads\":[";
    for (std::size_t s = 0; s < l.spreads.size(); ++s) {
      if (s) o += ",";
      o += "{\"spread\":" + std::to_string(s + 1) + ",\"pages\":[";
      for (std::size_t p = 0; p < l.spreads[s].size(); ++p)
        o += (p ? "," : "") + std::to_string(l.spreads[s][p]);
      o += "]}";
    }
    o += "],\"settings\":{";
    // Collected during the settings loop and written after it as a list of names, because the
    // settings object shows defaults and stored values alike.
    std::string stored;
    for (std::size_t i = 0; i < l.settings.size(); ++i) {
      const Setting& s = l.settings[i];
      if (i) o += ",";
      o += jsonString(s.key) + ":" +
           (s.integer ? std::to_string(s.number) : (s.text ? jsonString(*s.text) : "null"));
      if (s.stored) stored += (stored.empty() ? "" : ",") + jsonString(s.key);
    }
    o += "},\"storedSettings\":[" + stored + "],\"otherKeys\":{";
    for (std::size_t i = 0; i < l.otherKeys.size(); ++i)
      o += (i ? "," : "") + jsonString(l.otherKeys[i].first) + ":" +
           jsonString(l.otherKeys[i].second);
    o += "},\"rules\":[";
    for (std::size_t i = 0; i < l.rules.size(); ++i) {
      const RuleInfo& r = l.rules[i];
      // The std::string is needed: both operands would otherwise be character pointers, which
      // cannot be added.
      o += (i ? "," : "") + std::string("{\"name\":") + jsonString(r.name) +
           ",\"contentOf\":" + jsonString(r.contentOf) +
           ",\"replacements\":" + jsonString(r.replacements) + "}";
    }
    o += "],\"boxes\":[";
    for (std::size_t i = 0; i < l.boxes.size(); ++i) {
      const BoxInfo& b = l.boxes[i];
      if (i) o += ",";
      o += "{\"id\":" + std::to_string(b.id) + ",\"name\":" + jsonString(b.name) +
           ",\"spread\":" + std::to_string(b.spread) + ",\"page\":" + std::to_string(b.page) +
           ",\"kind\":" + jsonString(kindName(b.kind)) + ",\"bounds\":{\"top\":" + points(b.top) +
           ",\"left\":" + points(b.left) + ",\"bottom\":" + points(b.bottom) +
           ",\"right\":" + points(b.right) + "},\"printing\":" + (b.printing ? "true" : "false") +
           ",\"frameNum\":" + std::to_string(b.frameNum) + ",\"colName\":" + jsonString(b.colName) +
           ",\"omr\":" + std::to_string(b.omr) + ",\"path\":" + jsonString(b.dataPath) +
           ",\"sheet\":" + jsonString(b.sheet) + ",\"frameNum2\":" + std::to_string(b.frameNum2) +
           ",\"next\":" + jsonId(b.next) + ",\"previous\":" + jsonId(b.previous) +
           ",\"anchored\":" + jsonIds(b.anchored) + ",\"members\":" + jsonIds(b.members) +
           ",\"anchoredIn\":" + jsonId(b.anchoredIn) + ",\"group\":" + jsonId(b.group) + "}";
    }
    o += "]}";
  }
  o += "]}\n";
  // The finished text goes out in one call, with fputs rather than printf because it may hold
  // percent signs.
  std::fputs(o.c_str(), stdout);
}

}  // namespace

const CommandSpec& infoSpec() {
  // Made on the first call and kept for the rest of the run; cmdInfo and any other caller share
  // it.
  static const CommandSpec spec = [] {
    CommandSpec s;
    s.name = "info";
    s.synopsis = "PROJECT [--json]";
    s.description =
        "Lists what the project holds as Brevora sees it: every layout with its pages\n"
        "and spreads, every box with its id, spread, page, kind, bounds in points,\n"
        "frame number, column, OMR number, text chain links and anchored boxes, and the\n"
        "layout's stored merge settings and rules.\n";
    s.options = {{"json", nullptr, "machine-readable output"}};
    s.positional = ValueKind::kProject;
    s.minPositional = s.maxPositional = 1;
    s.ok = "the project was listed";
    s.failed = "the project is missing, unreadable or malformed";
    return s;
  }();
  return spec;
}

int cmdInfo(int argc, char** argv) {
  const CommandSpec& spec = infoSpec();
  Args args(spec, argc, argv);
  if (args.helpWanted()) return printHelp(spec);
  if (auto why = args.problem(spec); !why.empty()) return usageError("info", why);
  auto session = HostSession::open(args.positional()[0], "info");
  if (!session) return kExitFailed;

  // All layouts are described before the output format is chosen, so both printers work from the
  // same data.
  std::vector<LayoutInfo> layouts;
  for (DocRef doc : xt::layoutsOfProject(session->project()))
    layouts.push_back(describeLayout(doc));
  if (args.has("json"))
    printJson(*session, layouts);
  else
    printText(*session, layouts);
  return kExitOk;
}

}  // namespace app
