// Where runs are recorded, as the user names it: `sqlite:PATH`,
// `postgresql://...` (a libpq connection URI; `postgres://` too), or
// `none`.
#pragma once

#include <optional>
#include <string>

namespace results {

struct StoreUrl {
  enum class Kind { None, Sqlite, Postgres };
  Kind kind = Kind::None;
  std::string target;  // the file, or the whole URI for PostgreSQL
};

// The location, or nothing with the reason in `why`.
std::optional<StoreUrl> ParseStoreUrl(const std::string& text, std::string& why);

// The station's own folder: $XDG_DATA_HOME/quorvel, or
// ~/.local/share/quorvel when it is unset or not absolute.
std::string StationDataFolder();
// The embedded default: SQLite at <StationDataFolder>/results.db.
StoreUrl DefaultStore();
// The spool of runs waiting to be sent: <StationDataFolder>/spool.db.
std::string DefaultSpoolPath();

// The URL for messages, a password in it replaced by "***".
std::string Shown(const StoreUrl& url);

}  // namespace results
