#include "whole_file/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace whole_file {

namespace {

Replaced Failed(const std::string& path, int error, const std::string& what = "") {
  Replaced result;
  result.failedPath = path;
  result.reason = what.empty() ? std::string(std::strerror(error)) : what + (error ? std::string(": ") + std::strerror(error) : "");
  return result;
}

}  // namespace

Replaced ReplaceFile(const std::string& path, std::string_view text, const ReplaceOptions& options) {
  // A device, a pipe or a socket (--junit /dev/stdout, /dev/full) would be
  // renamed away and a plain file left in its place: refused, left as it is.
  struct stat target {};
  if (stat(path.c_str(), &target) == 0 && !S_ISREG(target.st_mode) && !S_ISDIR(target.st_mode)) {
    return Failed(path, 0, "is not a regular file, so it is not replaced");
  }
  // A name of this process's own: two writers of one target (two programs,
  // two threads) never share a new file.
  static std::atomic<unsigned> serial{0};
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temporary = path + ".new." + std::to_string(getpid()) + "." + std::to_string(serial++);
    fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, options.mode);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return Failed(temporary, errno, "cannot be created");
  std::size_t written = 0;
  errno = 0;
  while (written < text.size()) {
    const ssize_t n = write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  // A short write without an error is a full disk all the same.
  int error = written == text.size() ? 0 : (errno ? errno : ENOSPC);
  if (!error && options.sync && fsync(fd) != 0) error = errno;
  struct stat info {};
  if (!error && fstat(fd, &info) != 0) error = errno;
  if (close(fd) != 0 && !error) error = errno;
  if (error) {
    unlink(temporary.c_str());
    return Failed(temporary, error, "cannot be written");
  }
  if (rename(temporary.c_str(), path.c_str()) != 0) {
    error = errno;
    unlink(temporary.c_str());
    return Failed(path, error, "cannot be replaced");
  }
  Replaced result;
  result.ok = true;
  result.inode = info.st_ino;
  return result;
}

}  // namespace whole_file
