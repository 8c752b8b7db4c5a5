// The files the server serves itself (/static/...): its style sheet and its
// one script, compiled in so that the program needs nothing beside it.
#pragma once

#include <string_view>

namespace line {

struct StaticFile {
  std::string_view path;
  std::string_view type;
  std::string_view content;
};

// The file served at `path`, or null.
const StaticFile* FindStaticFile(std::string_view path);

}  // namespace line
