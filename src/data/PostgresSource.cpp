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

#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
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
  bool started() const { return builder_ != nullptr; }
  // Takes the columns (names and types) from a result or a statement's
  // description.
  void start(const PGresult* r) {
    if (builder_) return;
    const int n = PQnfields(r);
    for (int c = 0; c < n; ++c) {
      const char* name = PQfname(r, c);
      header_.push_back(stringByRemovingLineBreaks(name ? std::string(name) : std::string()));
      bytea_.push_back(PQftype(r, c) == kByteaOid);
    }
    refused_.assign(static_cast<std::size_t>(n), false);
    builder_ = std::make_unique<RecordBuilder>(header_);
  }
  std::size_t columns() const { return header_.size(); }
  // The next value of the current row, as the server wrote it as text.
  void value(std::size_t c, std::string_view v) {
    if (!bytea_[c]) {
      builder_->add(v);
      return;
    }
    std::optional<std::string> bytes = byteaBytes(v);
    std::string file = bytes ? pictureFileForBlob(*bytes) : std::string();
    if (file.empty() && !(bytes && bytes->empty())) refused_[c] = true;
    builder_->add(file);
  }
  void null() { builder_->add({}); }
  void endRow() { builder_->endRow(); }
  void expectRows(std::uint64_t rows) {
    if (builder_) builder_->expectRows(rows);
  }
  void rows(const PGresult* r) {
    start(r);
    const int n = PQntuples(r), columns = PQnfields(r);
    for (int i = 0; i < n; ++i) {
      for (int c = 0; c < columns; ++c) {
        if (PQgetisnull(r, i, c))
          null();
        else
          value(static_cast<std::size_t>(c),
                std::string_view(PQgetvalue(r, i, c),
                                 static_cast<std::size_t>(PQgetlength(r, i, c))));
      }
      endRow();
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

// One row of COPY's text format (fields split by tabs, \N for NULL,
// backslash escapes, a final line feed) into the reader. False when the row
// does not have the reader's number of fields.
bool readCopyRow(std::string_view line, ResultReader& reader, std::string& scratch) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  std::size_t c = 0, b = 0;
  const std::size_t n = reader.columns();
  // Most rows hold no backslash, so no NULL and no escape: fields as they are.
  if (std::memchr(line.data(), '\\', line.size()) == nullptr) {
    for (;;) {
      const void* tab = std::memchr(line.data() + b, '\t', line.size() - b);
      const std::size_t e =
          tab ? static_cast<std::size_t>(static_cast<const char*>(tab) - line.data()) : line.size();
      if (c >= n) return false;
      reader.value(c++, line.substr(b, e - b));
      if (!tab) break;
      b = e + 1;
    }
    if (c != n) return false;
    reader.endRow();
    return true;
  }
  for (;;) {
    std::size_t e = line.find('\t', b);
    if (e == std::string_view::npos) e = line.size();
    if (c >= n) return false;
    std::string_view f = line.substr(b, e - b);
    if (f == "\\N") {
      reader.null();
    } else if (f.find('\\') == std::string_view::npos) {
      reader.value(c, f);
    } else {
      scratch.clear();
      for (std::size_t i = 0; i < f.size(); ++i) {
        if (f[i] != '\\' || i + 1 >= f.size()) {
          scratch += f[i];
          continue;
        }
        const char x = f[++i];
        switch (x) {
          case 'b':
            scratch += '\b';
            break;
          case 'f':
            scratch += '\f';
            break;
          case 'n':
            scratch += '\n';
            break;
          case 'r':
            scratch += '\r';
            break;
          case 't':
            scratch += '\t';
            break;
          case 'v':
            scratch += '\v';
            break;
          default:
            if (x >= '0' && x <= '7') {
              int v = x - '0';
              for (int k = 0; k < 2 && i + 1 < f.size() && f[i + 1] >= '0' && f[i + 1] <= '7'; ++k)
                v = v * 8 + (f[++i] - '0');
              scratch += static_cast<char>(v);
            } else {
              scratch += x;  // \\ and any other escaped character
            }
        }
      }
      reader.value(c, scratch);
    }
    ++c;
    if (e == line.size()) break;
    b = e + 1;
  }
  if (c != n) return false;
  reader.endRow();
  return true;
}

// The planner's estimate of the query's rows; 0 when there is none.
std::uint64_t plannedRows(PGconn* conn, std::string_view query) {
  const std::string explain = "EXPLAIN (FORMAT JSON) " + std::string(query);
  Result r(PQexecParams(conn, explain.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0));
  if (PQresultStatus(r.get()) != PGRES_TUPLES_OK || PQntuples(r.get()) < 1) return 0;
  std::string_view plan = PQgetvalue(r.get(), 0, 0);
  constexpr std::string_view kKey = "\"Plan Rows\": ";
  const std::size_t at = plan.find(kKey);
  if (at == std::string_view::npos) return 0;
  std::uint64_t rows = 0;
  for (std::size_t i = at + kKey.size(); i < plan.size() && plan[i] >= '0' && plan[i] <= '9'; ++i)
    rows =
        std::min<std::uint64_t>(rows * 10 + static_cast<std::uint64_t>(plan[i] - '0'), 1ull << 40);
  return rows;
}

// Rows of a COPY, received on one thread and handed to another in pieces
// of about kCopyChunkBytes, at most kCopyChunks of them waiting, so that
// the memory between the two stays bounded.
class CopyPipe {
 public:
  static constexpr std::size_t kCopyChunkBytes = 1 << 20;
  static constexpr std::size_t kCopyChunks = 16;

  // Receives every row of the connection's COPY until it ends, then marks
  // the pipe done. unbounded: never waits for room (no consumer yet).
  void receive(PGconn* conn, bool unbounded = false) {
    std::string chunk;
    chunk.reserve(kCopyChunkBytes + (64 << 10));
    for (;;) {
      char* line = nullptr;
      const int n = PQgetCopyData(conn, &line, 0);
      if (n < 0) break;  // -1: done; -2: failed (the result says)
      chunk.append(line, static_cast<std::size_t>(n));
      PQfreemem(line);
      if (chunk.size() >= kCopyChunkBytes) {
        put(std::move(chunk), unbounded);
        chunk = std::string();
        chunk.reserve(kCopyChunkBytes + (64 << 10));
      }
    }
    if (!chunk.empty()) put(std::move(chunk), unbounded);
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = true;
    changed_.notify_all();
  }
  // The next piece; false when the COPY ended and every piece was taken.
  bool next(std::string& chunk) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return !chunks_.empty() || done_; });
    if (chunks_.empty()) return false;
    chunk = std::move(chunks_.front());
    chunks_.pop_front();
    changed_.notify_all();
    return true;
  }

 private:
  void put(std::string&& chunk, bool unbounded) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!unbounded) changed_.wait(lock, [&] { return chunks_.size() < kCopyChunks; });
    chunks_.push_back(std::move(chunk));
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> chunks_;
  bool done_ = false;
};

// The query's rows through COPY (query) TO STDOUT, sent as one statement of
// the extended protocol, the columns named by the statement's description.
// False when the server refuses (the transaction then needs a rollback to
// the last savepoint) or a row does not read; the reader is then spent.
bool copyRows(PGconn* conn, const std::string& query, ResultReader& reader) {
  // The query as COPY's operand: without a final semicolon, and on lines of
  // its own, so that a final comment cannot swallow the parenthesis.
  std::string_view q = query;
  while (!q.empty() && (isSpace(q.back()) || q.back() == ';')) q.remove_suffix(1);
  Result prepared(PQprepare(conn, "", std::string(q).c_str(), 0, nullptr));
  if (PQresultStatus(prepared.get()) != PGRES_COMMAND_OK) return false;
  Result described(PQdescribePrepared(conn, ""));
  if (PQresultStatus(described.get()) != PGRES_COMMAND_OK || PQnfields(described.get()) == 0)
    return false;
  reader.start(described.get());
  reader.expectRows(plannedRows(conn, q));
  const std::string copy = "COPY (\n" + std::string(q) + "\n) TO STDOUT";
  Result started(PQexecParams(conn, copy.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0));
  if (PQresultStatus(started.get()) != PGRES_COPY_OUT) return false;
  bool ok = true;
  std::string scratch;
  CopyPipe pipe;
  // The rows are received on a thread of their own while this one builds
  // the records, so the server never waits for the builder. Only the
  // receiver uses the connection until it is joined.
  std::thread receiver;
  try {
    receiver = std::thread([conn, &pipe] { pipe.receive(conn); });
  } catch (const std::exception&) {
    pipe.receive(conn, /*unbounded=*/true);  // no thread: all of it first
  }
  std::string chunk;
  while (pipe.next(chunk)) {
    std::string_view rest = chunk;
    while (ok && !rest.empty()) {
      // Every row ends in a line feed (one inside a value is written \n).
      const void* end = std::memchr(rest.data(), '\n', rest.size());
      const std::size_t len =
          end ? static_cast<std::size_t>(static_cast<const char*>(end) - rest.data()) + 1
              : rest.size();
      ok = readCopyRow(rest.substr(0, len), reader, scratch);
      rest.remove_prefix(len);
    }
  }
  if (receiver.joinable()) receiver.join();
  while (PGresult* raw = PQgetResult(conn)) {
    Result r(raw);
    if (PQresultStatus(r.get()) != PGRES_COMMAND_OK) ok = false;
  }
  return ok;
}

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
  if (text.find('\0') != std::string_view::npos) return fail("the file holds a NUL byte");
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

  // The fast way first: the rows as COPY writes them (text, one message a
  // row), with the column names from the statement's description. A query
  // COPY does not take (or one that fails) is rolled back to the savepoint
  // and run through a cursor, and failing that as it is, so that the error
  // shown is the query's own.
  std::unique_ptr<ResultReader> reader = std::make_unique<ResultReader>();
  bool copied = false;
  if (command("SAVEPOINT brevora_copy")) {
    copied = copyRows(conn.get(), file->query, *reader);
    if (!copied) {
      reader = std::make_unique<ResultReader>();
      if (!command("ROLLBACK TO SAVEPOINT brevora_copy")) return;
    }
  } else {
    return;
  }
  const std::string declare = "DECLARE brevora_records NO SCROLL CURSOR FOR " + file->query;
  Result declared(
      copied ? nullptr
             : PQexecParams(conn.get(), declare.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0));
  if (copied) {
    // done
  } else if (PQresultStatus(declared.get()) == PGRES_COMMAND_OK) {
    const std::string fetch =
        "FETCH FORWARD " + std::to_string(kBatchRows) + " FROM brevora_records";
    for (;;) {
      Result batch(
          PQexecParams(conn.get(), fetch.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0));
      if (PQresultStatus(batch.get()) != PGRES_TUPLES_OK) {
        reportDatabaseErr(path, serverMessage(PQresultErrorMessage(batch.get())));
        return;
      }
      reader->rows(batch.get());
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
          reader->rows(r.get());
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
  const std::string refused = reader->finish(rows_, keys_);
  if (!refused.empty()) {
    MyLog("database %@: blobs in %@ left empty", path, refused);
    setMsg2Text(path + ": " + refused);
    msgBox("blobErr");
  }
}
