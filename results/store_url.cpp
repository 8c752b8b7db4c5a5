#include "results/store_url.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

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

}  // namespace results
