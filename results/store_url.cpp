#include "results/store_url.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace results {

namespace {

bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

std::string HomeFolder() {
  if (const char* home = std::getenv("HOME"); home && *home == '/') return home;
  if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) return entry->pw_dir;
  return "/";
}

}  // namespace

std::optional<StoreUrl> ParseStoreUrl(const std::string& text, std::string& why) {
  if (text == "none") return StoreUrl{};
  if (StartsWith(text, "sqlite:")) {
    const std::string path = text.substr(7);
    if (path.empty()) {
      why = "'sqlite:' needs a file, as in sqlite:/var/lib/quorvel/results.db";
      return std::nullopt;
    }
    return StoreUrl{StoreUrl::Kind::Sqlite, path};
  }
  if (StartsWith(text, "postgresql://") || StartsWith(text, "postgres://")) {
    return StoreUrl{StoreUrl::Kind::Postgres, text};
  }
  why = "'" + text + "' is not sqlite:PATH, postgresql://... or none";
  return std::nullopt;
}

std::string StationDataFolder() {
  const char* data = std::getenv("XDG_DATA_HOME");
  const std::string base = data && *data == '/' ? std::string(data) : HomeFolder() + "/.local/share";
  return base + "/quorvel";
}

StoreUrl DefaultStore() { return StoreUrl{StoreUrl::Kind::Sqlite, StationDataFolder() + "/results.db"}; }

std::string DefaultSpoolPath() { return StationDataFolder() + "/spool.db"; }

std::string Shown(const StoreUrl& url) {
  switch (url.kind) {
    case StoreUrl::Kind::None: return "none";
    case StoreUrl::Kind::Sqlite: return "sqlite:" + url.target;
    case StoreUrl::Kind::Postgres: break;
  }
  // scheme://user:password@host...: the password never reaches a terminal or a log.
  std::string shown = url.target;
  const auto schemeEnd = shown.find("://");
  const auto at = shown.find('@', schemeEnd);
  if (schemeEnd != std::string::npos && at != std::string::npos) {
    const auto colon = shown.find(':', schemeEnd + 3);
    if (colon != std::string::npos && colon < at) shown.replace(colon + 1, at - colon - 1, "***");
  }
  const auto password = shown.find("password=");
  if (password != std::string::npos) {
    const auto end = shown.find('&', password);
    shown.replace(password + 9, end == std::string::npos ? std::string::npos : end - password - 9, "***");
  }
  return shown;
}

std::string StoreIdentity(const StoreUrl& url) {
  switch (url.kind) {
    case StoreUrl::Kind::None: return "none";
    case StoreUrl::Kind::Sqlite: {
      std::error_code error;
      auto path = std::filesystem::absolute(url.target, error);
      if (error) path = url.target;
      return "sqlite:" + path.lexically_normal().string();
    }
    case StoreUrl::Kind::Postgres: break;
  }
  std::string rest = url.target.substr(url.target.find("://") + 3);
  std::string query;
  if (const auto mark = rest.find('?'); mark != std::string::npos) {
    query = rest.substr(mark + 1);
    rest.erase(mark);
  }
  std::string user;
  if (const auto at = rest.rfind('@'); at != std::string::npos) {
    user = rest.substr(0, std::min(at, rest.find(':'))) + "@";
    rest.erase(0, at + 1);
  }
  const auto slash = rest.find('/');
  std::string hosts = rest.substr(0, slash);
  std::transform(hosts.begin(), hosts.end(), hosts.begin(), [](unsigned char c) { return std::tolower(c); });
  const std::string database = slash == std::string::npos ? "" : rest.substr(slash);
  std::vector<std::string> parameters;
  for (std::size_t start = 0; start <= query.size() && !query.empty();) {
    const auto end = std::min(query.find('&', start), query.size());
    const std::string parameter = query.substr(start, end - start);
    const std::string key = parameter.substr(0, parameter.find('='));
    if (!parameter.empty() && key != "password" && key != "sslpassword" && key != "connect_timeout") {
      parameters.push_back(parameter);
    }
    start = end + 1;
  }
  std::sort(parameters.begin(), parameters.end());
  std::string identity = "postgresql://" + user + hosts + database;
  for (std::size_t i = 0; i < parameters.size(); ++i) identity += (i ? "&" : "?") + parameters[i];
  return identity;
}

}  // namespace results
