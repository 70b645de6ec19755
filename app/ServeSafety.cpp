/*
 * Decides whether a request may be served and which files it may name. A request needs a matching
 * token and Host, and a matching Origin when it sends one. AllowedFolders stores canonical folder
 * paths, and resolve makes the requested path canonical before comparing, so links are followed on
 * both sides. Failures come back as an empty string, false or none.
 */
#include "ServeSafety.h"

#include <sys/random.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "support/FileGate.h"

namespace app {

namespace fs = std::filesystem;

std::string makeAccessToken() {
  unsigned char bytes[32];
  std::size_t got = 0;
  // getrandom may deliver fewer bytes than asked for, so each call goes on at the offset reached.
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n <= 0) return {};
    got += static_cast<std::size_t>(n);
  }
  std::string token;
  char hex[3];
  for (unsigned char b : bytes) {
    std::snprintf(hex, sizeof hex, "%02x", b);
    token += hex;
  }
  return token;
}

bool tokensEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Every byte pair is folded into diff before the answer; returning at the first mismatch would
  // let the time tell its position.
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::string tokenCookieName(int port) { return "brevora_token_" + std::to_string(port); }

std::optional<std::string> cookieValue(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    std::size_t end = header.find(';');
    std::string_view part = header.substr(0, end);
    // Without a further ';', end + 1 would wrap to 0 and yield the same header for ever, hence the
    // empty view.
    header = end == std::string_view::npos ? std::string_view() : header.substr(end + 1);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    const std::size_t eq = part.find('=');
    if (eq != std::string_view::npos && part.substr(0, eq) == name)
      return std::string(part.substr(eq + 1));
  }
  return std::nullopt;
}

bool requestAllowed(const RequestFacts& request, int port, std::string_view token) {
  // An empty token would equal that of a request carrying none, so it is refused before comparing.
  if (token.empty() || !tokensEqual(request.token, token)) return false;
  const std::string p = ":" + std::to_string(port);
  if (request.host != "127.0.0.1" + p && request.host != "localhost" + p) return false;
  if (request.origin && *request.origin != "http://127.0.0.1" + p &&
      *request.origin != "http://localhost" + p)
    return false;
  return true;
}

void AllowedFolders::add(const std::string& folder) {
  std::error_code ec;
  const fs::path resolved = fs::canonical(folder, ec);
  if (ec || !fs::is_directory(resolved, ec)) return;
  // Compared after resolving, so two links to one folder leave a single entry.
  for (const std::string& f : folders_)
    if (f == resolved.string()) return;
  folders_.push_back(resolved.string());
}

bool AllowedFolders::contains(const std::string& resolvedPath) const {
  return pathInsideFolders(resolvedPath, folders_);
}

std::optional<std::string> AllowedFolders::resolve(const std::string& path) const {
  if (path.empty() || path.front() != '/') return std::nullopt;
  std::error_code ec;
  const fs::path resolved = fs::canonical(path, ec);
  if (ec || !fs::is_regular_file(resolved, ec)) return std::nullopt;
  if (!contains(resolved.string())) return std::nullopt;
  return resolved.string();
}

}  // namespace app
