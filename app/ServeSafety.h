#pragma once
// The gate of brevora serve: what a request must show before the server
// acts on it, and which files a request may name.
//
// - The server listens on 127.0.0.1 only and prints its address with an
//   access token; every request carries the token (query "token", header
//   "X-Brevora-Token", or the cookie the page gets from its first request).
// - Host must name the server itself (127.0.0.1:PORT or localhost:PORT), so
//   a DNS name rebound to 127.0.0.1 is refused; an Origin, when the browser
//   sends one, must be http:// of the same.
// - A path from a request is opened only when, links resolved, it lies in
//   one of the allowed folders (the project's folder and those named on the
//   command line).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app {

// 32 random bytes as 64 lowercase hex digits, from the kernel's generator.
// Empty when the generator fails (the server then refuses to start).
std::string makeAccessToken();

// Compares in time that does not depend on where the texts differ.
bool tokensEqual(std::string_view a, std::string_view b);

// The name of the cookie that carries the token for the server on `port`
// (cookies do not tell ports apart, so the port is in the name).
std::string tokenCookieName(int port);

// The value of cookie `name` in a Cookie header; none when absent.
std::optional<std::string> cookieValue(std::string_view header, std::string_view name);

struct RequestFacts {
  std::string host;                   // the Host header; empty when absent
  std::optional<std::string> origin;  // the Origin header when sent
  std::string token;                  // the token the request carries (query, header or cookie)
};

// True when the request may be served by the server on `port` with `token`.
bool requestAllowed(const RequestFacts& request, int port, std::string_view token);

// The folders requests may name files in, each resolved once (links
// followed); folders that do not exist are left out.
class AllowedFolders {
 public:
  void add(const std::string& folder);
  const std::vector<std::string>& folders() const { return folders_; }
  // The resolved path of an existing file inside one of the folders; none
  // for a relative path, a missing file, or a file outside them once links
  // are resolved.
  std::optional<std::string> resolve(const std::string& path) const;
  // The same for a path that need not exist yet: its folder is resolved.
  bool contains(const std::string& resolvedPath) const;

 private:
  std::vector<std::string> folders_;
};

}  // namespace app
