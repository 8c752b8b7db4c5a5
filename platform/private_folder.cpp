/*
 * Finds a per-user folder and opens files in it. PrivateFolderCandidates lists paths from the
 * environment, CheckPrivateFolder tests what is on disk, and TakeFirstPrivateFolder offers those
 * that pass to the caller's function, collecting a cause for each one passed over. OpenPrivateFile
 * repeats the type and owner tests on the file itself.
 */
#include "platform/private_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

// A relative path counts as unset, so the result does not depend on the working directory.
std::string Absolute(const char* value) { return value && value[0] == '/' ? value : std::string{}; }

std::string Cause(const std::string& path, const std::string& what) { return path + ": " + what; }

}  // namespace

std::vector<FolderCandidate> PrivateFolderCandidates() {
  std::vector<FolderCandidate> candidates;
  if (const std::string xdg = Absolute(std::getenv("XDG_RUNTIME_DIR")); !xdg.empty()) {
    candidates.push_back({xdg, false});
  }
  std::string tmp = Absolute(std::getenv("TMPDIR"));
  if (tmp.empty()) tmp = "/tmp";
  // For uid 1000 without TMPDIR this is /tmp/quorvel-1000; the uid keeps users apart in a shared
  // folder.
  candidates.push_back({tmp + "/quorvel-" + std::to_string(geteuid()), true});
  std::string cache = Absolute(std::getenv("XDG_CACHE_HOME"));
  if (cache.empty()) {
    if (const std::string home = Absolute(std::getenv("HOME")); !home.empty()) cache = home + "/.cache";
  }
  if (!cache.empty()) candidates.push_back({cache + "/quorvel", true});
  return candidates;
}

bool CheckPrivateFolder(const FolderCandidate& candidate, std::string& why) {
  const std::string& path = candidate.path;
  if (candidate.create) {
    // The parent (a cache folder) may not exist yet; it is the user's own.
    const auto slash = path.rfind('/');
    // The result is ignored: the parent usually exists, and a real failure shows up in the next
    // mkdir.
    if (slash != std::string::npos && slash > 0) mkdir(path.substr(0, slash).c_str(), 0700);
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
      why = Cause(path, std::string("cannot be created (") + std::strerror(errno) + ")");
      return false;
    }
  }
  struct stat st {};
  // lstat describes a link itself; stat would follow it and the link test below could not match.
  if (lstat(path.c_str(), &st) != 0) {
    why = Cause(path, std::strerror(errno));
    return false;
  }
  if (S_ISLNK(st.st_mode)) {
    why = Cause(path, "is a symbolic link");
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    why = Cause(path, "is not a folder");
    return false;
  }
  if (st.st_uid != geteuid()) {
    why = Cause(path, "belongs to another user (uid " + std::to_string(st.st_uid) + ")");
    return false;
  }
  // Only write access counts: mode 0755 passes, 0775 is refused.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    why = Cause(path, "is writable by other users");
    return false;
  }
  return true;
}

bool TakeFirstPrivateFolder(const std::function<bool(const std::string& folder, std::string& why)>& take,
                            std::string& refusals) {
  refusals.clear();
  for (const auto& candidate : PrivateFolderCandidates()) {
    std::string why;
    if (CheckPrivateFolder(candidate, why) && take(candidate.path, why)) return true;
    refusals += (refusals.empty() ? "" : "; ") + why;
  }
  return false;
}

int OpenPrivateFile(const std::string& path, std::string& why) {
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) {
    why = Cause(path, errno == ELOOP ? "is a symbolic link" : std::strerror(errno));
    return -1;
  }
  struct stat st {};
  // Asking the descriptor rather than the path tests the very file that was opened, even if the
  // path has since been replaced.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    why = Cause(path, "is not a regular file");
  } else if (st.st_uid != geteuid()) {
    why = Cause(path, "belongs to another user");
  } else {
    // The caller now owns the descriptor and must close it.
    return fd;
  }
  close(fd);
  return -1;
}

}  // namespace platform
