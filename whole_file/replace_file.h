// Replacing a file whole: the text is written to a new file beside the
// target (same folder, so same file system) and renamed over it. A reader
// sees the old file or the new one, never a part; a failure leaves the
// target as it was and removes the new file.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace whole_file {

struct ReplaceOptions {
  // Permission bits of the new file, less the umask (0600 for a private
  // file, 0666 for a report anyone may read).
  mode_t mode = 0666;
  // Flush to the disk before the rename, so that after a power cut the
  // target is the old file or the new one, not an empty one. Costs a disk
  // round trip per call.
  bool sync = false;
};

struct Replaced {
  bool ok = false;
  std::string failedPath;  // the file the failure concerns: the new one beside the target, or the target
  std::string reason;      // the system's reason ("No space left on device"); "" when ok
  ino_t inode = 0;         // the target's inode once replaced
  // "PATH: reason", for a message.
  std::string Sentence() const { return failedPath + ": " + reason; }
};

// Writes `text` to a new file named after `path` (with this process's id and
// a serial number, created exclusively: a file or link someone else made is
// never reused nor followed) and renames it over `path`. A `path` that is a
// device, a pipe or a socket is refused and left as it is.
Replaced ReplaceFile(const std::string& path, std::string_view text, const ReplaceOptions& options);

}  // namespace whole_file
