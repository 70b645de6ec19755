// The placeholder text model.
//
// Every decision is taken on the snapshot `text_`, taken once at
// construction; the story is only written to. Paragraphs are completed from
// the last to the first and the placeholders of a paragraph from the last to
// the first, so every edit happens at or after the positions still to be
// visited and the snapshot's positions stay valid without adjustment.
// `storyLen_` follows the story's length through the model's own edits; it
// is changed only where an edit succeeded.

#include "merge/MyTextModel.h"

#include "host/Adapter.h"
#include "support/Format.h"

std::shared_ptr<const RuleResults> sRuleResults = std::make_shared<const RuleResults>();
std::shared_ptr<const CharStyleIds> sCharStyleIds = std::make_shared<const CharStyleIds>();
xt::StyleSheetsRef sStyleSheets = nullptr;

namespace {

constexpr char16_t kReturn = u'\r';
constexpr char16_t kSpace = u' ';

// UTF-16 to UTF-8 into a reused buffer (unpaired surrogates become U+FFFD).
void appendUTF8(std::string& out, std::u16string_view in) {
  for (std::size_t i = 0; i < in.size(); ++i) {
    char32_t c = in[i];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 &&
        in[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (in[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
}

// UTF-8 to UTF-16 into a reused buffer (invalid bytes become U+FFFD).
void appendUTF16(std::u16string& out, std::string_view in) {
  const auto* s = reinterpret_cast<const unsigned char*>(in.data());
  std::size_t n = in.size();
  for (std::size_t i = 0; i < n;) {
    unsigned char b = s[i];
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    }
    char32_t c = 0xFFFD;
    std::size_t len = 1;
    auto cont = [&](std::size_t k) { return i + k < n && (s[i + k] & 0xC0) == 0x80; };
    if (b >= 0xC2 && b <= 0xDF && cont(1)) {
      c = ((b & 0x1F) << 6) | (s[i + 1] & 0x3F);
      len = 2;
    } else if (b >= 0xE0 && b <= 0xEF && cont(1) && cont(2)) {
      char32_t v = ((b & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
      if (v >= 0x800 && (v < 0xD800 || v > 0xDFFF)) {
        c = v;
        len = 3;
      }
    } else if (b >= 0xF0 && b <= 0xF4 && cont(1) && cont(2) && cont(3)) {
      char32_t v = ((b & 0x07) << 18) | ((s[i + 1] & 0x3F) << 12) | ((s[i + 2] & 0x3F) << 6) |
                   (s[i + 3] & 0x3F);
      if (v >= 0x10000 && v <= 0x10FFFF) {
        c = v;
        len = 4;
      }
    }
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
    i += len;
  }
}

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

MyTextModel::MyTextModel(xt::boxid box) : charStyles_(emptyStyles()) {
  box_ = box;
  story_ = box ? storyForFrame(box) : nullptr;
  takeSnapshot();
}

MyTextModel::MyTextModel(xt::StoryRef story) : charStyles_(emptyStyles()) {
  story_ = story;
  takeSnapshot();
}

MyTextModel::~MyTextModel() { xt::finishTextEdit(true); }

void MyTextModel::takeSnapshot() {
  if (!story_) return;
  storyLen_ = xt::getStoryLen(story_);
  text_.reserve(storyLen_ + 1);
  text_ = xt::getStoryChars(story_, 0, storyLen_);
  text_.push_back(kReturn);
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

bool MyTextModel::process(const std::vector<RowMapping>& rows, std::int64_t row) {
  if (!story_) return true;
  if (row < 0 || row >= static_cast<std::int64_t>(rows.size())) return true;
  rows_ = &rows;
  setRow(row);
  lines();
  for (auto it = lines_.rbegin(); it != lines_.rend(); ++it) doLine(*it);
  while (lastChar() == kReturn) deleteLastChar();
  return true;
}

bool processMyTextModel(MyTextModel& model, const std::vector<RowMapping>& rows, std::int64_t row) {
  return model.process(rows, row);
}

bool processTextModel(xt::boxid box, const std::vector<RowMapping>& rows, std::int64_t row,
                      bool rmvEmptyLines) {
  if (row < 0 || row >= static_cast<std::int64_t>(rows.size())) return true;
  MyTextModel model(box);
  model.setRmvEmptyLines(rmvEmptyLines);
  processMyTextModel(model, rows, row);
  return true;
}

bool processTextModel(xt::StoryRef story, const std::vector<RowMapping>& rows, std::int64_t row,
                      bool rmvEmptyLines) {
  MyTextModel model(story);
  model.setRmvEmptyLines(rmvEmptyLines);
  processMyTextModel(model, rows, row);
  return true;
}

// ---------------------------------------------------------------------------
// Scanning

void MyTextModel::lines() {
  lines_.clear();
  phs_.clear();
  const std::u16string_view text(text_);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(kReturn, start);
    if (end == std::u16string_view::npos) end = text.size();
    std::u16string_view piece = text.substr(start, end - start);
    std::size_t open = piece.find(u"<<");
    if (open != std::u16string_view::npos &&
        piece.find(u">>", open + 2) != std::u16string_view::npos) {
      Line line;
      line.pos = static_cast<std::int32_t>(start);
      line.len = static_cast<std::int32_t>(piece.size() + 1);
      line.firstPh = static_cast<std::uint32_t>(phs_.size());
      addPlaceHolders(line.pos, piece);
      line.phCount = static_cast<std::uint32_t>(phs_.size()) - line.firstPh;
      lines_.push_back(line);
    }
    start = end + 1;
  }
}

void MyTextModel::addPlaceHolders(std::int32_t linePos, std::u16string_view piece) {
  std::size_t from = 0;
  for (;;) {
    std::size_t open = piece.find(u"<<", from);
    if (open == std::u16string_view::npos) return;
    std::size_t close = piece.find(u">>", open + 2);
    if (close == std::u16string_view::npos) return;
    BrevoraPlaceHolder ph = BrevoraPlaceHolder::placeHolderWithPos1(
        linePos + static_cast<std::int32_t>(open), linePos + static_cast<std::int32_t>(close));
    ph.mapping = mapping_;
    ph.row = row_;
    phs_.push_back(ph);
    if (piece[close - 1] == u'#') offsetRow(1);
    from = close + 2;
  }
}

// ---------------------------------------------------------------------------
// Completing paragraphs

void MyTextModel::doLine(const Line& line) {
  lineLen_ = line.len;
  doLastPlaceHolder(phs_[line.firstPh + line.phCount - 1]);
  for (std::uint32_t i = line.phCount; i-- > 0;) doPlaceHolder(phs_[line.firstPh + i]);
  if (lineLen_ == 1 && rmvEmptyLines_) {
    deleteTextAt(line.pos, 1);
  } else if (lineEndChar_ != 0) {
    const std::int32_t before = lineLen_;
    const std::int32_t at = line.pos + before - 1;
    insertBuf_.assign(1, lineEndChar_);
    insertTextAt(at, insertBuf_, {}, true);
    if (at >= 2) rmvSpacesBackwards(line.pos + before - 2);
  }
}

void MyTextModel::doLastPlaceHolder(const BrevoraPlaceHolder& ph) {
  lineEndChar_ = 0;
  std::u16string_view key = ph.key(text_);
  if (key.size() != 1) return;
  keyBuf_.clear();
  appendUTF8(keyBuf_, key);
  // The model's current mapping (the record the scan ended on) decides.
  if (!mapping_ || !mapping_->containsKey(keyBuf_)) lineEndChar_ = key[0];
}

void MyTextModel::doPlaceHolder(const BrevoraPlaceHolder& ph) {
  std::string_view style;
  const std::u16string& value = stringAndStyleForKey(ph.key(text_), ph, style);
  insertTextAt(ph.pos2 + 2, value, style, true);
  deleteTextAt(ph.pos1, ph.pos2 - ph.pos1 + 2);
}

// ---------------------------------------------------------------------------
// Values

const std::u16string& MyTextModel::stringAndStyleForKey(std::u16string_view key,
                                                        const BrevoraPlaceHolder& ph,
                                                        std::string_view& style) {
  valueBuf_.clear();
  style = {};
  if (key.empty()) return valueBuf_;
  std::u16string_view suffix;
  if (endsWith(key, u", "))
    suffix = u", ";
  else if (endsWith(key, u" "))
    suffix = u" ";
  keyBuf_.clear();
  appendUTF8(keyBuf_, key.substr(0, key.size() - suffix.size()));
  std::string_view value = stringForPlaceHolder(keyBuf_, ph, style);
  appendUTF16(valueBuf_, value);
  if (!valueBuf_.empty()) valueBuf_.append(suffix);
  return valueBuf_;
}

std::string_view MyTextModel::stringForPlaceHolder(std::string_view key,
                                                   const BrevoraPlaceHolder& ph,
                                                   std::string_view& style) {
  style = {};
  if (ph.mapping) {
    if (auto value = ph.mapping->valueForKey(key)) {
      style = styleForKey(key, ph);
      return *value;
    }
  }
  const RuleResults& rules = *sRuleResults;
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

std::string_view MyTextModel::styleForKey(std::string_view key, const BrevoraPlaceHolder& ph) {
  if (!ph.mapping) return {};
  styleBuf_.assign(1, '#');
  styleBuf_.append(key);
  return ph.mapping->stringForKey(styleBuf_);
}

// ---------------------------------------------------------------------------
// Text operations

std::int32_t MyTextModel::insertTextAt(std::int32_t pos, const std::u16string& text,
                                       std::string_view styleName, bool moveSelection) {
  if (text.empty() || !story_) return pos;
  const auto length = static_cast<std::int32_t>(text.size());
  if (moveSelection) xt::setStorySelection(story_, pos, pos);
  if (xt::insertStoryChars(story_, pos, text) != xt::kNoErr) return pos;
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
  for (const auto& [cached, attrs] : sheetCache_)
    if (cached == id) return attrs ? &*attrs : nullptr;
  std::optional<xt::CharAttrs> attrs;
  if (auto sheet = xt::charStyleSheet(sStyleSheets, id)) {
    attrs = sheet->attrs;
    attrs->styleSheetId = id;
  }
  sheetCache_.emplace_back(id, attrs);
  return sheetCache_.back().second ? &*sheetCache_.back().second : nullptr;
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
  insertBuf_.assign(1, kReturn);
  insertTextAt(storyLen_, insertBuf_, {}, true);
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
