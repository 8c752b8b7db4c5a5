// OpenPostgres for the programs: the PostgreSQL module loaded on first use
// (results/postgres_module.h), from an absolute path only: never through the
// loader's search, never from the current directory.
#include <dlfcn.h>
#include <unistd.h>

#include <mutex>

#include "results/postgres_module.h"

namespace results {

namespace {

std::mutex g_moduleLock;
std::string g_modulePath;        // chosen by the caller; empty: the program's own place
PostgresEntry g_entry = nullptr;  // once loaded, for the life of the process

std::string ProgramPath() {
  char path[4096];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof path) return {};
  return std::string(path, static_cast<std::size_t>(length));
}

std::string FolderOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

// The program's module: PREFIX/bin/program is installed under PREFIX.
std::string ProgramsModulePath() {
  const std::string self = ProgramPath();
  return PostgresModulePath(self, FolderOf(FolderOf(self)));
}

// The module's entry point, loading the module the first time.
PostgresEntry Entry() {
  std::lock_guard<std::mutex> guard(g_moduleLock);
  if (g_entry) return g_entry;
  const std::string path = g_modulePath.empty() ? ProgramsModulePath() : g_modulePath;
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    const char* why = dlerror();
    throw StoreFailure(FailureKind::Unreachable,
                       std::string("PostgreSQL support is not installed: ") + (why ? why : path.c_str()));
  }
  g_entry = reinterpret_cast<PostgresEntry>(dlsym(module, kPostgresEntryName));
  if (!g_entry) {
    const char* why = dlerror();
    dlclose(module);
    throw StoreFailure(FailureKind::Unreachable, "PostgreSQL support is broken: " + path + " lacks " +
                                                     kPostgresEntryName + (why ? std::string(": ") + why : ""));
  }
  return g_entry;
}

}  // namespace

std::string PostgresModulePath(const std::string& selfPath, const std::string& installPrefix) {
  const std::string build = QUORVEL_BUILD_DIR;
  const bool fromBuildTree = selfPath.rfind(build + "/", 0) == 0;
  if (fromBuildTree && access(QUORVEL_BUILD_POSTGRES_MODULE, R_OK) == 0) return QUORVEL_BUILD_POSTGRES_MODULE;
  return installPrefix + "/" + QUORVEL_RELATIVE_POSTGRES_MODULE;
}

void UsePostgresModule(const std::string& path) {
  std::lock_guard<std::mutex> guard(g_moduleLock);
  g_modulePath = path;
}

std::unique_ptr<SqlConnection> OpenPostgres(const std::string& uri, WaitLimit* limit) {
  return std::unique_ptr<SqlConnection>(Entry()(uri.c_str(), limit));
}

}  // namespace results
