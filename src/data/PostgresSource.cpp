// PostgreSQL sources: a query file (.sql) whose first line names the
// server ("-- connect: CONNINFO", a libpq connection string or URI) and
// whose rest is one query. The query's column names are the keys, its rows
// the records.
//
// Safety: the query runs inside a READ ONLY transaction, so a statement
// that would change the database fails with the server's own error. It is
// sent through the extended protocol, which takes exactly one statement. A
// password never comes from the file (a connection string that names one
// is refused): libpq finds it in PGPASSWORD, ~/.pgpass or a service file.
// No message and no log line shows a password: connection strings are
// masked, and the server's messages are searched for the one in use.
//
// Memory: a query that a cursor can run is fetched kBatchRows rows at a
// time; any other (the server then answers with its own error, as a
// statement that writes) runs in single-row mode. Either way only the
// table's own store grows with the result.

#include <libpq-fe.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "data/DatabaseParts.h"
#include "data/MyTabData.h"
#include "support/Files.h"
#include "support/Localization.h"
#include "support/Log.h"
#include "support/Strings.h"

namespace {

constexpr int kBatchRows = 10000;
constexpr long long kMaxQueryFileBytes = 1 << 20;
constexpr unsigned kByteaOid = 17;  // the server's type of byte strings

struct ConnCloser {
  void operator()(PGconn* c) const { PQfinish(c); }
};
struct ResultClearer {
  void operator()(PGresult* r) const { PQclear(r); }
};
using Connection = std::unique_ptr<PGconn, ConnCloser>;
using Result = std::unique_ptr<PGresult, ResultClearer>;

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char a = s[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != prefix[i]) return false;
  }
  return true;
}

// The key=value form with the value of every "password" key replaced.
std::string maskedKeywordValues(std::string_view s) {
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    if (isSpace(s[i])) {
      out += s[i++];
      continue;
    }
    std::size_t keyStart = i;
    while (i < s.size() && !isSpace(s[i]) && s[i] != '=') ++i;
    std::string_view key = s.substr(keyStart, i - keyStart);
    out.append(key);
    std::size_t afterKey = i;
    while (i < s.size() && isSpace(s[i])) ++i;
    if (i >= s.size() || s[i] != '=') {
      out.append(s.substr(afterKey, i - afterKey));
      continue;
    }
    ++i;
    while (i < s.size() && isSpace(s[i])) ++i;
    out.append(s.substr(afterKey, i - afterKey));
    std::size_t valueStart = i;
    if (i < s.size() && s[i] == '\'') {
      for (++i; i < s.size() && s[i] != '\''; ++i)
        if (s[i] == '\\' && i + 1 < s.size()) ++i;
      if (i < s.size()) ++i;
    } else {
      while (i < s.size() && !isSpace(s[i])) {
        if (s[i] == '\\' && i + 1 < s.size()) ++i;
        ++i;
      }
    }
    if (key == "password")
      out += "****";
    else
      out.append(s.substr(valueStart, i - valueStart));
  }
  return out;
}

// The URI form with the password of its user part and of a password
// parameter replaced.
std::string maskedURI(std::string_view s) {
  std::string out(s);
  std::size_t scheme = out.find("://");
  if (scheme != std::string::npos) {
    std::size_t start = scheme + 3;
    std::size_t end = out.find_first_of("/?", start);
    if (end == std::string::npos) end = out.size();
    std::size_t at = out.rfind('@', end);
    if (at != std::string::npos && at >= start) {
      std::size_t colon = out.find(':', start);
      if (colon != std::string::npos && colon < at) out.replace(colon + 1, at - colon - 1, "****");
    }
  }
  for (std::size_t p = out.find('?'); p != std::string::npos && p < out.size();) {
    std::size_t next = out.find('&', p + 1);
    std::size_t eq = out.find('=', p + 1);
    if (eq != std::string::npos && (next == std::string::npos || eq < next) &&
        out.compare(p + 1, eq - p - 1, "password") == 0) {
      std::size_t valueEnd = next == std::string::npos ? out.size() : next;
      out.replace(eq + 1, valueEnd - eq - 1, "****");
      next = out.find('&', eq + 1);
    }
    p = next;
  }
  return out;
}

bool isURI(std::string_view s) {
  return startsWithNoCase(s, "postgresql://") || startsWithNoCase(s, "postgres://");
}

// Every occurrence of the password in text replaced.
std::string withoutPassword(std::string text, std::string_view password) {
  if (password.empty()) return text;
  for (std::size_t p = text.find(password); p != std::string::npos; p = text.find(password, p + 4))
    text.replace(p, password.size(), "****");
  return text;
}

void reportDatabaseErr(const std::string& path, const std::string& why) {
  MyLog("database %@: %@", path, why);
  setMsg2Text(path + ": " + why);
  msgBox("databaseErr");
}

// A server's message without its final line break.
std::string messageOf(const char* text) {
  std::string m = text ? text : "";
  while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
  return m;
}

// Bytes of a bytea value in the server's hex output ("\x" then two digits
// a byte); none for another form.
std::optional<std::string> byteaBytes(std::string_view text) {
  if (text.size() < 2 || text[0] != '\\' || text[1] != 'x' || text.size() % 2) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size() / 2 - 1);
  for (std::size_t i = 2; i < text.size(); i += 2) {
    int h = digit(text[i]), l = digit(text[i + 1]);
    if (h < 0 || l < 0) return std::nullopt;
    out += static_cast<char>(h * 16 + l);
  }
  return out;
}

// Rows of results as they arrive, into the table's builder.
class ResultReader {
 public:
  // Takes the columns from the first result.
  void start(const PGresult* r) {
    if (builder_) return;
    const int n = PQnfields(r);
    std::vector<std::string> header;
    for (int c = 0; c < n; ++c) {
      const char* name = PQfname(r, c);
      header.push_back(stringByRemovingLineBreaks(name ? std::string(name) : std::string()));
      bytea_.push_back(PQftype(r, c) == kByteaOid);
    }
    header_ = header;
    refused_.assign(static_cast<std::size_t>(n), false);
    builder_ = std::make_unique<RecordBuilder>(header);
  }
  void rows(const PGresult* r) {
    start(r);
    const int n = PQntuples(r), columns = PQnfields(r);
    for (int i = 0; i < n; ++i) {
      for (int c = 0; c < columns; ++c) {
        if (PQgetisnull(r, i, c)) {
          builder_->add({});
          continue;
        }
        std::string_view v(PQgetvalue(r, i, c), static_cast<std::size_t>(PQgetlength(r, i, c)));
        if (bytea_[static_cast<std::size_t>(c)]) {
          std::optional<std::string> bytes = byteaBytes(v);
          std::string file = bytes ? pictureFileForBlob(*bytes) : std::string();
          if (file.empty() && !(bytes && bytes->empty()))
            refused_[static_cast<std::size_t>(c)] = true;
          builder_->add(file);
        } else {
          builder_->add(v);
        }
      }
      builder_->endRow();
    }
  }
  // Hands the records to the table; the names of the columns whose blobs
  // were refused, comma-separated.
  std::string finish(std::vector<RowMapping>& rows, std::vector<std::string>& keys) {
    std::string refused;
    if (!builder_) return refused;
    builder_->finish(rows, keys);
    for (std::size_t c = 0; c < refused_.size(); ++c)
      if (refused_[c]) refused += (refused.empty() ? "" : ", ") + header_[c];
    return refused;
  }

 private:
  std::unique_ptr<RecordBuilder> builder_;
  std::vector<std::string> header_;
  std::vector<bool> bytea_;
  std::vector<bool> refused_;
};

}  // namespace

std::string maskedConnInfo(std::string_view conninfo) {
  return isURI(trimmed(conninfo)) ? maskedURI(conninfo) : maskedKeywordValues(conninfo);
}

std::optional<QueryFile> parseQueryFile(std::string_view text, std::string* why) {
  auto fail = [&](std::string reason) -> std::optional<QueryFile> {
    if (why) *why = std::move(reason);
    return std::nullopt;
  };
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  if (!isValidUTF8(text)) return fail("the file is not UTF-8 text");
  const std::size_t eol = text.find('\n');
  std::string_view first = text.substr(0, eol);
  std::string_view rest = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
  if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
  constexpr const char* kForm = "the first line must be \"-- connect: CONNINFO\"";
  if (!first.starts_with("--")) return fail(kForm);
  first.remove_prefix(2);
  while (!first.empty() && (first.front() == ' ' || first.front() == '\t')) first.remove_prefix(1);
  if (!startsWithNoCase(first, "connect:")) return fail(kForm);
  first.remove_prefix(8);
  std::string_view conninfo = trimmed(first);
  if (conninfo.empty())
    return fail("the connection line names no server (\"-- connect: CONNINFO\")");
  if (conninfo.find('\0') != std::string_view::npos) return fail(kForm);
  const std::string info(conninfo);
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(info.c_str(), &error);
  if (!options) {
    // libpq's message quotes pieces of the string: shown only when the
    // string cannot hold a password there.
    std::string message = messageOf(error);
    PQfreemem(error);
    if (message.empty() || info.find("pass") != std::string::npos ||
        info.find('@') != std::string::npos)
      message = "it is neither key=value pairs nor a postgresql:// URI";
    return fail("the connection string cannot be read: " + message);
  }
  bool password = false;
  for (PQconninfoOption* o = options; o->keyword; ++o)
    if (std::string_view(o->keyword) == "password" && o->val && *o->val) password = true;
  PQconninfoFree(options);
  if (password)
    return fail("the connection string holds a password (" + maskedConnInfo(info) +
                "); give it through PGPASSWORD, ~/.pgpass or a service file instead");
  if (trimmed(rest).empty()) return fail("no query follows the connection line");
  return QueryFile{info, std::string(rest)};
}

void MyTabData::setupWithQueryFile() {
  const std::string path = path_.value_or(std::string());
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    reportDatabaseErr(path, "not a regular file");
    return;
  }
  if (st.st_size > kMaxQueryFileBytes) {
    reportDatabaseErr(path, "a query file of more than 1 MB");
    return;
  }
  std::string text;
  if (!readFileInto(path, text)) {
    reportDatabaseErr(path, "cannot be read");
    return;
  }
  std::string why;
  std::optional<QueryFile> file = parseQueryFile(text, &why);
  if (!file) {
    reportDatabaseErr(path, why);
    return;
  }
  // The file's string may set anything but these: a bounded wait for a
  // server that does not answer, and text in UTF-8.
  const char* keys[] = {"connect_timeout", "dbname", "client_encoding", "fallback_application_name",
                        nullptr};
  const char* values[] = {"20", file->conninfo.c_str(), "UTF8", "brevora", nullptr};
  Connection conn(PQconnectdbParams(keys, values, 1));
  const std::string masked = maskedConnInfo(file->conninfo);
  if (!conn) {
    reportDatabaseErr(path, "no memory for a connection to " + masked);
    return;
  }
  const std::string password = PQpass(conn.get()) ? PQpass(conn.get()) : "";
  auto serverMessage = [&](const char* m) { return withoutPassword(messageOf(m), password); };
  if (PQstatus(conn.get()) != CONNECTION_OK) {
    reportDatabaseErr(
        path, "cannot connect (" + masked + "): " + serverMessage(PQerrorMessage(conn.get())));
    return;
  }
  server_ = std::string(PQhost(conn.get()) ? PQhost(conn.get()) : "") + ":" +
            (PQport(conn.get()) ? PQport(conn.get()) : "");
  database_ = PQdb(conn.get()) ? PQdb(conn.get()) : "";

  auto command = [&](const char* sql, bool quiet = false) {
    Result r(PQexec(conn.get(), sql));
    const bool ok = PQresultStatus(r.get()) == PGRES_COMMAND_OK;
    if (!ok && !quiet) reportDatabaseErr(path, serverMessage(PQresultErrorMessage(r.get())));
    return ok;
  };
  // Reals in their shortest exact text, whatever the server's default.
  if (!command("START TRANSACTION READ ONLY") || !command("SET LOCAL extra_float_digits = 1"))
    return;

  ResultReader reader;
  const std::string declare = "DECLARE brevora_records NO SCROLL CURSOR FOR " + file->query;
  Result declared(
      PQexecParams(conn.get(), declare.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0));
  if (PQresultStatus(declared.get()) == PGRES_COMMAND_OK) {
    const std::string fetch =
        "FETCH FORWARD " + std::to_string(kBatchRows) + " FROM brevora_records";
    for (;;) {
      Result batch(
          PQexecParams(conn.get(), fetch.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0));
      if (PQresultStatus(batch.get()) != PGRES_TUPLES_OK) {
        reportDatabaseErr(path, serverMessage(PQresultErrorMessage(batch.get())));
        return;
      }
      reader.rows(batch.get());
      if (PQntuples(batch.get()) < kBatchRows) break;
    }
  } else {
    // Not a query a cursor takes (or one that fails): run it as it is, in a
    // fresh read-only transaction, so that its own error is the one shown.
    declared.reset();
    if (!command("ROLLBACK") || !command("START TRANSACTION READ ONLY") ||
        !command("SET LOCAL extra_float_digits = 1"))
      return;
    if (!PQsendQueryParams(conn.get(), file->query.c_str(), 0, nullptr, nullptr, nullptr, nullptr,
                           0)) {
      reportDatabaseErr(path, serverMessage(PQerrorMessage(conn.get())));
      return;
    }
    PQsetSingleRowMode(conn.get());
    std::string error;
    while (PGresult* raw = PQgetResult(conn.get())) {
      Result r(raw);
      switch (PQresultStatus(r.get())) {
        case PGRES_SINGLE_TUPLE:
        case PGRES_TUPLES_OK:
          reader.rows(r.get());
          break;
        case PGRES_COMMAND_OK:
        case PGRES_EMPTY_QUERY:
          break;
        default:
          if (error.empty()) error = serverMessage(PQresultErrorMessage(r.get()));
          break;
      }
    }
    if (!error.empty()) {
      reportDatabaseErr(path, error);
      return;
    }
  }
  command("COMMIT", true);
  const std::string refused = reader.finish(rows_, keys_);
  if (!refused.empty()) {
    MyLog("database %@: blobs in %@ left empty", path, refused);
    setMsg2Text(path + ": " + refused);
    msgBox("blobErr");
  }
}
