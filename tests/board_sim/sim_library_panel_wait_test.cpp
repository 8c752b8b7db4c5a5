// The simulated library, loaded as a program loads it, on a rack of two
// boards: board 0 served by a panel that takes its time to answer, board 1
// in-process. While board 0's panel has not answered an open or a close,
// the other board opens, works and closes: no lock of the library is held
// across a panel's answer.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>

#include "mpusbapi_abi/mpusbapi.h"
#include "board_sim/panel_wire.h"
#include "support/child_process.h"
#include "platform/unix_socket.h"

namespace {

namespace wire = board_sim::wire;
using namespace std::chrono_literals;

constexpr const char* kDevice = "vid_04d8&pid_ff33";
constexpr const char* kEndpoint = "\\MCHP_EP1";

// A board panel for one board that answers Hello at once and every other
// request only when the test lets it.
class SlowPanel {
 public:
  explicit SlowPanel(const std::filesystem::path& socketPath) {
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const platform::UnixSocketAddress address(socketPath.string());
    bound_ = address.fits && bind(listener_, address.get(), address.size()) == 0 &&
             listen(listener_, 4) == 0;
  }
  ~SlowPanel() {
    if (connection_ >= 0) close(connection_);
    close(listener_);
  }
  bool bound() const { return bound_; }

  // Accepts the library's connection and greets it.
  bool AcceptAndGreet() {
    pollfd wait{listener_, POLLIN, 0};
    if (poll(&wait, 1, 10000) != 1) return false;
    connection_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    wire::Message hello;
    return connection_ >= 0 && Receive(hello) && hello.type == wire::Type::Hello &&
           Send({.type = wire::Type::HelloReply, .version = hello.version});
  }

  // The next request, as it arrives (not answered).
  bool Receive(wire::Message& message) {
    while (true) {
      std::string why;
      const auto result = decoder_.Next(message, why);
      if (result == wire::Decoder::Result::Ready) return true;
      if (result == wire::Decoder::Result::Error) return false;
      pollfd wait{connection_, POLLIN, 0};
      if (poll(&wait, 1, 10000) != 1) return false;
      char buffer[512];
      const ssize_t n = recv(connection_, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      decoder_.Feed(buffer, static_cast<std::size_t>(n));
    }
  }

  bool Send(const wire::Message& message) {
    const std::string bytes = wire::Encode(message);
    return send(connection_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }

 private:
  int listener_ = -1;
  int connection_ = -1;
  bool bound_ = false;
  wire::Decoder decoder_;
};

// The library's entry points, found as the board link finds them.
struct SimLibrary {
  void* handle = nullptr;
  PFN_MPUSBOpen open = nullptr;
  PFN_MPUSBWrite write = nullptr;
  PFN_MPUSBRead read = nullptr;
  PFN_MPUSBClose close = nullptr;

  bool Load() {
    handle = dlopen(SIM_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!handle) return false;
    open = reinterpret_cast<PFN_MPUSBOpen>(dlsym(handle, "_MPUSBOpen"));
    write = reinterpret_cast<PFN_MPUSBWrite>(dlsym(handle, "_MPUSBWrite"));
    read = reinterpret_cast<PFN_MPUSBRead>(dlsym(handle, "_MPUSBRead"));
    close = reinterpret_cast<PFN_MPUSBClose>(dlsym(handle, "_MPUSBClose"));
    return open && write && read && close;
  }

  // One frame and its reply.
  std::string Exchange(HANDLE out, HANDLE in, const std::string& frame) {
    DWORD done = 0;
    if (!write(out, frame.data(), static_cast<DWORD>(frame.size()), &done, 1000)) return "(write failed)";
    char reply[64] = {};
    if (!read(in, reply, sizeof reply, &done, 1000)) return "(read failed)";
    return std::string(reply, done);
  }
};

TEST(SimLibraryPanelWait, AnotherBoardIsServedWhileOnePanelTakesItsTime) {
  const auto folder = testing_support::MakeTestFolder("sim-panel-wait");
  // The library reads these when it is loaded and at each open.
  setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
  setenv("QUORVEL_SIM_BOARDS", "2", 1);
  setenv("QUORVEL_SIM_QUIET", "1", 1);
  unsetenv("QUORVEL_SIM_PANEL");

  SlowPanel panel(folder / wire::SocketName(0));
  ASSERT_TRUE(panel.bound());
  SimLibrary lib;
  ASSERT_TRUE(lib.Load()) << dlerror();

  // Board 0's open waits for its panel's answer on a thread of its own.
  std::atomic<bool> board0Opened{false};
  auto openBoard0 = std::async(std::launch::async, [&] {
    HANDLE pipe = lib.open(0, kDevice, kEndpoint, 0, 0);
    board0Opened = true;
    return pipe;
  });
  ASSERT_TRUE(panel.AcceptAndGreet());
  wire::Message request;
  ASSERT_TRUE(panel.Receive(request));
  ASSERT_EQ(request.type, wire::Type::Open);

  // Board 0's panel has the open and has not answered: board 1 works meanwhile.
  HANDLE out1 = lib.open(1, kDevice, kEndpoint, 0, 0);
  HANDLE in1 = lib.open(1, kDevice, kEndpoint, 1, 0);
  ASSERT_NE(out1, INVALID_HANDLE_VALUE);
  ASSERT_NE(in1, INVALID_HANDLE_VALUE);
  const std::string reply = lib.Exchange(out1, in1, "PI01\r");
  EXPECT_TRUE(reply.size() == 7 && reply.rfind("PI01", 0) == 0 && reply.back() == '\r') << reply;
  EXPECT_FALSE(board0Opened) << "board 1 was served only after board 0's panel answered or timed out";

  ASSERT_TRUE(panel.Send({.type = wire::Type::OpenReply, .status = static_cast<std::uint32_t>(wire::OpenStatus::Ok)}));
  HANDLE out0 = openBoard0.get();
  ASSERT_NE(out0, INVALID_HANDLE_VALUE) << "the panel's answer came within its time";

  // Closing board 0's pipe waits for its panel too: board 1 closes meanwhile.
  std::atomic<bool> board0Closed{false};
  auto closeBoard0 = std::async(std::launch::async, [&] {
    const BOOL closed = lib.close(out0);
    board0Closed = true;
    return closed;
  });
  ASSERT_TRUE(panel.Receive(request));
  ASSERT_EQ(request.type, wire::Type::Close);
  EXPECT_TRUE(lib.close(out1));
  EXPECT_TRUE(lib.close(in1));
  HANDLE again = lib.open(1, kDevice, kEndpoint, 0, 0);
  EXPECT_NE(again, INVALID_HANDLE_VALUE) << "board 1 opens again while board 0's close is unanswered";
  EXPECT_FALSE(board0Closed) << "board 1 was served only after board 0's close was answered or timed out";
  ASSERT_TRUE(panel.Send({.type = wire::Type::CloseReply, .ok = 1}));
  EXPECT_TRUE(closeBoard0.get());
  EXPECT_TRUE(lib.close(again));
  std::filesystem::remove_all(folder);
}

}  // namespace
