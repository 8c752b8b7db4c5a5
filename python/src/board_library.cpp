/*
 * Binds each of the two libraries once per process, lends out the slots of its link, and works out
 * from the module's path where the package's companion files lie. FromLoader and Simulated call
 * Bind each time and return only when it succeeds, so a caller holding a BoardLibrary has a bound
 * link. A failed Bind leaves the object unbound, and the next call tries again. Slots are guarded
 * by the object's own lock, binding by that lock and one shared by both objects.
 */
#include "python/src/board_library.h"

#include <unistd.h>

#include <cstdlib>

#include "board_link/sim_location.h"
#include "board_link/board_location.h"
#include "platform/win32_api.h"
#include "python/src/failure.h"
#include "results/postgres_module.h"

namespace quorvel_py {

namespace {

// "/a/b.so" gives "/a". A path without a slash comes back whole, because rfind then returns npos
// and substr takes everything.
std::string FolderOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

}  // namespace

BoardLibrary& BoardLibrary::FromLoader() {
  // Never destroyed: see the header.
  static BoardLibrary* library = new BoardLibrary(false);
  library->Bind({});
  return *library;
}

BoardLibrary& BoardLibrary::Simulated(const std::string& folder) {
  static BoardLibrary* library = new BoardLibrary(true);
  // The folder counts only until a bind succeeds: a later call naming another folder gets the
  // library already bound.
  library->Bind(folder + "/libmpusbapi.so");
  return *library;
}

namespace {

// The two libraries bind under one lock, so that the check for the simulated
// board standing in for the loader's library sees both.
locking::Mutex bindLock;
HMODULE simulatedHandle GUARDED_BY(bindLock) = nullptr;

}  // namespace

void BoardLibrary::Bind(const std::string& file) {
  // bindLock is taken before lock_. Code that holds lock_ must not go on to take bindLock, or two
  // threads could wait for each other.
  locking::MutexLock bindGuard(bindLock);
  locking::MutexLock guard(lock_);
  if (bound_) return;
  const BOOL bound = simulated_ ? link_.BindLibraryFile(file) : link_.BindLibrary();
  const std::string what = simulated_ ? "the simulated board's library " + file : std::string("libmpusbapi.so");
  // The handle is tested before the result to tell two failures apart: no handle means the file
  // did not load and the loader has a reason, a handle without success means an entry point is
  // missing.
  if (!link_.m_hLibrary) throw Failure(board_client::Error::CannotOpen, "cannot load " + what + ": " + platform::LastLoaderError());
  if (!bound) throw Failure(board_client::Error::CannotOpen, what + " lacks one of the seven entry points");
  // The loader gives one handle per loaded library, so equal handles mean the request by name was
  // answered with the simulated board. Throwing before bound_ is set keeps that link from being
  // handed out.
  if (!simulated_ && simulatedHandle && link_.m_hLibrary == simulatedHandle) {
    throw Failure(board_client::Error::CannotOpen,
                  "the simulated board is loaded in this process, and a library loaded by path answers to its name: "
                  "libmpusbapi.so cannot be loaded beside it; open real boards before simulated ones, or in a "
                  "process of their own");
  }
  if (simulated_) {
    simulatedHandle = link_.m_hLibrary;
    // Quiet, as under `quorvel --sim`: results belong to the caller.
    if (auto* report = reinterpret_cast<void (*)(int)>(GetProcAddress(link_.m_hLibrary, "quorvel_sim_set_report"))) {
      report(0);
    }
  }
  bound_ = true;
}

std::vector<std::pair<int, std::string>> BoardLibrary::Boards() {
  std::vector<std::pair<int, std::string>> boards;
  const DWORD count = link_.MPUSBGetDeviceCount(kBoardDevice);
  // Stops at instance 255, the highest that Board's constructor accepts.
  for (DWORD i = 0; i < count && i < 256; ++i) {
    boards.emplace_back(static_cast<int>(i), board_link::LocationOf(link_, i).location);
  }
  return boards;
}

int BoardLibrary::InstanceAt(const std::string& location) {
  const board_link::LocatedBoard found = board_link::InstanceAt(link_, location);
  if (!found.ok()) throw Failure(board_client::Error::CannotOpen, found.sentence);
  return static_cast<int>(found.instance);
}

std::string BoardLibrary::LocationOf(int instance) {
  return board_link::LocationOf(link_, static_cast<DWORD>(instance)).location;
}

int BoardLibrary::TakeSlot() {
  locking::MutexLock guard(lock_);
  for (int slot = 0; slot < MAX_BOARDS; ++slot) {
    if (!slotTaken_[slot]) {
      slotTaken_[slot] = true;
      return slot;
    }
  }
  throw Failure(board_client::Error::CannotOpen,
                "at most " + std::to_string(MAX_BOARDS) + " boards can be open at once in one process; close one first");
}

void BoardLibrary::GiveSlot(int slot) {
  locking::MutexLock guard(lock_);
  // A number outside the table is ignored, so giving back -1 changes nothing.
  if (slot >= 0 && slot < MAX_BOARDS) slotTaken_[slot] = false;
}

void* BoardLibrary::Symbol(const char* name) { return reinterpret_cast<void*>(GetProcAddress(link_.m_hLibrary, name)); }

namespace {

// PREFIX of a package installed as PREFIX/<python folder>/quorvel/<module>,
// wherever PREFIX was put.
std::string InstalledPrefix(const std::string& modulePath) {
  const std::string packageParent = FolderOf(FolderOf(modulePath));
  // The leading slash makes the match cover whole folder names: with "lib/py" as the relative
  // folder, "/opt/lib/py" ends in it and leaves "/opt", while "/opt/mylib/py" does not match.
  const std::string pythonFolder = std::string("/") + QUORVEL_RELATIVE_PYTHON_DIR;
  std::string prefix = packageParent;
  if (prefix.size() >= pythonFolder.size() &&
      prefix.compare(prefix.size() - pythonFolder.size(), pythonFolder.size(), pythonFolder) == 0) {
    prefix.erase(prefix.size() - pythonFolder.size());
  } else {
    // Two more folders are dropped: "/p/lib/py/quorvel/m.so" has the package parent "/p/lib/py",
    // which leaves "/p".
    prefix = FolderOf(FolderOf(packageParent));  // a private copy: assume PREFIX/lib/<folder>/quorvel
  }
  return prefix;
}

}  // namespace

std::string SimulatedBoardFolder(const std::string& modulePath) {
  return board_link::SimulatedBoardFolder(modulePath, InstalledPrefix(modulePath));
}

std::string BoardProgram(const std::string& modulePath) {
  // The build tree's program is used only if it can be executed. Otherwise the installed path is
  // returned without a check that it exists, so starting it may still fail.
  if (board_link::InBuildTree(modulePath) && access(QUORVEL_BUILD_BOARD_PROGRAM, X_OK) == 0) return QUORVEL_BUILD_BOARD_PROGRAM;
  return InstalledPrefix(modulePath) + "/" + QUORVEL_RELATIVE_BIN_DIR + "/quorvel-board";
}

void UsePackagesPostgresModule(const std::string& modulePath) {
  results::UsePostgresModule(results::PostgresModulePath(modulePath, InstalledPrefix(modulePath)));
}

}  // namespace quorvel_py
