/*
 * Turns a board into text and back, and keeps that text in one state file per board. The text is
 * framed by a fixed header and an end line, so a foreign or cut-off file is refused before its
 * entries are parsed. The plug state comes first and the rest goes to BoardModel. Load and Save do
 * not look at the host lock, so the caller takes Hold first; both record the inode that StillKept
 * compares.
 */
#include "board_sim/board_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/private_folder.h"
#include "whole_file/replace_file.h"

namespace board_sim {

namespace {

constexpr const char* kHeader = "quorvel simulated board 1\n";
constexpr const char* kEnd = "end\n";

std::string Cause(const std::string& path, const std::string& what) { return path + ": " + what; }

// What the saved board holds besides the model (BoardModel::Saved), one
// "key value" line each before the model's lines, in this order.
struct StoredEntry {
  const char* key;
  const char* missing;  // the cause when the line is not there
  std::string (*write)(const StoredBoard& board);
  bool (*read)(const std::string& value, StoredBoard& board);
};

// Writing and reading both walk this table, so its order is the order in the file. A new row makes
// files saved without it unreadable, with the row's `missing` as the cause.
const StoredEntry kStoredEntries[] = {
    {.key = "plugged",
     .missing = "the saved board does not say whether it is plugged in",
     .write = [](const StoredBoard& board) { return std::string(board.plugged ? "1" : "0"); },
     .read =
         [](const std::string& value, StoredBoard& board) {
           if (value != "0" && value != "1") return false;
           board.plugged = value == "1";
           return true;
         }},
};

}  // namespace

std::string StoredText(const StoredBoard& board) {
  std::string text = kHeader;
  for (const StoredEntry& entry : kStoredEntries) text += std::string(entry.key) + " " + entry.write(board) + "\n";
  return text + board.model.Saved() + kEnd;
}

std::optional<StoredBoard> FromStoredText(const std::string& text, std::string& why) {
  const std::string header = kHeader, end = kEnd;
  if (text.compare(0, header.size(), header) != 0) {
    why = "not a saved board of this version";
    return std::nullopt;
  }
  // Header and end take 26 + 4 = 30 bytes; the length test keeps the subtraction for `body` from
  // wrapping below zero.
  if (text.size() < header.size() + end.size() || text.compare(text.size() - end.size(), end.size(), end) != 0) {
    why = "the saved board is incomplete";
    return std::nullopt;
  }
  std::string body = text.substr(header.size(), text.size() - header.size() - end.size());
  StoredBoard board;
  for (const StoredEntry& entry : kStoredEntries) {
    const std::string key = std::string(entry.key) + " ";
    const std::size_t lineEnd = body.find('\n');
    // For "plugged 1\n" the key with its space is 8 characters and the newline is at 9, so the
    // value is the one character between. A bad value gives the same cause as a missing line.
    if (body.compare(0, key.size(), key) != 0 || lineEnd == std::string::npos ||
        !entry.read(body.substr(key.size(), lineEnd - key.size()), board)) {
      why = entry.missing;
      return std::nullopt;
    }
    body.erase(0, lineEnd + 1);
  }
  auto model = BoardModel::FromSaved(body, why);
  if (!model) return std::nullopt;
  board.model = *model;
  return board;
}

std::unique_ptr<BoardStore> BoardStore::ForInstance(std::uint32_t instance, std::string& why) {
  std::string folder, refusals;
  const auto takeFirst = [&folder](const std::string& safe, std::string&) {
    folder = safe;
    return true;
  };
  if (!platform::TakeFirstPrivateFolder(takeFirst, refusals)) {
    why = "no safe folder for the board's state (" + refusals + ")";
    return nullptr;
  }
  return std::unique_ptr<BoardStore>(
      new BoardStore(folder, instance, folder + "/quorvel-board-" + std::to_string(instance) + ".state"));
}

BoardStore::~BoardStore() { Release(); }

// A repeated call while the lock is held succeeds and keeps the lock as first taken, whatever
// `serving` says now.
bool BoardStore::Hold(bool serving, HostLock::Holder& holder, std::string& why) {
  holder = HostLock::Holder::None;
  if (lock_) return true;
  lock_ = HostLock::Take(folder_, instance_, serving, holder, why);
  return lock_ != nullptr;
}

void BoardStore::Release() { lock_.reset(); }

bool BoardStore::StillKept() const {
  struct stat st {};
  return keptInode_ != 0 && lstat(statePath_.c_str(), &st) == 0 && st.st_ino == keptInode_;
}

// An empty `why` beside nullopt means that no file exists yet; any other failure fills it.
std::optional<StoredBoard> BoardStore::Load(std::string& why) {
  why.clear();
  keptInode_ = 0;
  // O_NOFOLLOW turns a symbolic link into ELOOP, and O_NONBLOCK keeps a FIFO at this path from
  // blocking the open until a writer appears.
  const int fd = open(statePath_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno != ENOENT) why = Cause(statePath_, errno == ELOOP ? "is a symbolic link" : std::strerror(errno));
    return std::nullopt;
  }
  struct stat st {};
  std::string text;
  // Checked on the open descriptor, not the path, so the file examined is the one read.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    why = Cause(statePath_, "is not a regular file");
  } else if (st.st_uid != geteuid()) {
    why = Cause(statePath_, "belongs to another user");
  } else if (st.st_size > 64 * 1024) {
    why = Cause(statePath_, "is far larger than a saved board");
  } else {
    keptInode_ = st.st_ino;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        why = Cause(statePath_, std::strerror(errno));
        break;
      }
      text.append(buffer, static_cast<std::size_t>(n));
    }
  }
  close(fd);
  if (!why.empty()) return std::nullopt;
  auto board = FromStoredText(text, why);
  if (!board) why = Cause(statePath_, why);
  return board;
}

bool BoardStore::Save(const StoredBoard& board, std::string& why) {
  whole_file::ReplaceOptions options;
  options.mode = 0600;  // the user's own board, in the user's private folder
  const whole_file::Replaced replaced = whole_file::ReplaceFile(statePath_, StoredText(board), options);
  if (!replaced.ok) {
    why = Cause(replaced.failedPath, replaced.reason);
    return false;
  }
  // A replaced file has a new inode; without this, StillKept would go on comparing with the
  // previous one.
  keptInode_ = replaced.inode;
  return true;
}

}  // namespace board_sim
