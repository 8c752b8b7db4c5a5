// What a run's names may be: the unit, the station, the board's location,
// the tags and its test program (name, revision, limits file), as every
// front end takes them in (the tool, the Python package, the pytest
// plugin). Checked at the door, before anything is sent to a board, so that
// no run is made that a store would refuse: every name is UTF-8 without NUL
// (PostgreSQL's text), and short enough for the store's indexes (a btree
// entry of PostgreSQL holds about 2700 bytes; 200 characters are at most
// 800; the limits file's name is in no index).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace results {

enum class NameKind { Unit, Station, Location, TagKey, TagValue, Program, Revision, LimitsFile };

// The one table of the bounds: how a name is called in messages and how
// many characters (code points) it may hold.
inline constexpr struct {
  NameKind kind;
  const char* what;
  std::size_t maxCharacters;
} kNameBounds[] = {
    {NameKind::Unit, "unit", 200},
    {NameKind::Station, "station", 200},
    {NameKind::Location, "location", 200},
    {NameKind::TagKey, "tag key", 200},
    {NameKind::TagValue, "tag value", 200},
    {NameKind::Program, "program", 200},
    {NameKind::Revision, "revision", 200},
    {NameKind::LimitsFile, "limits file's name", 1000},
};
// How many tags a run may carry.
inline constexpr std::size_t kMaxTags = 100;

// Empty when `text` may name a run's `kind`; else why not ("unit: is not
// UTF-8 (byte 0xE9 at 3)", "station: is 201 characters; at most 200").
std::string NameProblem(NameKind kind, std::string_view text);

// The name of a step its script does not name: "line 6: in B"; a step of
// the command line (line 0) is named by its command alone.
std::string UnnamedStepName(int line, std::string_view command);

// Empty when `tags` may be a run's: at most kMaxTags, each key and value a
// valid name, no key empty or given twice (checked in linear time); else
// why not.
std::string TagsProblem(const std::vector<std::pair<std::string, std::string>>& tags);

}  // namespace results
