// Numbers as a spreadsheet shows them: general format, and dates and times
// through the cell's number format code.

#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>

#include "scripting/internal/WorkbookReader.h"

namespace scripting {

namespace {

// Turns a number into the text its cell shows. formattedNumberText hands over to generalNumberText
// unless isDateFormat finds a date or time letter in the code's first section. Otherwise it splits
// the serial into whole days and seconds, gets the date from civilFromDays and walks the code
// token by token, appending to one string. The state kept between tokens is the last time token,
// which helps decide whether an m is a minute or a month.
constexpr const char* kMonths[] = {"January",   "February", "March",    "April",
                                   "May",       "June",     "July",     "August",
                                   "September", "October",  "November", "December"};
constexpr const char* kDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                 "Thursday", "Friday", "Saturday"};

// Civil date of a day count from 1970-01-01.
void civilFromDays(long long z, long long& y, unsigned& m, unsigned& d) {
  // Shifts day 0 to 1 March of year 0, so a leap day falls at the end of its counted year.
  // 1970-01-01 becomes 719468: era 4, day 135080 in it, year 369 of the era, day 306 of that year,
  // which is 1 January.
  z += 719468;
  // Division truncates toward zero, so a negative count is lowered first to round down; doe then
  // stays within 0 to 146096.
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<long long>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0, and five in a row span 153 days: day 306 gives mp 10, January.
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the next civil year: 1969 becomes 1970 in the example.
  if (m <= 2) ++y;
}

// The first section of a format code (up to an unquoted ';').
std::string_view firstSection(std::string_view code) {
  // A ';' in quotes or after a backslash is literal and does not end the section. Inside quotes a
  // backslash is an ordinary character.
  bool quoted = false;
  for (std::size_t i = 0; i < code.size(); ++i) {
    char c = code[i];
    if (c == '"')
      quoted = !quoted;
    else if (!quoted && c == '\\')
      ++i;
    else if (!quoted && c == ';')
      return code.substr(0, i);
  }
  return code;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string twoDigits(long long v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%02lld", v);
  return buf;
}

}  // namespace

std::string generalNumberText(double value) {
  if (std::isnan(value)) return "#NUM!";
  if (std::isinf(value)) return value > 0 ? "#NUM!" : "-#NUM!";
  // Catches negative zero too, which printf would show as "-0".
  if (value == 0) return "0";
  char buf[40];
  // Fifteen significant digits hide binary rounding: 0.1 + 0.2 prints as 0.3. A value of 1e20
  // prints as 1e+20, which the loop turns into 1E+20.
  std::snprintf(buf, sizeof buf, "%.15g", value);
  std::string s = buf;
  for (auto& c : s)
    if (c == 'e') c = 'E';
  return s;
}

bool isDateFormat(std::string_view code) {
  code = firstSection(code);
  bool quoted = false;
  for (std::size_t i = 0; i < code.size(); ++i) {
    char c = code[i];
    if (c == '"') {
      quoted = !quoted;
      continue;
    }
    if (quoted) continue;
    // The character after any of these is not a token, so a d or m there does not make the code a
    // date.
    if (c == '\\' || c == '_' || c == '*') {
      ++i;
      continue;
    }
    if (c == '[') {
      // [h], [mm], [ss] are elapsed times; [$-409], [Red] are not dates.
      std::size_t end = code.find(']', i);
      if (end == std::string_view::npos) return false;
      std::string_view inner = code.substr(i + 1, end - i - 1);
      if (!inner.empty() &&
          (lower(inner[0]) == 'h' || lower(inner[0]) == 'm' || lower(inner[0]) == 's'))
        return true;
      // Jumps past the whole bracket, so the d of [Red] is not taken for a day.
      i = end;
      continue;
    }
    char l = lower(c);
    if (l == 'y' || l == 'm' || l == 'd' || l == 'h' || l == 's') return true;
  }
  return false;
}

std::string formattedNumberText(double serial, std::string_view code, bool date1904) {
  if (code.empty() || !isDateFormat(code) || std::isnan(serial) || std::isinf(serial) ||
      serial < 0 || serial > 2958465.999999)  // 9999-12-31
    return generalNumberText(serial);
  code = firstSection(code);
  long long days = static_cast<long long>(std::floor(serial));
  long long secs = std::llround((serial - static_cast<double>(days)) * 86400.0);
  double fracSec = (serial - static_cast<double>(days)) * 86400.0 -
                   std::floor((serial - static_cast<double>(days)) * 86400.0);
  // Rounding to whole seconds can fill the day: serial 1.999999 gives 86399.91 seconds, rounded to
  // 86400, so it becomes day 2 at 00:00:00.
  if (secs >= 86400) {
    ++days;
    secs -= 86400;
  }
  long long y;
  unsigned mo, d;
  long long weekday;
  if (date1904) {
    long long unixDays = days - 24107;  // 1904-01-01 is day -24107 from 1970
    civilFromDays(unixDays, y, mo, d);
    // The remainder lies within -6 to 6; adding 11 makes it positive and puts day 0 at 4, Thursday
    // in kDays.
    weekday = ((unixDays % 7) + 11) % 7;  // 1970-01-01 was a Thursday
  } else if (days == 60) {
    // Quirk: serial 60 is 29 February 1900, a day the calendar lacks but
    // spreadsheets count, so every later serial is one day ahead.
    y = 1900, mo = 2, d = 29;
    // Wednesday, the day before serial 61, which is Thursday 1 March 1900.
    weekday = 3;
  } else {
    // Serial 1 gives -25567, 1900-01-01. From 61 on one more day is taken off for the extra leap
    // day, so 61 gives -25508, 1900-03-01.
    long long unixDays = days - (days < 60 ? 25568 : 25569);
    civilFromDays(unixDays, y, mo, d);
    weekday = ((unixDays % 7) + 11) % 7;
  }
  long long hour = secs / 3600, minute = secs / 60 % 60, second = secs % 60;
  // Elapsed hours include the whole days: serial 1.5 under [h]:mm shows 36:00.
  long long totalHours = days * 24 + hour;

  // Does the code show AM/PM? Then hours are 1 to 12.
  bool twelve = false;
  {
    // Looked up before the walk, because the hour token normally stands before the AM/PM mark that
    // changes it.
    std::string low;
    for (char c : code) low += lower(c);
    twelve = low.find("am/pm") != std::string::npos || low.find("a/p") != std::string::npos;
  }
  std::string out;
  char lastTimeToken = 0;  // 'h' or 's' or 'd' etc., for m = minute or month
  // Each branch moves i past its own token, so the loop header has no increment.
  for (std::size_t i = 0; i < code.size();) {
    char c = code[i];
    char l = lower(c);
    auto run = [&](char ch) {
      std::size_t n = 0;
      while (i + n < code.size() && lower(code[i + n]) == ch) ++n;
      return n;
    };
    if (c == '"') {
      std::size_t end = code.find('"', i + 1);
      // An unclosed quote takes the rest of the code as literal text.
      if (end == std::string_view::npos) end = code.size();
      out.append(code.substr(i + 1, end - i - 1));
      i = end + 1;
      continue;
    }
    if (c == '\\') {
      if (i + 1 < code.size()) out += code[i + 1];
      i += 2;
      continue;
    }
    if (c == '_') {
      out += ' ';
      i += 2;
      continue;
    }
    if (c == '*') {
      // The fill character is dropped with its '*', since the text has no column width to fill.
      i += 2;
      continue;
    }
    if (c == '[') {
      std::size_t end = code.find(']', i);
      if (end == std::string_view::npos) end = code.size();
      std::string_view inner = code.substr(i + 1, end > i ? end - i - 1 : 0);
      // Brackets that do not begin with h, m or s, such as [Red] or [$-409], print nothing.
      if (!inner.empty() && lower(inner[0]) == 'h') {
        out += std::to_string(totalHours);
        lastTimeToken = 'h';
      } else if (!inner.empty() && lower(inner[0]) == 'm') {
        out += std::to_string(totalHours * 60 + minute);
        lastTimeToken = 'm';
      } else if (!inner.empty() && lower(inner[0]) == 's') {
        out += std::to_string((totalHours * 60 + minute) * 60 + second);
        lastTimeToken = 's';
      }
      i = end + 1;
      continue;
    }
    std::string_view rest = code.substr(i);
    auto startsNoCase = [&](std::string_view w) {
      if (rest.size() < w.size()) return false;
      for (std::size_t k = 0; k < w.size(); ++k)
        if (lower(rest[k]) != w[k]) return false;
      return true;
    };
    // Tested before the single letters; otherwise the m in "am/pm" would be read as a month or
    // minute.
    if (startsNoCase("am/pm")) {
      out += hour < 12 ? "AM" : "PM";
      i += 5;
      continue;
    }
    if (startsNoCase("a/p")) {
      out += hour < 12 ? "A" : "P";
      i += 3;
      continue;
    }
    if (l == 'y') {
      std::size_t n = run('y');
      // One or two letters give 24 for 2024; three or more give the full year.
      out += n <= 2 ? twoDigits(((y % 100) + 100) % 100) : std::to_string(y);
      i += n;
      continue;
    }
    if (l == 'd') {
      std::size_t n = run('d');
      if (n == 1)
        out += std::to_string(d);
      else if (n == 2)
        out += twoDigits(d);
      else if (n == 3)
        out += std::string(kDays[weekday]).substr(0, 3);
      else
        out += kDays[weekday];
      lastTimeToken = 'd';
      i += n;
      continue;
    }
    if (l == 'h') {
      std::size_t n = run('h');
      // On the 12-hour clock hours 0 and 12 both show as 12, and 13 shows as 1.
      long long h = twelve ? (hour % 12 == 0 ? 12 : hour % 12) : hour;
      out += n == 1 ? std::to_string(h) : twoDigits(h);
      lastTimeToken = 'h';
      i += n;
      continue;
    }
    if (l == 's') {
      std::size_t n = run('s');
      out += n == 1 ? std::to_string(second) : twoDigits(second);
      lastTimeToken = 's';
      i += n;
      // Fractions of a second: ".0", ".00", ".000".
      if (i < code.size() && code[i] == '.' && i + 1 < code.size() && code[i + 1] == '0') {
        std::size_t z = 0;
        while (i + 1 + z < code.size() && code[i + 1 + z] == '0') ++z;
        double f = fracSec;
        long long scaled = static_cast<long long>(f * std::pow(10.0, static_cast<double>(z)) + 0.5);
        char buf[32];
        std::snprintf(buf, sizeof buf, ".%0*lld", static_cast<int>(z), scaled);
        out += buf;
        i += 1 + z;
      }
      continue;
    }
    if (l == 'm') {
      std::size_t n = run('m');
      // Minutes after hours or before seconds; months otherwise.
      bool minuteToken = lastTimeToken == 'h';
      // Without an hour before it, the next date or time letter decides: in "mm:ss" the s makes it
      // minutes, in "m/d/yyyy" the d leaves it a month.
      if (!minuteToken) {
        for (std::size_t k = i + n; k < code.size(); ++k) {
          char lk = lower(code[k]);
          if (lk == 's') {
            minuteToken = true;
            break;
          }
          if (lk == 'y' || lk == 'd' || lk == 'h' || lk == 'm') break;
        }
      }
      // Three or more letters are a month name even after an hour.
      if (minuteToken && n <= 2) {
        out += n == 1 ? std::to_string(minute) : twoDigits(minute);
        lastTimeToken = 'm';
      } else if (n == 1) {
        out += std::to_string(mo);
      } else if (n == 2) {
        out += twoDigits(mo);
      } else if (n == 3) {
        out += std::string(kMonths[mo - 1]).substr(0, 3);
      } else if (n == 4) {
        out += kMonths[mo - 1];
      } else {
        // Five or more letters give the initial alone, J for January.
        out += kMonths[mo - 1][0];
      }
      i += n;
      continue;
    }
    if (l == 'e' || l == 'g' || l == 'b') {  // era and Buddhist years: not shown
      ++i;
      continue;
    }
    // Separators and other characters without a meaning above are copied as they stand.
    out += c;
    ++i;
  }
  return out;
}

}  // namespace scripting
