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

constexpr const char* kMask = "***";
// Where a URI's parts end: a password holding one (unencoded) is split there.
constexpr const char* kSeparators = "@/?#&=:,[]";

struct Span {
  std::size_t begin = 0;
  std::size_t size = 0;
};

std::string PercentDecoded(const std::string& text) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      decoded += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

std::string Lowered(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

void ReplaceAll(std::string& text, const std::string& what, const std::string& with) {
  if (what.empty()) return;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
}

// The passwords in text that names a store, as the worst reading of it sees
// them: the user information's password runs from the first ':' after the
// scheme to the last '@' (libpq stops at the first, but a password holding an
// '@' or a '/' must not show in part), and each query parameter whose key
// (decoded, in any case) holds "password" (password=, sslpassword=) has its
// value hidden. In order, never overlapping.
std::vector<Span> SecretSpans(const std::string& text) {
  std::vector<Span> spans;
  const auto scheme = text.find("://");
  const std::size_t authority = scheme == std::string::npos ? 0 : scheme + 3;
  const auto at = text.rfind('@');
  if (at != std::string::npos && at >= authority) {
    const auto colon = text.find(':', authority);
    if (colon < at) spans.push_back({colon + 1, at - colon - 1});
  }
  // Every parameter, wherever a '?' or '&' starts one: a '?' in a password
  // must not hide the query from this reading. Text without a scheme may be
  // libpq's other form, `host=db password=...`: there a parameter also starts
  // the text or follows a space, and its value ends at a space unless quoted.
  const bool keywords = scheme == std::string::npos;
  const auto isSpace = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  for (std::size_t begin = keywords ? 0 : authority + 1; begin < text.size(); ++begin) {
    const bool starts = (begin > authority && (text[begin - 1] == '?' || text[begin - 1] == '&')) ||
                        (keywords && !isSpace(text[begin]) && (begin == 0 || isSpace(text[begin - 1])));
    if (!starts) continue;
    auto end = std::min(text.find('&', begin), text.size());
    const auto equals = static_cast<std::size_t>(std::find(text.begin() + begin, text.begin() + end, '=') - text.begin());
    if (equals >= end || Lowered(PercentDecoded(text.substr(begin, equals - begin))).find("password") == std::string::npos) {
      continue;
    }
    auto value = equals + 1;
    if (keywords) {
      while (value < end && isSpace(text[value])) ++value;
      if (value < end && text[value] == '\'') {
        auto close = value + 1;
        while (close < text.size() && text[close] != '\'') close += text[close] == '\\' ? 2 : 1;
        end = std::min(close + 1, text.size());
      } else {
        end = static_cast<std::size_t>(std::find_if(text.begin() + value, text.begin() + end, isSpace) - text.begin());
      }
    }
    spans.push_back({value, end - value});
  }
  // In order and apart: overlapping spans become one.
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.begin < b.begin; });
  std::vector<Span> merged;
  for (const Span& span : spans) {
    if (!merged.empty() && span.begin <= merged.back().begin + merged.back().size) {
      merged.back().size = std::max(merged.back().size, span.begin + span.size - merged.back().begin);
    } else {
      merged.push_back(span);
    }
  }
  return merged;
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
  why = "'" + MaskedStoreText(text) + "' is not sqlite:PATH, postgresql://... or none";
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
  return MaskedStoreText(url.target);
}

std::string MaskedStoreText(const std::string& text) {
  std::string shown = text;
  const auto spans = SecretSpans(text);
  for (auto span = spans.rbegin(); span != spans.rend(); ++span) shown.replace(span->begin, span->size, kMask);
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

std::string MaskedMessage(std::string message, const std::string& given) {
  if (!given.empty()) ReplaceAll(message, given, MaskedStoreText(given));
  // A library may quote a password alone (a bad percent-encoding), decoded,
  // or a piece of one it split where it found a separator in it.
  std::vector<std::string> secrets;
  for (const Span& span : SecretSpans(given)) {
    const std::string raw = given.substr(span.begin, span.size);
    secrets.push_back(raw);
    secrets.push_back(PercentDecoded(raw));
    for (std::size_t begin = 0, end; begin <= raw.size(); begin = end + 1) {
      end = raw.find_first_of(kSeparators, begin);
      if (end == std::string::npos) end = raw.size();
      if (end > begin && end - begin < raw.size()) secrets.push_back(raw.substr(begin, end - begin));
    }
  }
  // Longest first, so that a piece never leaves the rest of its whole shown.
  std::sort(secrets.begin(), secrets.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const std::string& secret : secrets) {
    if (!secret.empty()) ReplaceAll(message, secret, kMask);
  }
  return message;
}

}  // namespace results
