// Where the programs keep per-user runtime files (the single-instance lock,
// the board panel's socket): a folder nobody else can plant files in.
//
// Candidates, in order:
//   1. $XDG_RUNTIME_DIR (never created; the session manager owns it)
//   2. $TMPDIR (or /tmp) /quorvel-<uid>, created with mode 0700
//   3. $XDG_CACHE_HOME (or $HOME/.cache) /quorvel, created with mode 0700
// A candidate is taken only when it is a real folder (not a symbolic link),
// owned by the effective user and writable by nobody else. Each refusal is
// kept with its cause, so a caller that finds no safe place can say why.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace platform {

struct FolderCandidate {
  std::string path;
  bool create;  // made (mode 0700) when missing
};

// The candidates for this process's environment, in order of preference.
std::vector<FolderCandidate> PrivateFolderCandidates();

// True when the candidate exists (or was just created) and is safe to use;
// otherwise false with the cause in `why`, naming the path.
bool CheckPrivateFolder(const FolderCandidate& candidate, std::string& why);

// Offers each safe candidate folder, in order, to `take` until it takes one
// (returns true). A caller that must make something there (a socket, a lock
// file) refuses a folder where it cannot by returning false with the cause in
// `why`, and is offered the next. True when a folder was taken. `refusals`
// holds the cause for every folder passed over (unsafe or refused), in order,
// "; "-separated, each naming its path: all of them when none was taken.
bool TakeFirstPrivateFolder(const std::function<bool(const std::string& folder, std::string& why)>& take,
                            std::string& refusals);

// Opens (creating when needed, mode 0600) a regular file of the effective
// user in a safe folder, without following a symbolic link. Returns the file
// descriptor, or -1 with the cause in `why`.
int OpenPrivateFile(const std::string& path, std::string& why);

}  // namespace platform
