/*
 * Plays the kernel's side of USB for a board that does not exist: umockdev gets sysfs records so
 * that libusb enumerates it, and ioctls on its device node are answered here. HandleIoctl passes
 * each request to State, where Submit gives OUT bytes to the hosted board and queues IN transfers,
 * Progress fills those with due replies, and Reap hands finished ones back. The tests' thread and
 * the ioctl handler share State, so both take its lock. Hubs must be in the testbed before a
 * board's record, and the record before its ioctl handler is attached.
 */
#include "usb_emulation/emulated_board.h"

#include <sys/ioctl.h>
#include <linux/usbdevice_fs.h>
#include <umockdev.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "board_sim/hosted_board.h"
#include "platform/win32_api.h"

namespace testing_support {

namespace {

// Where a board (or a hub on the way to it) is plugged in: a bus, the chain of
// ports from the root hub, and the device number the bus gave it.
struct Port {
  int bus = 1;
  std::vector<int> chain;
  int devnum = 2;

  // Linux's name for the port path, as sysfs and the USB library give it.
  std::string Name() const {
    std::string name = std::to_string(bus) + "-";
    for (std::size_t i = 0; i < chain.size(); ++i) name += (i ? "." : "") + std::to_string(chain[i]);
    return name;
  }
  // The hub this port belongs to (for a chain longer than one port).
  Port Hub(int hubDevnum) const { return Port{bus, {chain.begin(), chain.end() - 1}, hubDevnum}; }
  // Under the controller, each hub's directory holds the next: usb1/1-1/1-1.4.
  std::string DevicePath() const {
    std::string path = "/devices/pci0000:00/0000:00:14.0/usb" + std::to_string(bus);
    for (std::size_t depth = 1; depth <= chain.size(); ++depth) {
      // The device number is 0 here because Name() uses only the bus and the ports.
      path += "/" + Port{bus, {chain.begin(), chain.begin() + static_cast<std::ptrdiff_t>(depth)}, 0}.Name();
    }
    return path;
  }
  std::string SysPath() const { return "/sys" + DevicePath(); }
  // Pads with zeros to at least `digits` places, as device nodes need: bus 1, device 2 becomes
  // /dev/bus/usb/001/002.
  std::string Number(int value, int digits = 3) const {
    char text[16];
    std::snprintf(text, sizeof text, "%0*d", digits, value);
    return text;
  }
  std::string DevNode() const { return "/dev/bus/usb/" + Number(bus) + "/" + Number(devnum); }
};

// Board k of the index-based constructors sits on port k+1 of bus 1 with
// device number k+2; boards and hubs placed by location take numbers from 40 on.
Port IndexPort(int index) { return Port{1, {index + 1}, index + 2}; }
// One counter serves the whole process, so located boards and hubs never share a number.
// Index-based boards stay below it up to index 37, which gets number 39.
int NextDevnum() {
  static std::atomic<int> next{40};
  return next++;
}

// Splits "1-1.4" into bus 1 and chain {1, 4}. A number is drawn from the counter on each call,
// even when the caller then puts its own in its place. A missing dash throws
// std::invalid_argument, and so does a part without digits, through std::stoi.
Port ParsePort(const std::string& location) {
  Port port;
  port.devnum = NextDevnum();
  const auto dash = location.find('-');
  if (dash == std::string::npos) throw std::invalid_argument("not a port path: " + location);
  port.bus = std::stoi(location.substr(0, dash));
  std::string rest = location.substr(dash + 1);
  // The bound is <= so that an empty last part, as in "1-1.", still reaches std::stoi and is
  // refused. Without a further dot the part runs to the end, and `at` then passes the size and
  // ends the loop.
  for (std::size_t at = 0; at <= rest.size();) {
    const auto dot = std::min(rest.find('.', at), rest.size());
    port.chain.push_back(std::stoi(rest.substr(at, dot - at)));
    at = dot + 1;
  }
  return port;
}

// Two digits for each byte with the leading zero kept, since the record's H: line is read back in
// pairs.
std::string Hex(const unsigned char* bytes, std::size_t size) {
  std::string hex;
  char cell[4];
  for (std::size_t i = 0; i < size; ++i) {
    std::snprintf(cell, sizeof cell, "%02X", bytes[i]);
    hex += cell;
  }
  return hex;
}

// Device descriptor, then the whole configuration: one vendor-class
// interface with bulk OUT 0x01 and bulk IN 0x81, 64-byte packets.
const unsigned char kDescriptors[] = {
    0x12, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x40, 0xD8, 0x04, 0x33, 0xFF, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01,
    0x09, 0x02, 0x20, 0x00, 0x01, 0x01, 0x00, 0x80, 0x32,
    0x09, 0x04, 0x00, 0x00, 0x02, 0xFF, 0x00, 0x00, 0x00,
    0x07, 0x05, 0x01, 0x02, 0x40, 0x00, 0x00,
    0x07, 0x05, 0x81, 0x02, 0x40, 0x00, 0x00,
};

// A plain hub (05E3:0608): one hub-class interface with its interrupt IN endpoint.
const unsigned char kHubDescriptors[] = {
    0x12, 0x01, 0x00, 0x02, 0x09, 0x00, 0x01, 0x40, 0xE3, 0x05, 0x08, 0x06, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01,
    0x09, 0x02, 0x19, 0x00, 0x01, 0x01, 0x00, 0xE0, 0x00,
    0x09, 0x04, 0x00, 0x00, 0x01, 0x09, 0x00, 0x00, 0x00,
    0x07, 0x05, 0x81, 0x03, 0x01, 0x00, 0x0C,
};

// Builds a device in umockdev's text format: P is the sysfs path, N the node, E the udev
// properties, A the text attributes and H a binary attribute in hex. The doubled backslash leaves
// a literal \n in the record, which umockdev turns into the line feed that ends a sysfs value.
// MINOR follows Linux's 128 numbers per bus: bus 1, device 2 gives 1, and bus 2, device 40 gives
// 167.
std::string DeviceRecord(const Port& port, const std::string& vendor, const std::string& product,
                         const std::string& descriptors) {
  const std::string number = port.Number(port.devnum);
  return "P: " + port.DevicePath() + "\n" +
         "N: bus/usb/" + port.Number(port.bus) + "/" + number + "\n"
         "E: SUBSYSTEM=usb\n"
         "E: DEVTYPE=usb_device\n"
         "E: DEVNAME=" + port.DevNode() + "\n"
         "E: BUSNUM=" + port.Number(port.bus) + "\n"
         "E: DEVNUM=" + number + "\n"
         "E: MAJOR=189\n"
         "E: MINOR=" + std::to_string((port.bus - 1) * 128 + port.devnum - 1) + "\n"
         "A: busnum=" + std::to_string(port.bus) + "\\n\n"
         "A: devnum=" + std::to_string(port.devnum) + "\\n\n"
         "A: speed=480\\n\n"
         "A: bConfigurationValue=1\\n\n"
         "A: idVendor=" + vendor + "\\n\n"
         "A: idProduct=" + product + "\\n\n"
         "A: bNumConfigurations=1\\n\n"
         "H: descriptors=" + descriptors + "\n";
}

std::string BoardRecord(const Port& port) {
  return DeviceRecord(port, "04d8", "ff33", Hex(kDescriptors, sizeof kDescriptors));
}

// Adds the hubs a port path goes through that the testbed lacks yet (libusb
// reads the port chain from each device's parent).
void AddHubs(UMockdevTestbed* testbed, const Port& port) {
  // A single port is on the root hub, so "2-3" needs no hub of its own.
  if (port.chain.size() < 2) return;
  // The path does not depend on the device number, so a real one is drawn only when the hub turns
  // out to be absent.
  Port hub = port.Hub(0);
  const std::string existing = std::string(umockdev_testbed_get_root_dir(testbed)) + hub.SysPath();
  // A second board behind the same hub stops here: after "1-1.4" has added hub 1-1, "1-1.5" finds
  // its directory.
  if (access(existing.c_str(), F_OK) == 0) return;
  hub.devnum = NextDevnum();
  // Outer hubs go in first, so each record has its parent: for "1-1.4.2" this adds 1-1 before
  // 1-1.4.
  AddHubs(testbed, hub);
  GError* error = nullptr;
  if (!umockdev_testbed_add_from_string(
          testbed, DeviceRecord(hub, "05e3", "0608", Hex(kHubDescriptors, sizeof kHubDescriptors)).c_str(), &error)) {
    const std::string message = error ? error->message : "unknown error";
    g_clear_error(&error);
    throw std::runtime_error("umockdev cannot add the hub " + hub.Name() + ": " + message);
  }
}

// Writes and reads of the hosted board are both stamped with this clock. It is monotonic, so a
// change of the system time cannot shift a reply's delay.
std::int64_t NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The emulated device is the only program of its hosted board.
constexpr int kDevice = 1;

// One transfer on its way through the queues. It carries one reference to each umockdev object,
// which Reap drops. `fields` is a private copy, so status and length reach the client's own
// structure only when the transfer is reaped.
struct Urb {
  UMockdevIoctlData* urb;     // the client's usbdevfs_urb (referenced)
  UMockdevIoctlData* buffer;  // its data buffer (referenced)
  usbdevfs_urb fields;
};

}  // namespace

struct EmulatedBoard::State {
  std::mutex lock;
  Port port;
  bool ownsTestbed = true;
  UMockdevTestbed* testbed = nullptr;
  UMockdevIoctlBase* handler = nullptr;
  board_sim::HostedBoard board;  // the firmware, its replies in time, plug and power
  // IN transfers waiting for a reply, oldest first.
  std::deque<Urb> pendingIn;
  // Finished transfers in the order they ended, whatever their result, until the client reaps
  // them.
  std::deque<Urb> completed;
  // One-shot faults: the next bulk transfer submitted in that direction uses the flag up.
  bool stallNextWrite = false;
  bool failNextRead = false;
  bool unplugged = false;
  // Runs on through PowerOn and a replug, so callers compare two readings.
  int frames = 0;

  // Completes a URB with a status and length; it waits to be reaped.
  void Finish(Urb urb, int status, int length) {
    // The status is 0 or a negative errno, as usbfs reports it. A caller that took the transfer
    // from pendingIn must remove it there itself.
    urb.fields.status = status;
    urb.fields.actual_length = length;
    completed.push_back(urb);
  }

  // The device's two endpoints hold the board, as a program's pipes would.
  void Hold() {
    board.Open(kDevice, 0, 0);
    board.Open(kDevice, 1, 0);
  }

  // Hands due replies to waiting IN transfers.
  void Progress() {
    // Replies go to waiting transfers strictly in order, and the first one without a due reply
    // ends the pass.
    while (!pendingIn.empty()) {
      Urb& urb = pendingIn.front();
      std::string reply;
      // The copy below relies on Read keeping the reply within this capacity; a negative length
      // counts as 0.
      const auto capacity = static_cast<std::size_t>(std::max(urb.fields.buffer_length, 0));
      if (board.Read(kDevice, capacity, NowUs(), reply) != board_sim::HostedBoard::ReadState::Ready) return;
      if (!reply.empty()) std::memcpy(urb.buffer->data, reply.data(), reply.size());
      // `urb` refers into the deque, so Finish has to copy it before pop_front destroys it.
      Finish(urb, 0, static_cast<int>(reply.size()));
      pendingIn.pop_front();
    }
  }

  // Takes in a transfer. The ioctl's own result says only whether it was accepted (EFAULT for
  // unreadable memory, ENODEV when unplugged); how the transfer ended is told later, by Reap. Each
  // early return releases what was resolved so far.
  void Submit(UMockdevIoctlClient* client) {
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    GError* error = nullptr;
    UMockdevIoctlData* urbData = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), &error);
    if (!urbData) {
      g_clear_error(&error);
      umockdev_ioctl_client_complete(client, -1, EFAULT);
      return;
    }
    Urb urb{urbData, nullptr, {}};
    std::memcpy(&urb.fields, urbData->data, sizeof(usbdevfs_urb));
    // A transfer without data keeps a null buffer, which later steps test for.
    if (urb.fields.buffer_length > 0) {
      urb.buffer = umockdev_ioctl_data_resolve(urbData, offsetof(usbdevfs_urb, buffer),
                                               static_cast<gsize>(urb.fields.buffer_length), &error);
      if (!urb.buffer) {
        g_clear_error(&error);
        g_object_unref(urbData);
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return;
      }
    }
    if (unplugged) {
      if (urb.buffer) g_object_unref(urb.buffer);
      g_object_unref(urbData);
      umockdev_ioctl_client_complete(client, -1, ENODEV);
      return;
    }
    // The top bit of an endpoint address is its direction: 0x81 is IN, 0x01 is OUT.
    const bool in = (urb.fields.endpoint & 0x80) != 0;
    if (urb.fields.type != USBDEVFS_URB_TYPE_BULK) {
      Finish(urb, -EPIPE, 0);  // no control requests of our own: stall them
    } else if (!in) {
      if (stallNextWrite) {
        // A stalled write never reaches the board, so it adds nothing to the frame count.
        stallNextWrite = false;
        Finish(urb, -EPIPE, 0);
      } else {
        const std::string bytes(reinterpret_cast<const char*>(urb.buffer ? urb.buffer->data : nullptr),
                                urb.buffer ? static_cast<std::size_t>(urb.fields.buffer_length) : 0);
        // Frames are counted by their closing carriage return: "PI01\r" adds one, two frames in
        // one transfer add two, and a split frame counts when its end arrives.
        frames += static_cast<int>(std::count(bytes.begin(), bytes.end(), '\r'));
        board.Write(kDevice, bytes, NowUs());
        // A write ends at once and in full; a reply delay shows only on the IN side.
        Finish(urb, 0, urb.fields.buffer_length);
      }
    } else if (failNextRead) {
      failNextRead = false;
      Finish(urb, -EPROTO, 0);
    } else {
      pendingIn.push_back(urb);
      // A reply that is already due completes the transfer now instead of at the next reap.
      Progress();
    }
    umockdev_ioctl_client_complete(client, 0, 0);
  }

  // Gives the client the oldest completed URB; false when there is none.
  bool Reap(UMockdevIoctlClient* client) {
    // No timer watches the reply delay, so a reply that has come due since the last call is picked
    // up here.
    Progress();
    if (completed.empty()) return false;
    Urb urb = completed.front();
    completed.pop_front();
    // Only now does the client's structure receive the status and length.
    std::memcpy(urb.urb->data, &urb.fields, sizeof(usbdevfs_urb));
    GError* error = nullptr;
    UMockdevIoctlData* target =
        umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0, sizeof(void*), &error);
    if (!target) {
      g_clear_error(&error);
      umockdev_ioctl_client_complete(client, -1, EFAULT);
    } else {
      // Reaping returns the address of the client's own structure, by which libusb recognizes its
      // transfer.
      umockdev_ioctl_data_set_ptr(target, 0, urb.urb);
      umockdev_ioctl_client_complete(client, 0, 0);
      g_object_unref(target);
    }
    if (urb.buffer) g_object_unref(urb.buffer);
    g_object_unref(urb.urb);
    // True means the client has been answered, even with EFAULT, so the caller must not complete
    // it again.
    return true;
  }

  // Cancels a waiting transfer. The argument is the address of the client's structure, compared
  // with the address each waiting transfer came from. A cancelled one is still reaped, with
  // -ENOENT, which libusb takes as cancelled. One that has already finished gives EINVAL and is
  // reaped with its real result.
  void Discard(UMockdevIoctlClient* client) {
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    gulong address = 0;
    std::memcpy(&address, arg->data, std::min<std::size_t>(sizeof address, static_cast<std::size_t>(arg->data_len)));
    for (auto it = pendingIn.begin(); it != pendingIn.end(); ++it) {
      if (it->urb->client_addr == address) {
        Urb urb = *it;
        pendingIn.erase(it);
        Finish(urb, -ENOENT, 0);
        umockdev_ioctl_client_complete(client, 0, 0);
        return;
      }
    }
    umockdev_ioctl_client_complete(client, -1, EINVAL);
  }
};

namespace {

// What the timer needs to answer later. The client is held by a reference; the state is only
// borrowed and must outlive the timer.
struct HeldReap {
  EmulatedBoard::State* state;
  UMockdevIoctlClient* client;
};

// An empty reap is held a few milliseconds: the device node is a plain file
// that always polls ready, so answering at once would make libusb spin.
gboolean AnswerHeldReap(gpointer data) {
  auto* held = static_cast<HeldReap*>(data);
  {
    // The timer fires after HandleIoctl has returned and released the lock, so it is taken anew.
    std::lock_guard<std::mutex> guard(held->state->lock);
    // The second try may find a reply that came due meanwhile; otherwise EAGAIN sends libusb back
    // to polling.
    if (!held->state->Reap(held->client)) umockdev_ioctl_client_complete(held->client, -1, EAGAIN);
  }
  g_object_unref(held->client);
  delete held;
  return G_SOURCE_REMOVE;
}

// Answers every ioctl on the board's node. TRUE tells umockdev that the request is taken, so each
// path must complete the client exactly once, here or from the timer.
gboolean HandleIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data) {
  auto* state = static_cast<EmulatedBoard::State*>(data);
  std::lock_guard<std::mutex> guard(state->lock);
  const gulong request = umockdev_ioctl_client_get_request(client);
  switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
      GError* error = nullptr;
      UMockdevIoctlData* caps = umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0, 4, &error);
      if (!caps) {
        g_clear_error(&error);
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return TRUE;
      }
      // With this capability libusb sends a bulk transfer as one URB instead of cutting it into
      // pieces.
      const std::uint32_t value = USBDEVFS_CAP_NO_PACKET_SIZE_LIM;
      std::memcpy(caps->data, &value, sizeof value);
      umockdev_ioctl_client_complete(client, 0, 0);
      g_object_unref(caps);
      return TRUE;
    }
    case USBDEVFS_GETDRIVER:
    case USBDEVFS_IOCTL:  // connect or disconnect a kernel driver: none is bound
      umockdev_ioctl_client_complete(client, -1, ENODATA);
      return TRUE;
    case USBDEVFS_DISCONNECT_CLAIM:
    case USBDEVFS_CLAIMINTERFACE:
    case USBDEVFS_RELEASEINTERFACE:
    case USBDEVFS_CLEAR_HALT:
    case USBDEVFS_SETINTERFACE:
    case USBDEVFS_SETCONFIGURATION:
    case USBDEVFS_RESET:
      // These requests keep no state in the emulation: they succeed while the board is plugged in
      // and fail with ENODEV once it is out.
      umockdev_ioctl_client_complete(client, state->unplugged ? -1 : 0, state->unplugged ? ENODEV : 0);
      return TRUE;
    case USBDEVFS_SUBMITURB:
      state->Submit(client);
      return TRUE;
    case USBDEVFS_DISCARDURB:
      state->Discard(client);
      return TRUE;
    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY: {
      if (state->Reap(client)) return TRUE;
      auto* held = new HeldReap{state, static_cast<UMockdevIoctlClient*>(g_object_ref(client))};
      GSource* source = g_timeout_source_new(3);
      g_source_set_callback(source, AnswerHeldReap, held, nullptr);
      // The timer goes on the main context of the thread running this handler, so the late answer
      // comes from the same thread.
      GMainContext* context = g_main_context_ref_thread_default();
      g_source_attach(source, context);
      g_source_unref(source);
      g_main_context_unref(context);
      return TRUE;
    }
    default:
      umockdev_ioctl_client_complete(client, -1, ENOTTY);
      return TRUE;
  }
}

// Makes the device visible and answerable, for the constructors and for Plug. The handler keeps a
// pointer to `state`, which therefore must not move; the board holds it in a unique_ptr.
void AttachDevice(EmulatedBoard::State& state) {
  GError* error = nullptr;
  if (!umockdev_testbed_add_from_string(state.testbed, BoardRecord(state.port).c_str(), &error)) {
    const std::string message = error ? error->message : "unknown error";
    g_clear_error(&error);
    throw std::runtime_error("umockdev cannot add the board: " + message);
  }
  state.handler = umockdev_ioctl_base_new();
  g_signal_connect(state.handler, "handle-ioctl", G_CALLBACK(HandleIoctl), &state);
  if (!umockdev_testbed_attach_ioctl(state.testbed, state.port.DevNode().c_str(), state.handler, &error)) {
    const std::string message = error ? error->message : "unknown error";
    g_clear_error(&error);
    throw std::runtime_error("umockdev cannot attach the board's logic: " + message);
  }
}

}  // namespace

EmulatedBoard::EmulatedBoard() : state_(std::make_unique<State>()) {
  state_->port = IndexPort(0);
  // The board is opened before the node exists, so the first transfer already finds its endpoints
  // held.
  state_->Hold();
  state_->testbed = umockdev_testbed_new();
  AttachDevice(*state_);
}

// Index 2 becomes port path 1-3 with device number 4.
EmulatedBoard::EmulatedBoard(const EmulatedBoard& first, int index)
    : EmulatedBoard(first, IndexPort(index).Name(), IndexPort(index).devnum) {}

EmulatedBoard::EmulatedBoard(const std::string& location) : state_(std::make_unique<State>()) {
  state_->port = ParsePort(location);
  state_->Hold();
  state_->testbed = umockdev_testbed_new();
  AddHubs(state_->testbed, state_->port);
  AttachDevice(*state_);
}

EmulatedBoard::EmulatedBoard(const EmulatedBoard& first, const std::string& location)
    : EmulatedBoard(first, location, NextDevnum()) {}

EmulatedBoard::EmulatedBoard(const EmulatedBoard& first, const std::string& location, int devnum)
    : state_(std::make_unique<State>()) {
  state_->port = ParsePort(location);
  // Replaces the number ParsePort drew, so that index-based boards keep their fixed ones.
  state_->port.devnum = devnum;
  state_->ownsTestbed = false;
  state_->Hold();
  // Its own reference keeps the testbed alive even if the first board is destroyed earlier.
  state_->testbed = static_cast<UMockdevTestbed*>(g_object_ref(first.state_->testbed));
  AddHubs(state_->testbed, state_->port);
  AttachDevice(*state_);
}

std::string EmulatedBoard::Location() const { return state_->port.Name(); }

EmulatedBoard::~EmulatedBoard() {
  if (state_->handler) {
    umockdev_testbed_detach_ioctl(state_->testbed, state_->port.DevNode().c_str(), nullptr);
    g_object_unref(state_->handler);
  }
  // A board on a shared testbed takes its own entry away, unless Unplug has already done so.
  if (!state_->ownsTestbed && !state_->unplugged) umockdev_testbed_remove_device(state_->testbed, state_->port.SysPath().c_str());
  g_object_unref(state_->testbed);
}

void EmulatedBoard::SetReplyDelay(std::chrono::milliseconds delay) {
  std::lock_guard<std::mutex> guard(state_->lock);
  state_->board.UpdateFaults([&](board_sim::Faults& f) { f.delayMs = static_cast<int>(delay.count()); });
}

void EmulatedBoard::StallNextWrite() {
  std::lock_guard<std::mutex> guard(state_->lock);
  state_->stallNextWrite = true;
}

// Applies to the next IN transfer submitted; those already waiting still get their replies.
void EmulatedBoard::FailNextRead() {
  std::lock_guard<std::mutex> guard(state_->lock);
  state_->failNextRead = true;
}

void EmulatedBoard::PowerOn() {
  std::lock_guard<std::mutex> guard(state_->lock);
  state_->board.UpdateModel([](board_sim::BoardModel& model) { model.PowerOn(); });
  // Disconnecting also gives up the endpoints, so Hold must follow.
  state_->board.Disconnect(kDevice);  // nothing in flight
  state_->Hold();
  state_->board.UpdateFaults([&](board_sim::Faults& f) { f.delayMs = 0; });
  state_->stallNextWrite = false;
  state_->failNextRead = false;
}

int EmulatedBoard::FramesReceived() const {
  std::lock_guard<std::mutex> guard(state_->lock);
  return state_->frames;
}

void EmulatedBoard::Unplug() {
  {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->unplugged = true;
    // Waiting transfers end with -ENODEV and stay in `completed`, so the client still learns of
    // each one.
    for (Urb& urb : state_->pendingIn) state_->Finish(urb, -ENODEV, 0);
    state_->pendingIn.clear();
    state_->board.SetPlugged(false);
  }
  // The event goes out while the sysfs entry still exists, since umockdev looks the device up to
  // send it.
  umockdev_testbed_uevent(state_->testbed, state_->port.SysPath().c_str(), "remove");
  umockdev_testbed_remove_device(state_->testbed, state_->port.SysPath().c_str());
}

void EmulatedBoard::Plug() {
  {
    std::lock_guard<std::mutex> guard(state_->lock);
    // A board that is already in is left alone, so a test may call this without knowing the state.
    if (!state_->unplugged) return;
    state_->unplugged = false;
    state_->board.SetPlugged(true);  // powered on afresh
    state_->Hold();
    // Results left from before the unplug must not reach whoever opens the board next.
    state_->completed.clear();
  }
  // AttachDevice creates a new handler for the same node, so the old one has to be detached first.
  if (state_->handler) {
    umockdev_testbed_detach_ioctl(state_->testbed, state_->port.DevNode().c_str(), nullptr);
    g_object_unref(state_->handler);
    state_->handler = nullptr;
  }
  AttachDevice(*state_);
  // Announced last, when the node can already answer, because libusb may open the board on this
  // event.
  umockdev_testbed_uevent(state_->testbed, state_->port.SysPath().c_str(), "add");
}

void EnsureUmockdevPreload(int argc, char** argv) {
  (void)argc;
  const char* preload = std::getenv("LD_PRELOAD");
  // Ends the cycle: the re-executed program finds the library in LD_PRELOAD and goes on into main.
  if (preload && std::strstr(preload, "libumockdev-preload")) return;
  std::string libraries;
#ifdef QUORVEL_SANITIZER_RUNTIME
  libraries = std::string(QUORVEL_SANITIZER_RUNTIME) + ":";  // the sanitizer runtime must come first
#endif
  libraries += "libumockdev-preload.so.0";
  if (preload && *preload) libraries += std::string(":") + preload;
  setenv("LD_PRELOAD", libraries.c_str(), 1);
  // umockdev's socket path must fit in 108 bytes.
  setenv("TMPDIR", "/tmp", 1);
  // Comes back only on failure, so the lines below are the error path.
  platform::ExecuteSelfAgain(argv);
  std::perror("cannot re-execute under the umockdev preload");
  std::exit(1);
}

}  // namespace testing_support
