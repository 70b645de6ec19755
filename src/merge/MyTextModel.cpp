// The placeholder text model.
//
// Every decision is taken on the snapshot `buf_.text`, taken once at
// construction; the story is only written to. Paragraphs are completed from
// the last to the first and the placeholders of a paragraph from the last to
// the first, so every edit happens at or after the positions still to be
// visited and the snapshot's positions stay valid without adjustment.
// `storyLen_` follows the story's length through the model's own edits; it
// is changed only where an edit succeeded.

#include "merge/MyTextModel.h"

#include "base/Utf.h"
#include "host/Adapter.h"
#include "support/Format.h"

std::shared_ptr<const RuleResults> sRuleResults = std::make_shared<const RuleResults>();
std::shared_ptr<const CharStyleIds> sCharStyleIds = std::make_shared<const CharStyleIds>();
xt::StyleSheetsRef sStyleSheets = nullptr;

namespace {

constexpr char16_t kReturn = u'\r';
constexpr char16_t kSpace = u' ';

bool endsWith(std::u16string_view text, std::u16string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

const std::shared_ptr<const CharStyleIds>& emptyStyles() {
  static const auto empty = std::make_shared<const CharStyleIds>();
  return empty;
}

}  // namespace

// ---------------------------------------------------------------------------
// BrevoraPlaceHolder

BrevoraPlaceHolder BrevoraPlaceHolder::placeHolderWithPos1(std::int32_t pos1, std::int32_t pos2) {
  BrevoraPlaceHolder ph;
  ph.pos1 = pos1;
  ph.pos2 = pos2;
  return ph;
}

std::u16string_view BrevoraPlaceHolder::key(std::u16string_view text) const {
  if (pos1 < 0 || pos2 < pos1 + 2 || static_cast<std::size_t>(pos2) > text.size()) return {};
  return text.substr(pos1 + 2, pos2 - pos1 - 2);
}

std::string BrevoraPlaceHolder::description() const {
  return stringWithFormat("pos1: %d, pos2: %d, mapping: %@", pos1, pos2,
                          mapping ? mapping->description() : std::string("(null)"));
}

// ---------------------------------------------------------------------------
// Construction

namespace {

// Buffers of destroyed models, for the next ones on the same thread.
template <typename B>
std::vector<B>& bufferPool() {
  thread_local std::vector<B> pool;
  return pool;
}

}  // namespace

void MyTextModel::Buffers::clear() {
  text.clear();
  lines.clear();
  phs.clear();
  value.clear();
  insert.clear();
  sheets.clear();
}

MyTextModel::MyTextModel(xt::boxid box) : charStyles_(emptyStyles()) {
  box_ = box;
  story_ = box ? storyForFrame(box) : nullptr;
  takeSnapshot();
}

MyTextModel::MyTextModel(xt::StoryRef story) : charStyles_(emptyStyles()) {
  story_ = story;
  takeSnapshot();
}

MyTextModel::~MyTextModel() {
  xt::finishTextEdit(true);
  auto& pool = bufferPool<Buffers>();
  if (pool.size() < 4) {
    buf_.clear();
    pool.push_back(std::move(buf_));
  }
}

void MyTextModel::takeSnapshot() {
  if (!story_) return;
  auto& pool = bufferPool<Buffers>();
  if (!pool.empty()) {
    buf_ = std::move(pool.back());
    pool.pop_back();
  }
  storyLen_ = xt::getStoryLen(story_);
  const std::u16string chars = xt::getStoryChars(story_, 0, storyLen_);
  buf_.text.reserve(chars.size() + 1);
  buf_.text.assign(chars);
  buf_.text.push_back(kReturn);
  charStyles_ = sCharStyleIds ? sCharStyleIds : emptyStyles();
}

void MyTextModel::setRow(std::int64_t row) {
  row_ = row;
  mapping_ = rows_ && row >= 0 && row < static_cast<std::int64_t>(rows_->size())
                 ? &(*rows_)[static_cast<std::size_t>(row)]
                 : nullptr;
}

// Quirk: past the last record there is no row; the placeholders after that
// point see no mapping and no rule value, so they are filled with the empty
// string (and a paragraph made only of them is removed like any other empty one).
void MyTextModel::offsetRow(std::int64_t delta) { setRow(row_ + delta); }

// ---------------------------------------------------------------------------
// Filling

namespace {

// What a placeholder's key asks for, worked out once per template.
struct KeyInfo {
  std::string key;             // UTF-8, without its separator suffix
  std::string styleKey;        // "#" followed by key
  std::u16string_view suffix;  // ", ", " " or none
  bool empty = true;           // the key is empty
  char16_t single = 0;         // the key's unit when it is one unit long
  std::string singleKey;       // that key in UTF-8 (line-end test)
};

void fillKeyInfo(KeyInfo& info, std::u16string_view key) {
  info.empty = key.empty();
  info.suffix = {};
  if (endsWith(key, u", "))
    info.suffix = u", ";
  else if (endsWith(key, u" "))
    info.suffix = u" ";
  info.key.clear();
  base::appendUTF8Lossy(info.key, key.substr(0, key.size() - info.suffix.size()));
  info.styleKey.assign(1, '#');
  info.styleKey.append(info.key);
  info.single = key.size() == 1 ? key[0] : 0;
  info.singleKey.clear();
  if (info.single) base::appendUTF8Lossy(info.singleKey, key);
}

// The scan of the last snapshot filled on this thread. A run refills the
// same template for every record, so the scan, which depends on the text
// alone, is done once per template: placeholders keep their record as an
// offset from the first record, and their keys are decoded already.
struct ScanCache {
  std::u16string text;
  std::vector<MyTextModel::Line> lines;
  std::vector<BrevoraPlaceHolder> phs;  // row = offset from the first record
  std::vector<KeyInfo> keys;            // one per placeholder
  std::int64_t advance = 0;             // "#" placeholders in the text
  bool valid = false;
};

ScanCache& scanCache() {
  thread_local ScanCache cache;
  return cache;
}

}  // namespace

bool MyTextModel::process(const std::vector<RowMapping>& rows, std::int64_t row) {
  if (!story_) return true;
  if (row < 0 || row >= static_cast<std::int64_t>(rows.size())) return true;
  rows_ = &rows;
  setRow(row);
  ScanCache& cache = scanCache();
  if (cache.valid && cache.text == buf_.text) {
    buf_.lines = cache.lines;
    buf_.phs = cache.phs;
    for (BrevoraPlaceHolder& ph : buf_.phs) {
      ph.row += row;
      ph.mapping = ph.row < static_cast<std::int64_t>(rows.size())
                       ? &rows[static_cast<std::size_t>(ph.row)]
                       : nullptr;
    }
    setRow(row + cache.advance);
  } else {
    lines();
    cache.valid = false;
    cache.text = buf_.text;
    cache.lines = buf_.lines;
    cache.phs = buf_.phs;
    cache.keys.resize(buf_.phs.size());
    for (std::size_t i = 0; i < buf_.phs.size(); ++i) {
      BrevoraPlaceHolder& ph = cache.phs[i];
      ph.row -= row;
      ph.mapping = nullptr;
      fillKeyInfo(cache.keys[i], ph.key(buf_.text));
    }
    cache.advance = row_ - row;
    cache.valid = true;
  }
  for (auto it = buf_.lines.rbegin(); it != buf_.lines.rend(); ++it) doLine(*it, cache.keys.data());
  // A filled story never ends in a paragraph return (stop should the host
  // refuse a deletion).
  while (lastChar() == kReturn) {
    const std::int32_t before = storyLen_;
    deleteLastChar();
    if (storyLen_ == before) break;
  }
  return true;
}

bool processMyTextModel(MyTextModel& model, const std::vector<RowMapping>& rows, std::int64_t row) {
  return model.process(rows, row);
}

bool processTextModel(xt::boxid box, const std::vector<RowMapping>& rows, std::int64_t row,
                      bool rmvEmptyLines, std::vector<LeftOutValue>* leftOut) {
  if (row < 0 || row >= static_cast<std::int64_t>(rows.size())) return true;
  MyTextModel model(box);
  model.setRmvEmptyLines(rmvEmptyLines);
  processMyTextModel(model, rows, row);
  if (leftOut) leftOut->insert(leftOut->end(), model.leftOut().begin(), model.leftOut().end());
  return true;
}

bool processTextModel(xt::StoryRef story, const std::vector<RowMapping>& rows, std::int64_t row,
                      bool rmvEmptyLines, std::vector<LeftOutValue>* leftOut) {
  MyTextModel model(story);
  model.setRmvEmptyLines(rmvEmptyLines);
  processMyTextModel(model, rows, row);
  if (leftOut) leftOut->insert(leftOut->end(), model.leftOut().begin(), model.leftOut().end());
  return true;
}

// ---------------------------------------------------------------------------
// Scanning

// One pass over the snapshot: paragraphs end at "\r"; inside one, a
// placeholder is "<<" and the first ">>" that begins at least two units
// after it; the search goes on after that ">>". A paragraph gets a line
// when it holds a placeholder, which is the same as holding a "<<" with a
// ">>" after it.
void MyTextModel::lines() {
  buf_.lines.clear();
  buf_.phs.clear();
  const char16_t* text = buf_.text.data();
  const auto size = static_cast<std::int32_t>(buf_.text.size());
  std::int32_t start = 0;
  while (start < size) {
    std::int32_t end = start;
    while (end < size && text[end] != kReturn) ++end;
    const auto firstPh = static_cast<std::uint32_t>(buf_.phs.size());
    std::int32_t i = start;
    while (i + 1 < end) {
      if (text[i] != u'<' || text[i + 1] != u'<') {
        ++i;
        continue;
      }
      std::int32_t close = i + 2;
      while (close + 1 < end && !(text[close] == u'>' && text[close + 1] == u'>')) ++close;
      if (close + 1 >= end) break;  // no ">>": the rest of the paragraph is plain text
      BrevoraPlaceHolder ph = BrevoraPlaceHolder::placeHolderWithPos1(i, close);
      ph.mapping = mapping_;
      ph.row = row_;
      buf_.phs.push_back(ph);
      if (text[close - 1] == u'#') offsetRow(1);
      i = close + 2;
    }
    const auto count = static_cast<std::uint32_t>(buf_.phs.size()) - firstPh;
    if (count > 0) buf_.lines.push_back(Line{start, end - start + 1, firstPh, count});
    start = end + 1;
  }
}

// ---------------------------------------------------------------------------
// Completing paragraphs

// Completes one paragraph: finds its line-end character, replaces its
// placeholders from the last to the first, then removes the paragraph when
// it was left empty, or puts the line-end character back right before the
// return, glued to the text before it.
void MyTextModel::doLine(const Line& line, const void* keyInfos) {
  const auto* keys = static_cast<const KeyInfo*>(keyInfos) + line.firstPh;
  lineLen_ = line.len;
  // The last placeholder's key is the line-end character when it is one
  // unit long and the model's current mapping (the record the scan ended
  // on) holds no value under it.
  const KeyInfo& last = keys[line.phCount - 1];
  lineEndChar_ =
      last.single && (!mapping_ || !mapping_->containsKey(last.singleKey)) ? last.single : 0;
  for (std::uint32_t i = line.phCount; i-- > 0;) {
    const BrevoraPlaceHolder& ph = buf_.phs[line.firstPh + i];
    const KeyInfo& info = keys[i];
    buf_.value.clear();
    std::string_view style;
    if (!info.empty) {
      base::appendUTF16Lossy(buf_.value, stringForPlaceHolder(info.key, info.styleKey, ph, style));
      if (!buf_.value.empty()) buf_.value.append(info.suffix);
    }
    // The value goes right after the closing ">>" (so it takes the
    // placeholder's formatting), then the placeholder goes.
    insertTextAt(ph.pos2 + 2, buf_.value, style, true);
    if (insertRefused_)
      leftOut_.push_back({ph.row, info.key, static_cast<std::int64_t>(buf_.value.size())});
    deleteTextAt(ph.pos1, ph.pos2 - ph.pos1 + 2);
  }
  if (lineLen_ == 1 && rmvEmptyLines_) {
    deleteTextAt(line.pos, 1);
  } else if (lineEndChar_ != 0) {
    const std::int32_t before = lineLen_;
    const std::int32_t at = line.pos + before - 1;
    buf_.insert.assign(1, lineEndChar_);
    insertTextAt(at, buf_.insert, {}, true);
    if (at >= 2) rmvSpacesBackwards(line.pos + before - 2);
  }
}

// ---------------------------------------------------------------------------
// Values

const std::u16string& MyTextModel::stringAndStyleForKey(std::u16string_view key,
                                                        const BrevoraPlaceHolder& ph,
                                                        std::string_view& style) {
  KeyInfo info;
  fillKeyInfo(info, key);
  buf_.value.clear();
  style = {};
  if (info.empty) return buf_.value;
  std::string_view value = stringForPlaceHolder(info.key, info.styleKey, ph, style);
  base::appendUTF16Lossy(buf_.value, value);
  if (!buf_.value.empty()) buf_.value.append(info.suffix);
  return buf_.value;
}

std::string_view MyTextModel::stringForPlaceHolder(std::string_view key, std::string_view styleKey,
                                                   const BrevoraPlaceHolder& ph,
                                                   std::string_view& style) {
  style = {};
  if (ph.mapping) {
    if (auto value = ph.mapping->valueForKey(key)) {
      // A column "#" + key names the value's character style sheet.
      style = ph.mapping->stringForKey(styleKey);
      return *value;
    }
  }
  const RuleResults& rules = *sRuleResults;
  if (rules.empty()) return {};
  auto rule = rules.find(key);
  if (rule == rules.end() || ph.row < 0 || ph.row >= static_cast<std::int64_t>(rule->second.size()))
    return {};
  const RuleValue& entry = rule->second[static_cast<std::size_t>(ph.row)];
  if (entry.size() == 1) return entry[0];
  if (entry.size() == 2) {
    style = entry[1];
    return entry[0];
  }
  return {};
}

// ---------------------------------------------------------------------------
// Text operations

std::int32_t MyTextModel::insertTextAt(std::int32_t pos, const std::u16string& text,
                                       std::string_view styleName, bool moveSelection) {
  insertRefused_ = false;
  if (text.empty() || !story_) return pos;
  const auto length = static_cast<std::int32_t>(text.size());
  if (moveSelection) xt::setStorySelection(story_, pos, pos);
  if (const xt::HostErr err = xt::insertStoryChars(story_, pos, text); err != xt::kNoErr) {
    insertRefused_ = err == xt::kErrLimit;
    return pos;
  }
  xt::noteStoryChange(story_, pos, length, 1);
  lineLen_ += length;
  storyLen_ += length;
  applyCharStyle(styleName, pos, length);
  if (!moveSelection) return pos;
  xt::setStorySelection(story_, pos + length, pos + length);
  return pos + length;
}

void MyTextModel::deleteTextAt(std::int32_t pos, std::int32_t count) {
  if (!story_ || count < 1 || pos < 0 || storyLen_ < pos + count) return;
  if (xt::deleteStoryRange(story_, pos, pos + count) != xt::kNoErr) return;
  lineLen_ -= count;
  storyLen_ -= count;
}

const xt::CharAttrs* MyTextModel::sheetAttrs(std::int32_t id) {
  for (const auto& [cached, attrs] : buf_.sheets)
    if (cached == id) return attrs ? &*attrs : nullptr;
  std::optional<xt::CharAttrs> attrs;
  if (auto sheet = xt::charStyleSheet(sStyleSheets, id)) {
    attrs = sheet->attrs;
    attrs->styleSheetId = id;
  }
  buf_.sheets.emplace_back(id, attrs);
  return buf_.sheets.back().second ? &*buf_.sheets.back().second : nullptr;
}

void MyTextModel::applyCharStyle(std::string_view styleName, std::int32_t pos, std::int32_t count) {
  if (styleName.empty() || !story_) return;
  if (pos == -1) pos = storyLen_;
  auto it = charStyles_->find(styleName);
  if (it == charStyles_->end() || it->second == -1) return;
  const xt::CharAttrs* attrs = sheetAttrs(it->second);
  if (!attrs) return;
  xt::applyCharAttrs(story_, pos, pos + count, *attrs);
  xt::noteStoryChange(story_, pos, count, 2);
}

void MyTextModel::addCR() {
  buf_.insert.assign(1, kReturn);
  insertTextAt(storyLen_, buf_.insert, {}, true);
}

char16_t MyTextModel::lastChar() {
  if (!story_ || storyLen_ <= 0) return 0;
  std::u16string last = xt::getStoryChars(story_, storyLen_ - 1, 1);
  return last.empty() ? 0 : last[0];
}

void MyTextModel::deleteLastChar() {
  if (storyLen_ > 0) deleteTextAt(storyLen_ - 1, 1);
}

void MyTextModel::rmvSpacesBackwards(std::int32_t pos) {
  if (!story_ || pos < 1 || pos >= storyLen_) return;
  // Read the story backwards in chunks rather than one character at a time.
  constexpr std::int32_t kChunk = 64;
  std::int32_t at = pos;
  std::int32_t count = 0;
  while (at > 0) {
    const std::int32_t first = std::max(1, at - kChunk + 1);
    std::u16string chunk = xt::getStoryChars(story_, first, at - first + 1);
    if (chunk.size() != static_cast<std::size_t>(at - first + 1)) break;
    std::int32_t i = at - first;
    while (i >= 0 && chunk[static_cast<std::size_t>(i)] == kSpace) {
      ++count;
      --i;
      --at;
    }
    if (i >= 0) break;  // stopped at another character
  }
  deleteTextAt(at + 1, count);
}
