// libmpusbapi.so for a real board, over libusb-1.0.
//
// A pipe is one endpoint of interface 0 of a matching device: direction 0
// the OUT endpoint n, direction 1 the IN endpoint 0x80 + n, bulk or
// interrupt as the endpoint's descriptor says. The pipes of one device share
// one libusb handle, released when the last of them closes and no transfer
// on it is in flight. The library's state lives until the process is gone:
// callers close pipes from exit-time destructors.
//
// Threads: one lock guards the library's own tables (context, devices,
// pipes) and is never held across a transfer, so several boards, each driven
// by its own thread, transfer at the same time.
#include <libusb.h>
#include <sys/stat.h>
#include <time.h>

#include <chrono>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "mpusbapi/pipe_names.h"
#include "mpusbapi_abi/mpusbapi.h"
#include "mpusbapi_abi/mpusbapi_last_error.h"
#include "mpusbapi_abi/mpusbapi_location.h"
#include "locking/annotated_mutex.h"
#include "usb_trace/usb_trace.h"
#include "bytes/hex.h"

#define MPUSB_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

HANDLE const kInvalid = INVALID_HANDLE_VALUE;

constexpr DWORD kVersion = 0x01000000;  // 1.0.0.0
constexpr const char* kUdevRule = "60-quorvel-board.rules";

// An open device with interface 0 claimed; released when the last pipe (or
// transfer) holding it lets go.
// Each open board has a libusb context of its own: a thread waiting for its
// board's transfer then handles that board's events only, and never waits
// while another thread handles another board's.
struct Device {
  Device(std::uint8_t b, std::uint8_t a, libusb_context* c, libusb_device_handle* h)
      : bus(b), address(a), context(c), handle(h) {}
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;
  std::uint8_t bus;
  std::uint8_t address;
  libusb_context* context;
  libusb_device_handle* handle;
  ~Device() {
    libusb_release_interface(handle, 0);  // fails harmlessly on an unplugged board
    libusb_close(handle);
    libusb_exit(context);
  }
};

// The device at bus and address in this context, referenced; null when gone.
libusb_device* DeviceAt(libusb_context* context, std::uint8_t bus, std::uint8_t address) {
  libusb_device** list = nullptr;
  const ssize_t count = libusb_get_device_list(context, &list);
  libusb_device* found = nullptr;
  for (ssize_t i = 0; i < count && !found; ++i) {
    if (libusb_get_bus_number(list[i]) == bus && libusb_get_device_address(list[i]) == address) {
      found = libusb_ref_device(list[i]);
    }
  }
  if (count >= 0) libusb_free_device_list(list, 1);
  return found;
}

struct Pipe {
  unsigned id;
  std::shared_ptr<Device> device;
  unsigned char endpoint;
  bool interrupt;
  int direction;
};

struct Library {
  locking::Mutex lock;
  libusb_context* context GUARDED_BY(lock) = nullptr;
  bool initFailed GUARDED_BY(lock) = false;
  std::vector<std::weak_ptr<Device>> devices GUARDED_BY(lock);     // open devices, for sharing between pipes
  std::map<HANDLE, std::shared_ptr<Pipe>> pipes GUARDED_BY(lock);  // the handles given out
  unsigned nextId GUARDED_BY(lock) = 1;
};

// Never destroyed: see the file comment.
Library& Lib() {
  static Library* library = new Library;
  return *library;
}

// Why each thread's last open failed (see _MPUSBGetLastError).
mpusbapi::LastOpenError& LastError() { return mpusbapi::LastOpenError::OfThisLibrary(); }

void Record(DWORD code, const std::string& sentence) { LastError().Record(code, sentence); }

// One line on standard error, unless the program reads causes from
// _MPUSBGetLastError instead (MPUSBAPI_QUIET=1).
void Say(const std::string& line) {
  const char* quiet = std::getenv("MPUSBAPI_QUIET");
  if (!quiet || std::string(quiet) != "1") std::fprintf(stderr, "mpusbapi: %s\n", line.c_str());
}

// Why an open fails: kept for _MPUSBGetLastError and said.
void Explain(DWORD code, const std::string& line) {
  Record(code, line);
  Say(line);
}

std::string Hex4(unsigned v) { return bytes::HexUpper(v & 0xFFFF, 4); }

libusb_context* Context(Library& lib) REQUIRES(lib.lock) {
  if (!lib.context && !lib.initFailed) {
    const int rc = libusb_init(&lib.context);
    if (rc != 0) {
      lib.initFailed = true;
      lib.context = nullptr;
      Say(std::string("cannot start libusb: ") + libusb_strerror(rc));
    }
  }
  return lib.context;
}

// The instance-th attached device with this vendor and product, referenced; null when none.
libusb_device* FindDevice(libusb_context* context, const mpusbapi::DeviceId& id, DWORD instance, int* matches) {
  libusb_device** list = nullptr;
  const ssize_t count = libusb_get_device_list(context, &list);
  libusb_device* found = nullptr;
  *matches = 0;
  for (ssize_t i = 0; i < count; ++i) {
    libusb_device_descriptor descriptor{};
    if (libusb_get_device_descriptor(list[i], &descriptor) != 0) continue;
    if (descriptor.idVendor != id.vendor || descriptor.idProduct != id.product) continue;
    if (static_cast<DWORD>(*matches) == instance && !found) found = libusb_ref_device(list[i]);
    ++*matches;
  }
  if (count >= 0) libusb_free_device_list(list, 1);
  return found;
}

// Linux's name for the device's port path, "BUS-PORT.PORT..." as sysfs
// names it; "" when libusb cannot tell the ports (a root hub has none).
std::string PortPath(libusb_device* device) {
  std::uint8_t ports[8];
  const int depth = libusb_get_port_numbers(device, ports, sizeof ports);
  if (depth <= 0) return "";
  std::string path = std::to_string(libusb_get_bus_number(device)) + "-";
  for (int i = 0; i < depth; ++i) path += (i ? "." : "") + std::to_string(ports[i]);
  return path;
}

// True when the device node appeared in the last few seconds: udev may not
// have applied the access rule yet.
bool FreshlyPlugged(libusb_device* device) {
  char path[64];
  std::snprintf(path, sizeof path, "/dev/bus/usb/%03u/%03u", libusb_get_bus_number(device),
                libusb_get_device_address(device));
  struct stat st {};
  if (stat(path, &st) != 0) return false;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec - st.st_ctim.tv_sec < 5;
}

std::string DeviceName(const mpusbapi::DeviceId& id) { return Hex4(id.vendor) + ":" + Hex4(id.product); }

std::shared_ptr<Device> SharedDevice(Library& lib, std::uint8_t bus, std::uint8_t address) REQUIRES(lib.lock) {
  for (auto it = lib.devices.begin(); it != lib.devices.end();) {
    if (auto known = it->lock()) {
      if (known->bus == bus && known->address == address) return known;
      ++it;
    } else {
      it = lib.devices.erase(it);
    }
  }
  return nullptr;
}

// Opens (or shares) the device's handle with interface 0 claimed; null after
// explaining why not. Called without the lock: opening may wait for udev.
std::shared_ptr<Device> Acquire(Library& lib, libusb_device* device, const mpusbapi::DeviceId& id) EXCLUDES(lib.lock) {
  const std::uint8_t bus = libusb_get_bus_number(device), address = libusb_get_device_address(device);
  {
    locking::MutexLock guard(lib.lock);
    if (auto known = SharedDevice(lib, bus, address)) return known;
  }
  libusb_context* own = nullptr;
  int rc = libusb_init(&own);
  if (rc != 0) {
    Explain(MPUSB_ERROR_OTHER, std::string("cannot start libusb for the board: ") + libusb_strerror(rc));
    return nullptr;
  }
  libusb_device* mine = DeviceAt(own, bus, address);
  if (!mine) {
    libusb_exit(own);
    Explain(MPUSB_ERROR_NO_DEVICE, "the board " + DeviceName(id) + " went away while it was being opened");
    return nullptr;
  }
  libusb_device_handle* handle = nullptr;
  rc = libusb_open(mine, &handle);
  for (int retry = 0; rc == LIBUSB_ERROR_ACCESS && retry < 10 && FreshlyPlugged(mine); ++retry) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    rc = libusb_open(mine, &handle);
  }
  libusb_unref_device(mine);
  if (rc != 0) libusb_exit(own);
  if (rc == LIBUSB_ERROR_ACCESS) {
    Explain(MPUSB_ERROR_ACCESS, "permission denied opening the board " + DeviceName(id) + " (/dev/bus/usb/" + std::to_string(bus) + "/" +
            std::to_string(address) + "); install the udev rule " + kUdevRule +
            " shipped with QuorvelTest: sudo cp packaging/udev/" + kUdevRule +
            " /etc/udev/rules.d/ && sudo udevadm control --reload-rules && sudo udevadm trigger, then plug the board in again");
    return nullptr;
  }
  if (rc != 0) {
    Explain(rc == LIBUSB_ERROR_BUSY ? MPUSB_ERROR_BUSY : rc == LIBUSB_ERROR_NO_DEVICE ? MPUSB_ERROR_NO_DEVICE : MPUSB_ERROR_OTHER,
            "cannot open the board " + DeviceName(id) + ": " + libusb_strerror(rc));
    return nullptr;
  }
  locking::MutexLock guard(lib.lock);
  // Another thread may have opened the same device meanwhile: share its handle.
  if (auto known = SharedDevice(lib, bus, address)) {
    libusb_close(handle);
    libusb_exit(own);
    return known;
  }
  libusb_set_auto_detach_kernel_driver(handle, 1);
  rc = libusb_claim_interface(handle, 0);
  if (rc != 0) {
    Explain(rc == LIBUSB_ERROR_BUSY ? MPUSB_ERROR_BUSY : MPUSB_ERROR_OTHER,
            rc == LIBUSB_ERROR_BUSY
                ? mpusbapi::BusySentence(DeviceName(id))
                : "cannot claim interface 0 of the board " + DeviceName(id) + ": " + libusb_strerror(rc));
    libusb_close(handle);
    libusb_exit(own);
    return nullptr;
  }
  auto opened = std::make_shared<Device>(bus, address, own, handle);
  lib.devices.push_back(opened);
  return opened;
}

// The transfer type of an endpoint of interface 0; false when it has none.
bool FindEndpoint(libusb_device* device, unsigned char address, bool* interrupt) {
  libusb_config_descriptor* config = nullptr;
  if (libusb_get_active_config_descriptor(device, &config) != 0 || !config) return false;
  bool found = false;
  for (int i = 0; i < config->bNumInterfaces && !found; ++i) {
    const libusb_interface& interface = config->interface[i];
    for (int a = 0; a < interface.num_altsetting && !found; ++a) {
      const libusb_interface_descriptor& setting = interface.altsetting[a];
      if (setting.bInterfaceNumber != 0 || setting.bAlternateSetting != 0) continue;
      for (int e = 0; e < setting.bNumEndpoints; ++e) {
        if (setting.endpoint[e].bEndpointAddress != address) continue;
        const int type = setting.endpoint[e].bmAttributes & LIBUSB_TRANSFER_TYPE_MASK;
        if (type != LIBUSB_TRANSFER_TYPE_BULK && type != LIBUSB_TRANSFER_TYPE_INTERRUPT) continue;
        *interrupt = type == LIBUSB_TRANSFER_TYPE_INTERRUPT;
        found = true;
        break;
      }
    }
  }
  libusb_free_config_descriptor(config);
  return found;
}

// The pipe behind a handle, held for the caller; null when the handle is not
// one of ours or has the wrong direction. Takes the lock for the lookup only.
std::shared_ptr<Pipe> Valid(Library& lib, HANDLE handle, int direction) EXCLUDES(lib.lock) {
  locking::MutexLock guard(lib.lock);
  const auto it = lib.pipes.find(handle);
  if (handle == kInvalid || it == lib.pipes.end()) return nullptr;
  return direction < 0 || it->second->direction == direction ? it->second : nullptr;
}

usb_trace::Direction TraceDir(int direction) {
  return direction == 0 ? usb_trace::Direction::Out : usb_trace::Direction::In;
}

int Transfer(const std::shared_ptr<Pipe>& pipe, bool interrupt, unsigned char* data, DWORD length, int* done, DWORD timeout) {
  return interrupt ? libusb_interrupt_transfer(pipe->device->handle, pipe->endpoint, data, static_cast<int>(length),
                                               done, timeout)
                   : libusb_bulk_transfer(pipe->device->handle, pipe->endpoint, data, static_cast<int>(length), done,
                                          timeout);
}

DWORD ReadPipe(HANDLE handle, void* data, DWORD length, DWORD* transferred, DWORD timeout, bool forceInterrupt) {
  Library& lib = Lib();
  if (transferred) *transferred = 0;
  const auto pipe = Valid(lib, handle, 1);
  if (!pipe || (!data && length)) {
    usb_trace::Transfer("read", pipe ? pipe->id : 0, usb_trace::Direction::In, nullptr, 0, "invalid handle");
    return 0;
  }
  int done = 0;
  const int rc =
      Transfer(pipe, forceInterrupt || pipe->interrupt, static_cast<unsigned char*>(data), length, &done, timeout);
  // A time-out is no failure: the caller polls, and keeps whatever did arrive.
  const bool ok = rc == 0 || rc == LIBUSB_ERROR_TIMEOUT;
  if (ok && transferred) *transferred = static_cast<DWORD>(done);
  usb_trace::Transfer(forceInterrupt ? "readint" : "read", pipe->id, usb_trace::Direction::In, data,
                      ok ? static_cast<std::uint32_t>(done) : 0,
                      rc == 0 ? "ok" : rc == LIBUSB_ERROR_TIMEOUT ? "timeout" : libusb_error_name(rc));
  return ok ? 1 : 0;
}

}  // namespace

MPUSB_EXPORT DWORD _MPUSBGetDLLVersion(void) { return kVersion; }

MPUSB_EXPORT DWORD _MPUSBGetDeviceCount(const char* device) {
  const auto id = mpusbapi::ParseDevice(device);
  if (!id) return 0;
  Library& lib = Lib();
  locking::MutexLock guard(lib.lock);
  libusb_context* context = Context(lib);
  if (!context) return 0;
  int matches = 0;
  if (libusb_device* found = FindDevice(context, *id, 0, &matches)) libusb_unref_device(found);
  return static_cast<DWORD>(matches);
}

MPUSB_EXPORT HANDLE _MPUSBOpen(DWORD instance, const char* device, const char* endpoint, DWORD direction,
                               DWORD /*reserved*/) {
  Library& lib = Lib();
  const auto traceDir = TraceDir(direction == 0 ? 0 : 1);
  const auto id = mpusbapi::ParseDevice(device);
  const auto number = mpusbapi::ParseEndpoint(endpoint);
  if (!id || !number || direction > 1) {
    Explain(MPUSB_ERROR_ARGUMENT, std::string("cannot open \"") + (device ? device : "(null)") + "\" \"" + (endpoint ? endpoint : "(null)") +
            "\" direction " + std::to_string(direction) +
            ": expected vid_XXXX&pid_YYYY, \\MCHP_EPn and direction 0 or 1");
    usb_trace::Open(0, traceDir, instance, device, endpoint, "bad arguments");
    return kInvalid;
  }
  libusb_context* context = nullptr;
  {
    locking::MutexLock guard(lib.lock);
    context = Context(lib);
  }
  if (!context) {
    Record(MPUSB_ERROR_OTHER, "libusb could not be started");
    return kInvalid;
  }
  int matches = 0;
  libusb_device* usbDevice = FindDevice(context, *id, instance, &matches);
  if (!usbDevice) {
    Explain(MPUSB_ERROR_NO_DEVICE, matches == 0 ? "no board with vendor " + Hex4(id->vendor) + " and product " + Hex4(id->product) +
                               " is attached"
                         : "instance " + std::to_string(instance) + " asked for, but only " + std::to_string(matches) +
                               " board(s) " + DeviceName(*id) + " are attached");
    usb_trace::Open(0, traceDir, instance, device, endpoint, "no device");
    return kInvalid;
  }
  const unsigned char address = static_cast<unsigned char>(*number | (direction == 1 ? 0x80 : 0x00));
  bool interrupt = false;
  if (!FindEndpoint(usbDevice, address, &interrupt)) {
    Explain(MPUSB_ERROR_OTHER, "the board " + DeviceName(*id) + " has no bulk or interrupt endpoint 0x" +
                                   bytes::HexUpper(address, 2) + " on interface 0");
    libusb_unref_device(usbDevice);
    usb_trace::Open(0, traceDir, instance, device, endpoint, "no endpoint");
    return kInvalid;
  }
  std::shared_ptr<Device> shared = Acquire(lib, usbDevice, *id);
  libusb_unref_device(usbDevice);
  if (!shared) {
    usb_trace::Open(0, traceDir, instance, device, endpoint, "open failed");
    return kInvalid;
  }
  locking::MutexLock guard(lib.lock);
  auto pipe = std::make_shared<Pipe>(Pipe{lib.nextId++, std::move(shared), address, interrupt,
                                          static_cast<int>(direction)});
  HANDLE handle = pipe.get();
  lib.pipes.emplace(handle, pipe);
  usb_trace::Open(pipe->id, traceDir, instance, device, endpoint, "ok");
  Record(MPUSB_ERROR_NONE, "");
  return handle;
}

MPUSB_EXPORT DWORD _MPUSBWrite(HANDLE handle, const void* data, DWORD length, DWORD* transferred, DWORD timeout) {
  Library& lib = Lib();
  if (transferred) *transferred = 0;
  const auto pipe = Valid(lib, handle, 0);
  if (!pipe || (!data && length)) {
    usb_trace::Transfer("write", pipe ? pipe->id : 0, usb_trace::Direction::Out, data, length, "invalid handle");
    return 0;
  }
  int done = 0;
  const int rc = Transfer(pipe, pipe->interrupt, static_cast<unsigned char*>(const_cast<void*>(data)), length, &done,
                          timeout);
  if (transferred) *transferred = static_cast<DWORD>(done);
  // Only a frame that went out whole counts as written.
  const bool ok = rc == 0 && static_cast<DWORD>(done) == length;
  usb_trace::Transfer("write", pipe->id, usb_trace::Direction::Out, data, length,
                      ok ? "ok" : rc == 0 ? "short write " + std::to_string(done) : libusb_error_name(rc));
  return ok ? 1 : 0;
}

MPUSB_EXPORT DWORD _MPUSBRead(HANDLE handle, void* data, DWORD length, DWORD* transferred, DWORD timeout) {
  return ReadPipe(handle, data, length, transferred, timeout, false);
}

MPUSB_EXPORT DWORD _MPUSBReadInt(HANDLE handle, void* data, DWORD length, DWORD* transferred, DWORD timeout) {
  return ReadPipe(handle, data, length, transferred, timeout, true);
}

MPUSB_EXPORT DWORD _MPUSBGetLastError(char* sentence, DWORD capacity) {
  return LastError().Report(sentence, capacity);
}

MPUSB_EXPORT DWORD _MPUSBGetDeviceLocation(DWORD instance, char* buffer, DWORD size) {
  const auto id = mpusbapi::ParseDevice(kBoardDevice);
  Library& lib = Lib();
  std::string location;
  libusb_context* context = nullptr;
  {
    locking::MutexLock guard(lib.lock);
    context = Context(lib);
  }
  if (context && id) {
    int matches = 0;
    if (libusb_device* found = FindDevice(context, *id, instance, &matches)) {
      location = PortPath(found);
      libusb_unref_device(found);
    }
  }
  return mpusbapi::ReportLocation(location, buffer, size);
}

MPUSB_EXPORT BOOL _MPUSBClose(HANDLE handle) {
  Library& lib = Lib();
  std::shared_ptr<Pipe> pipe;
  {
    locking::MutexLock guard(lib.lock);
    const auto it = lib.pipes.find(handle);
    if (handle == kInvalid || it == lib.pipes.end()) return 0;
    pipe = std::move(it->second);
    lib.pipes.erase(it);
  }
  usb_trace::Close(pipe->id, TraceDir(pipe->direction), "ok");
  // The device goes with its last pipe, once no transfer holds that pipe.
  return 1;
}

