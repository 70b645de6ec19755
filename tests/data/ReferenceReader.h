/*
 * Turns delimited text into lines of cells with lines(), then into keyed rows with table(), which
 * takes its keys from the first line. Neither function keeps state between calls. All line ends
 * become one carriage return first, and the text is made to end in one, so the cell scan may look
 * one character past a quote without a bounds check.
 */
#pragma once
// A deliberately naive reader of delimited text, written straight from the
// rules (copies everywhere, quadratic searches), to check the real reader
// against: the unit tests on random text and the fuzz target.

#include <map>
#include <string>
#include <vector>

#include "support/Strings.h"

namespace reference {

struct Table {
  std::vector<std::string> keys;
  std::vector<std::map<std::string, std::string>> rows;
  bool numColsMismatch = false;
};

inline std::vector<std::vector<std::string>> lines(std::string text, char sep) {
  std::size_t nul = text.find('\0');
  if (nul != std::string::npos) text.resize(nul);
  std::string t;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      t += '\r';
      ++i;
    } else if (text[i] == '\n') {
      t += '\r';
    } else {
      t += text[i];
    }
  }
  // Empty text becomes a single line end too, so it yields one line holding one empty cell, not
  // zero lines.
  if (t.empty() || t.back() != '\r') t += '\r';
  auto value = [](std::string bytes) {
    if (!isValidUTF8(bytes)) return std::string();
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      out += bytes[i];
      // Doubled quotes shrink to one in unquoted cells as well: a""b gives a"b.
      if (bytes[i] == '"' && i + 1 < bytes.size() && bytes[i + 1] == '"') ++i;
    }
    return out;
  };
  std::vector<std::vector<std::string>> out;
  std::vector<std::string> cur;
  auto endLine = [&] {
    out.push_back(cur);
    cur.clear();
  };
  std::size_t n = 0, L = t.size();
  while (n < L) {
    char c = t[n];
    // A quote right before a separator or line end is plain text. So is one with no closing quote:
    // the search leaves e at npos and control falls to the unquoted scan below.
    if (c == '"' && t[n + 1] != sep && t[n + 1] != '\r') {
      std::size_t e = std::string::npos;
      for (std::size_t i = n + 1; i < L; ++i) {
        if (t[i] != '"') continue;
        if (t[i + 1] == '"') {
          ++i;
          continue;
        }
        if (t[i + 1] == sep || t[i + 1] == '\r') {
          e = i;
          break;
        }
      }
      if (e != std::string::npos) {
        cur.push_back(value(t.substr(n + 1, e - n - 1)));
        if (t[e + 1] == '\r') endLine();
        n = e + 2;
        continue;
      }
    } else if (c == sep) {
      cur.push_back("");
      ++n;
      continue;
    } else if (c == '\r') {
      cur.push_back("");
      endLine();
      ++n;
      continue;
    }
    std::size_t e = n;
    while (e < L && t[e] != sep && t[e] != '\r') ++e;
    cur.push_back(value(t.substr(n, e - n)));
    if (e < L && t[e] == '\r') endLine();
    n = e + 1;
  }
  return out;
}

inline Table table(const std::vector<std::vector<std::string>>& ls) {
  Table tab;
  if (ls.empty()) return tab;
  std::vector<std::string> header;
  for (std::string h : ls[0]) {
    while (!h.empty() && h.front() == ' ') h.erase(0, 1);
    while (!h.empty() && h.back() == ' ') h.pop_back();
    std::string clean;
    for (char c : h)
      if (c != '\r' && c != '\n') clean += c;
    // Blank headers stay here to keep columns aligned, though they give no key.
    header.push_back(clean);
    if (!clean.empty()) tab.keys.push_back(clean);
  }
  for (std::size_t i = 1; i < ls.size(); ++i) {
    std::vector<std::string> line = ls[i];
    if (line.size() != header.size()) tab.numColsMismatch = true;
    // Short lines are padded with empty cells and surplus cells dropped; a repeated header keeps
    // its last column's value.
    line.resize(header.size());
    std::map<std::string, std::string> row;
    for (std::size_t k = 0; k < header.size(); ++k)
      if (!header[k].empty()) row[header[k]] = line[k];
    tab.rows.push_back(row);
  }
  return tab;
}

}  // namespace reference
