#include "platform/win32_api.h"

#include "platform/private_folder.h"

#include <dlfcn.h>
#include <link.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

thread_local DWORD g_lastError = ERROR_SUCCESS;
std::string g_loaderError;

struct MutexHandle {
  int fd;
};

// Only the characters a file name can hold safely; the rest become '_'.
std::string SafeFileName(const char* name) {
  std::string out;
  for (const char* p = name; *p; ++p) {
    const char c = *p;
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '_' || c == '.';
    out += plain ? c : '_';
  }
  if (out.empty() || out[0] == '.') out.insert(out.begin(), '_');
  return out;
}

}  // namespace

namespace platform {

namespace {
constexpr const char* kOwnExecutable = "/proc/self/exe";
}  // namespace

std::string ExecutablePath() {
  char path[4096];
  const ssize_t length = readlink(kOwnExecutable, path, sizeof path);
  // A path that fills the buffer may have been cut: unknown rather than wrong.
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof path) return {};
  return std::string(path, static_cast<std::size_t>(length));
}

std::string ExecutableName() {
  const std::string full = ExecutablePath();
  return full.substr(full.rfind('/') + 1);
}

void ExecuteSelfAgain(char* const argv[]) { execv(kOwnExecutable, argv); }

std::string LastLoaderError() { return g_loaderError; }

std::string LoadedLibraryPath(HMODULE module) {
  link_map* map = nullptr;
  // The name the loader opened, as it found it on its search path (the
  // development link or the soname a package installs), which is what a user
  // recognises and can pass back through LD_LIBRARY_PATH.
  if (!module || dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name) return "";
  return map->l_name;
}

}  // namespace platform

DWORD GetLastError() { return g_lastError; }
void SetLastError(DWORD error) { g_lastError = error; }

HANDLE CreateMutexA(const void*, BOOL, const char* name) {
  if (name == nullptr) {
    SetLastError(EINVAL);
    return nullptr;
  }
  // The first safe folder that holds a usable lock file wins. Every instance
  // of the same user with the same environment walks the same list, so they
  // all meet at the same file.
  int fd = -1;
  const auto openLock = [&fd, name](const std::string& folder, std::string& why) {
    fd = platform::OpenPrivateFile(folder + "/" + SafeFileName(name) + ".lock", why);
    return fd >= 0;
  };
  std::string refusals;
  if (!platform::TakeFirstPrivateFolder(openLock, refusals)) {
    // Running unguarded is better than not running, but never silently.
    std::fprintf(stderr, "%s: no safe folder for the single-instance lock (%s); running without it\n",
                 platform::ExecutableName().c_str(), refusals.c_str());
    SetLastError(EACCES);
    return nullptr;
  }
  // The lock, not the file, is the marker: a file left by a killed process
  // carries no lock and never blocks a start.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    SetLastError(errno == EWOULDBLOCK ? ERROR_ALREADY_EXISTS : static_cast<DWORD>(errno));
  } else {
    SetLastError(ERROR_SUCCESS);
  }
  return new MutexHandle{fd};
}

BOOL CloseHandle(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return FALSE;
  auto* mutex = static_cast<MutexHandle*>(handle);
  close(mutex->fd);
  delete mutex;
  return TRUE;
}

namespace {

std::vector<std::string> SplitPath(const std::string& list) {
  std::vector<std::string> parts;
  std::string::size_type start = 0;
  while (true) {
    // The dynamic loader separates entries with ';' as well as ':'.
    const auto colon = list.find_first_of(":;", start);
    parts.push_back(list.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return parts;
}

void* OpenByFullPath(const std::string& path) {
  if (access(path.c_str(), F_OK) != 0) return nullptr;
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) g_loaderError = dlerror();
  return module;
}

}  // namespace

HMODULE LoadLibraryA(const char* name) {
  const std::string file = std::string("lib") + name + ".so";
  g_loaderError = file + ": not found in LD_LIBRARY_PATH or the system's library directories";

  // An empty or relative entry in LD_LIBRARY_PATH would make the loader look
  // in the current directory. When there is one, walk the list ourselves and
  // skip such entries; otherwise the loader's own search is safe to use.
  const char* env = std::getenv("LD_LIBRARY_PATH");
  bool unsafeEntry = false;
  if (env && *env) {
    for (const auto& dir : SplitPath(env)) unsafeEntry = unsafeEntry || dir.empty() || dir[0] != '/';
  }
  if (!unsafeEntry) {
    void* module = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) g_loaderError = dlerror();
    return module;
  }
  std::string skipped;
  for (const auto& dir : SplitPath(env)) {
    if (dir.empty() || dir[0] != '/') {
      skipped += (skipped.empty() ? "" : ", ") + (dir.empty() ? std::string("an empty entry") : '"' + dir + '"');
      continue;
    }
    if (void* module = OpenByFullPath(dir + "/" + file)) return module;
  }
  for (const char* dir : {QUORVEL_INSTALL_LIBDIR, "/usr/local/lib", "/usr/lib/" QUORVEL_MULTIARCH, "/usr/lib",
                          "/lib/" QUORVEL_MULTIARCH, "/lib"}) {
    if (void* module = OpenByFullPath(std::string(dir) + "/" + file)) return module;
  }
  // A relative entry that would have found it is the likely mistake: say so.
  if (g_loaderError.rfind(file + ": not found", 0) == 0) {
    g_loaderError += "; relative entries of LD_LIBRARY_PATH are ignored (" + skipped +
                     "), so that nothing is loaded from the current directory: give the folder as an absolute path";
  }
  return nullptr;
}

namespace platform {
HMODULE LoadLibraryFile(const std::string& path) {
  if (path.empty() || path[0] != '/') {
    g_loaderError = "'" + path + "': not an absolute path; a library is never loaded from the current directory";
    return nullptr;
  }
  g_loaderError = path + ": no such file";
  return OpenByFullPath(path);
}
}  // namespace platform

FARPROC GetProcAddress(HMODULE module, const char* name) {
  if (!module) return nullptr;
  return reinterpret_cast<FARPROC>(dlsym(module, name));
}

void Sleep(DWORD milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init) {
  return init && init->dwSize == sizeof(INITCOMMONCONTROLSEX) ? TRUE : FALSE;
}
