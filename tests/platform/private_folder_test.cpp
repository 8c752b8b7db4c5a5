// The walk over the private-folder candidates that the single-instance lock,
// the board's kept state and the panel's socket share.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/private_folder.h"

namespace fs = std::filesystem;

namespace {

// Each test chooses all three candidates: XDG_RUNTIME_DIR, $TMPDIR/quorvel-<uid>
// and $XDG_CACHE_HOME/quorvel, all under a fresh folder of its own.
class PrivateFolderWalk : public ::testing::Test {
 protected:
  // Sets up the three places the walk looks in. Only the parents of the second and third
  // candidates are created; the quorvel folders inside them are left for the walk to make.
  void SetUp() override {
    char pattern[] = "/tmp/private-folder-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    runtime_ = root_ / "runtime";
    tmp_ = root_ / "tmp";
    cache_ = root_ / "cache";
    for (const fs::path& folder : {runtime_, tmp_, cache_}) fs::create_directory(folder);
    // create_directory leaves the mode to the umask, commonly giving 0755, so the runtime folder
    // is made private explicitly.
    chmod(runtime_.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    setenv("TMPDIR", tmp_.c_str(), 1);
    setenv("XDG_CACHE_HOME", cache_.c_str(), 1);
  }
  // remove_all deletes a symbolic link itself and does not follow it.
  void TearDown() override { fs::remove_all(root_); }

  std::string TmpCandidate() const { return (tmp_ / ("quorvel-" + std::to_string(geteuid()))).string(); }
  std::string CacheCandidate() const { return (cache_ / "quorvel").string(); }

  // Walks the candidates taking the first folder offered; `offered` gets each.
  bool TakeFirstOffered(std::vector<std::string>& offered, std::string& refusals) {
    // The callback's answer decides the walk: true takes the folder and ends it, false passes on
    // to the next candidate. Its second argument, for the cause of a refusal, is not needed here.
    return platform::TakeFirstPrivateFolder(
        [&offered](const std::string& folder, std::string&) {
          offered.push_back(folder);
          return true;
        },
        refusals);
  }

  fs::path root_, runtime_, tmp_, cache_;
};

TEST_F(PrivateFolderWalk, TheFirstSafeFolderIsTakenAndNoOtherIsOffered) {
  std::vector<std::string> offered;
  // Starts with old text to show that the walk clears it even when nothing is refused.
  std::string refusals = "left from before";
  EXPECT_TRUE(TakeFirstOffered(offered, refusals));
  EXPECT_EQ(offered, std::vector<std::string>{runtime_.string()});
  EXPECT_EQ(refusals, "");
}

TEST_F(PrivateFolderWalk, UnsafeFoldersArePassedOverWithTheirCause) {
  // The runtime folder writable by others, the temporary one a link elsewhere.
  chmod(runtime_.c_str(), 0777);
  fs::create_directory(root_ / "elsewhere");
  // The link leads to an ordinary folder, so it is being a link that rules the candidate out,
  // whatever it points to.
  fs::create_directory_symlink(root_ / "elsewhere", TmpCandidate());
  std::vector<std::string> offered;
  std::string refusals;
  EXPECT_TRUE(TakeFirstOffered(offered, refusals));
  EXPECT_EQ(offered, std::vector<std::string>{CacheCandidate()});
  // Causes are joined with a semicolon in the order of the candidates, each beginning with its
  // folder.
  EXPECT_EQ(refusals, runtime_.string() + ": is writable by other users; " + TmpCandidate() + ": is a symbolic link");
  struct stat st {};
  // lstat does not follow links, so this proves that the candidate itself is a directory.
  ASSERT_EQ(lstat(CacheCandidate().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u) << "a folder made for the walk is the user's alone";
}

TEST_F(PrivateFolderWalk, AFolderTheCallerRefusesGivesWayToTheNext) {
  std::vector<std::string> offered;
  std::string refusals;
  // The runtime folder passes the walk's own checks and is turned down by the callback, so the
  // second candidate is offered and taken, and the third is never reached.
  const bool taken = platform::TakeFirstPrivateFolder(
      [&](const std::string& folder, std::string& why) {
        offered.push_back(folder);
        if (folder != runtime_.string()) return true;
        why = folder + ": no room for a socket";
        return false;
      },
      refusals);
  EXPECT_TRUE(taken);
  EXPECT_EQ(offered, (std::vector<std::string>{runtime_.string(), TmpCandidate()}));
}

TEST_F(PrivateFolderWalk, WhenNoneIsTakenEveryCauseIsSaidInOrder) {
  // Write permission for the group is enough to rule the folder out. The callback never sees it,
  // so its cause is in the walk's words while the other two are the callback's.
  chmod(runtime_.c_str(), 0770);
  std::string refusals;
  const bool taken = platform::TakeFirstPrivateFolder(
      [](const std::string& folder, std::string& why) {
        why = folder + ": refused";
        return false;
      },
      refusals);
  EXPECT_FALSE(taken);
  EXPECT_EQ(refusals, runtime_.string() + ": is writable by other users; " + TmpCandidate() + ": refused; " +
                          CacheCandidate() + ": refused");
}

}  // namespace
