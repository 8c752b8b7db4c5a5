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

// The URL for messages, every password in it replaced by "***": the one
// way a store is named to a person, in a message, a row or the spool (the
// same store always shows the same, whatever its password, so the shown
// form also names a store without its credentials).
std::string Shown(const StoreUrl& url);
// The same masking for text that was meant to name a store but is not one
// (a misspelt scheme, libpq's `key=value` form): whatever looks like a
// password in it is hidden.
std::string MaskedStoreText(const std::string& text);
// `message` (from a database library that may quote what it was given)
// with every occurrence of the store text `given`, and of each password
// in it, raw, decoded or in pieces, replaced: `given` by its masked form,
// a password by "***".
std::string MaskedMessage(std::string message, const std::string& given);

}  // namespace results
