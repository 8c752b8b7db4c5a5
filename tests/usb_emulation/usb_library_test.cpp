// The real board's libmpusbapi.so (over libusb) against a board emulated
// with umockdev, and the console on top of it.
#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "board_link/board_link.h"
#include "console/quorvel_test_dlg.h"
#include "platform/cwinapp.h"
#include "support/dialog_driver.h"
#include "usb_emulation/emulated_board.h"

namespace {

using namespace std::chrono_literals;
using testing_support::EmulatedBoard;

// Set by main before the tests run; the board itself is a local of main.
EmulatedBoard* g_board = nullptr;

// The library's entry points, reached through the loader as the console does.
struct Library {
  // RTLD_NOW resolves the library's undefined functions at load time, so a missing one is reported
  // here with the loader's reason and not at a later call.
  Library() {
    module = dlopen("libmpusbapi.so", RTLD_NOW);
    if (!module) throw std::runtime_error(dlerror());
    count = reinterpret_cast<DWORD (*)(const char*)>(dlsym(module, "_MPUSBGetDeviceCount"));
    version = reinterpret_cast<DWORD (*)()>(dlsym(module, "_MPUSBGetDLLVersion"));
    open = reinterpret_cast<PFN_MPUSBOpen>(dlsym(module, "_MPUSBOpen"));
    write = reinterpret_cast<PFN_MPUSBWrite>(dlsym(module, "_MPUSBWrite"));
    read = reinterpret_cast<PFN_MPUSBRead>(dlsym(module, "_MPUSBRead"));
    close = reinterpret_cast<PFN_MPUSBClose>(dlsym(module, "_MPUSBClose"));
  }
  void* module;
  DWORD (*count)(const char*);
  DWORD (*version)();
  PFN_MPUSBOpen open;
  PFN_MPUSBWrite write;
  PFN_MPUSBRead read;
  PFN_MPUSBClose close;
};

// Loaded at the first call, which comes from a test, so the emulated board already exists by then.
// A namespace-scope object would load the library before main.
Library& Lib() {
  static Library library;
  return library;
}

// What a block of code wrote on standard error.
template <class Fn>
std::string CapturedStderr(Fn fn) {
  // Text buffered earlier goes to the real standard error, not into the capture.
  std::fflush(stderr);
  char path[] = "/tmp/quorvel-stderr-XXXXXX";
  const int file = mkstemp(path);
  const int saved = dup(2);
  // Redirecting the descriptor, not a stream object, also catches what the loaded library writes.
  dup2(file, 2);
  fn();
  // Flushed while descriptor 2 is still the file; after the restore below, buffered text would
  // miss the capture.
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  close(file);
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  unlink(path);
  return text.str();
}

class UsbLibraryTest : public ::testing::Test {
 protected:
  // Each test starts with the board plugged in and powered, and with one pipe per direction: 0 for
  // writing, 1 for reading. If an open fails, the fatal assertion skips the test body, but
  // TearDown still runs.
  void SetUp() override {
    g_board->Plug();
    g_board->PowerOn();
    out = Lib().open(0, kBoardDevice, kBoardEndpoint, 0, 0);
    in = Lib().open(0, kBoardDevice, kBoardEndpoint, 1, 0);
    ASSERT_NE(out, INVALID_HANDLE_VALUE);
    ASSERT_NE(in, INVALID_HANDLE_VALUE);
  }
  void TearDown() override {
    // A pipe may be unset here, because SetUp failed or because the test closed it itself and
    // reset the handle.
    if (out != INVALID_HANDLE_VALUE) Lib().close(out);
    if (in != INVALID_HANDLE_VALUE) Lib().close(in);
    g_board->Plug();
  }
  // True only if the call succeeds and the whole frame was taken; a partial write counts as a
  // failure.
  bool Write(const std::string& frame) {
    DWORD written = 0;
    return Lib().write(out, frame.data(), static_cast<DWORD>(frame.size()), &written, 100) != 0 &&
           written == frame.size();
  }
  // One read: ok, and the bytes it brought.
  std::pair<bool, std::string> Read(DWORD timeout = 50) {
    char buffer[128];
    DWORD count = 0;
    const bool ok = Lib().read(in, buffer, sizeof buffer, &count, timeout) != 0;
    // The count is used only after a successful read, so a failed one always compares as {false,
    // ""}.
    return {ok, std::string(buffer, ok ? count : 0)};
  }
  HANDLE out = INVALID_HANDLE_VALUE;
  HANDLE in = INVALID_HANDLE_VALUE;
};

TEST_F(UsbLibraryTest, CommandAndReply) {
  EXPECT_EQ(Lib().count(kBoardDevice), 1u);
  EXPECT_EQ(Lib().version(), 0x01000000u);
  ASSERT_TRUE(Write("PI01\r"));
  // The reply repeats the command and adds the value read, FF; the mode command below is answered
  // by its bare echo.
  EXPECT_EQ(Read(), std::make_pair(true, std::string("PI01FF\r")));
  ASSERT_TRUE(Write("MD02\r"));
  EXPECT_EQ(Read(), std::make_pair(true, std::string("MD02\r")));
}

TEST_F(UsbLibraryTest, ReadWithoutDataSucceedsEmptyAndTheLinkStaysUsable) {
  const auto start = std::chrono::steady_clock::now();
  // A time-out is a success with no bytes, which keeps it distinct from a failed read.
  EXPECT_EQ(Read(50), std::make_pair(true, std::string()));
  // 45 ms leaves 5 ms of slack under the 50 ms asked for.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 45ms) << "the read waits its time-out";
  ASSERT_TRUE(Write("PI02\r"));
  EXPECT_EQ(Read(), std::make_pair(true, std::string("PI02FF\r")));
}

TEST_F(UsbLibraryTest, DelayedReplyArrivesOnALaterRead) {
  g_board->SetReplyDelay(80ms);
  ASSERT_TRUE(Write("PI01\r"));
  EXPECT_EQ(Read(20), std::make_pair(true, std::string())) << "not there yet";
  std::pair<bool, std::string> reply;
  // Up to ten reads of 50 ms, about 500 ms in all, against the roughly 60 ms still to wait after
  // the 20 ms read. The loop ends at the first read that brings bytes.
  for (int attempt = 0; attempt < 10 && reply.second.empty(); ++attempt) reply = Read(50);
  EXPECT_EQ(reply, std::make_pair(true, std::string("PI01FF\r")));
}

TEST_F(UsbLibraryTest, StalledWriteFails) {
  const int before = g_board->FramesReceived();
  g_board->StallNextWrite();
  EXPECT_FALSE(Write("PI01\r"));
  EXPECT_EQ(g_board->FramesReceived(), before) << "the stalled frame never reached the firmware";
}

TEST_F(UsbLibraryTest, IoErrorOnReadFails) {
  // Armed before the command goes out: the write must still succeed, and only the read fails.
  g_board->FailNextRead();
  ASSERT_TRUE(Write("PI01\r"));
  EXPECT_FALSE(Read().first);
}

TEST_F(UsbLibraryTest, UnplugDuringAPendingReadFailsItAndReplugRecovers) {
  // The board goes away about 100 ms into a read that may wait 2000 ms. A read that merely timed
  // out would return true, so a false result shows that the unplugging ended it.
  std::thread puller([] {
    std::this_thread::sleep_for(100ms);
    g_board->Unplug();
  });
  const auto pending = Read(2000);
  puller.join();
  EXPECT_FALSE(pending.first) << "the read in progress fails";
  EXPECT_FALSE(Write("PI01\r"));
  Lib().close(out);
  Lib().close(in);
  // Marks both pipes as closed, so that TearDown does not close them a second time if an assertion
  // below ends the test early.
  out = in = INVALID_HANDLE_VALUE;
  const std::string said = CapturedStderr([&] { out = Lib().open(0, kBoardDevice, kBoardEndpoint, 0, 0); });
  EXPECT_EQ(out, INVALID_HANDLE_VALUE);
  EXPECT_NE(said.find("no board with vendor 04D8 and product FF33 is attached"), std::string::npos) << said;

  g_board->Plug();
  std::this_thread::sleep_for(50ms);  // the hot-plug event reaches libusb
  // The old handles were closed above, so recovery means opening both pipes anew, with the same
  // arguments as in SetUp.
  out = Lib().open(0, kBoardDevice, kBoardEndpoint, 0, 0);
  in = Lib().open(0, kBoardDevice, kBoardEndpoint, 1, 0);
  ASSERT_NE(out, INVALID_HANDLE_VALUE);
  ASSERT_NE(in, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(Write("PI01\r"));
  EXPECT_EQ(Read(), std::make_pair(true, std::string("PI01FF\r")));
}

TEST_F(UsbLibraryTest, OtherDevicesAndInstancesDoNotOpen) {
  // Each case spoils one argument of an otherwise good open: product, vendor, instance (1 when the
  // only board is 0), endpoint, and a direction that is neither 0 nor 1.
  const struct {
    DWORD instance;
    const char* device;
    const char* endpoint;
    DWORD direction;
  } cases[] = {
      {0, "vid_04d8&pid_ff34", "\\MCHP_EP1", 0},
      {0, "vid_04d9&pid_ff33", "\\MCHP_EP1", 1},
      {1, "vid_04d8&pid_ff33", "\\MCHP_EP1", 0},
      {0, "vid_04d8&pid_ff33", "\\MCHP_EP2", 0},
      {0, "vid_04d8&pid_ff33", "\\MCHP_EP1", 2},
  };
  for (const auto& c : cases) {
    HANDLE h = INVALID_HANDLE_VALUE;
    const std::string said = CapturedStderr([&] { h = Lib().open(c.instance, c.device, c.endpoint, c.direction, 0); });
    EXPECT_EQ(h, INVALID_HANDLE_VALUE) << c.device << " " << c.instance;
    // Counts line ends, so both silence and a second line fail.
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << "one line says why: " << said;
  }
  char buffer[8];
  DWORD count = 0;
  EXPECT_EQ(Lib().read(INVALID_HANDLE_VALUE, buffer, sizeof buffer, &count, 10), 0u);
  EXPECT_EQ(Lib().write(in, "x", 1, &count, 10), 0u) << "the read pipe cannot be written";
}

TEST(ConsoleOnEmulatedBoard, SendsACommandAndShowsTheBoardsReply) {
  g_board->Plug();
  CQuorvelTestDlg dlg;
  AfxGetApp()->m_pMainWnd = &dlg;
  testing_support::MessageBoxAnswerer boxes;
  testing_support::RunModal(dlg, [&](QDialog* d) {
    QTest::mouseClick(testing_support::Find<QPushButton>(d, "IDC_INPUT_B"), Qt::LeftButton);
    EXPECT_EQ(dlg.m_strResponse, "PI01FF\r");
    EXPECT_EQ(testing_support::Find<QLineEdit>(d, "IDC_IN_B")->text(), "FF");
    EXPECT_TRUE(boxes.Shown().empty());
  });
  // The link is a global that outlives this test; it is closed while the emulated board still
  // exists.
  theBoardLink.CloseBoard();
  // The dialog is a local, so the application must not keep a pointer to it.
  AfxGetApp()->m_pMainWnd = nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  testing_support::EnsureUmockdevPreload(argc, argv);
  // Lets the test run without a display, unless the caller has chosen a platform. It has to be set
  // before QApplication is constructed, which reads it.
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  std::string runtime = "/tmp/quorvel-usb-XXXXXX";
  // mkdtemp replaces the X's in the string itself, so `runtime` then holds the real folder name
  // for the variable and for the removal at the end.
  if (mkdtemp(runtime.data())) setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  QApplication app(argc, argv);
  AfxGetApp()->m_appName = "QuorvelTest";
  EmulatedBoard board;  // before libusb starts
  g_board = &board;
  ::testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  // Removes the folder only if it is empty.
  rmdir(runtime.c_str());
  return status;
}
