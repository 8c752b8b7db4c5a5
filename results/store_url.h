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

// Which store the URL names, without its credentials: what a spooled run
// keeps to be sent only there. SQLite: the file's absolute path, made
// lexically normal. PostgreSQL: one scheme, the user without a password, the
// hosts in lower case, the database, and the parameters in order, without
// those that only say how to connect (password, sslpassword, connect_timeout).
std::string StoreIdentity(const StoreUrl& url);

// The URL for messages, a password in it replaced by "***".
std::string Shown(const StoreUrl& url);

}  // namespace results
