// The USB library's binary interface: seven C entry points exported by
// libmpusbapi.so, looked up by name at run time.
//
//  _MPUSBOpen(instance, device, endpoint, direction, reserved)
//      device "vid_XXXX&pid_YYYY", endpoint "\MCHP_EPn"; direction 0 opens
//      the write pipe, 1 the read pipe. Returns a pipe handle, or
//      INVALID_HANDLE_VALUE (and only that) on failure.
//  _MPUSBWrite(pipe, data, length, &transferred, timeout_ms)
//      non-zero when every byte was written within the time-out, 0 on failure.
//  _MPUSBRead(pipe, data, length, &transferred, timeout_ms)
//      non-zero on success with transferred set (0..length): a time-out
//      without data is a success with 0 bytes. 0 on failure, also for the
//      handle INVALID_HANDLE_VALUE.
//  _MPUSBClose(pipe)
//      releases the pipe; never called with INVALID_HANDLE_VALUE.
//  _MPUSBGetDLLVersion, _MPUSBGetDeviceCount, _MPUSBReadInt
//      bound but never called by the console.
//
// Two optional exports, not among the seven (a library may lack either;
// callers look them up by name and cope without them):
//  _MPUSBGetLastError(sentence, capacity)
//      why the calling thread's last _MPUSBOpen failed: returns an MPUSB_ERROR
//      code (MPUSB_ERROR_NONE when that open succeeded, or none was made on
//      this thread), and unless sentence is null or capacity 0 copies one line
//      saying why, in English, without a final newline, cut to capacity - 1
//      bytes and NUL-terminated (empty for MPUSB_ERROR_NONE). Every
//      _MPUSBOpen sets it; a failed _MPUSBWrite may set it too, when the
//      library knows why (the simulated board's change that cannot be kept);
//      nothing else changes it. Thread-local, so
//      boards opened from several threads at once never see each other's cause.
//  _MPUSBGetDeviceLocation(instance, buffer, size)
//      where the instance-th board (counted as _MPUSBOpen counts them) is
//      plugged in: a short ASCII text that stays the same while the board
//      stays in its port, whatever order boards were plugged in. The real
//      library gives Linux's name for the port path, "BUS-PORT.PORT..."
//      (decimal, e.g. "1-1.4": bus 1, port 4 of the hub on port 1); the
//      simulated library "sim-K" for its board K. Returns the location's
//      length in bytes without the NUL (never 0 for a board), and copies it
//      NUL-terminated only when it fits (size > length); otherwise, as when
//      no board has that instance (returns 0), it writes "" when size > 0, so a
//      caller never sees a cut location, which could name another port. Call
//      again with a larger buffer when the length returned is >= size;
//      MPUSB_LOCATION_CAPACITY always suffices. Does not open the board (a
//      board held by another program has a location too) and does not change
//      _MPUSBGetLastError.
//
// Standard error: a failed _MPUSBOpen also prints that sentence as one line,
// "mpusbapi: <sentence>", for programs that show no cause themselves (the
// console). A program that reads the cause with _MPUSBGetLastError sets the
// environment variable MPUSBAPI_QUIET=1 before loading the library, and the
// line is not printed.
//
// A library must stay usable until the process is gone: the console closes
// its pipes from an exit-time destructor.
#pragma once

#include "win_types/win_types.h"

using PFN_MPUSBGetDLLVersion = DWORD (*)();
using PFN_MPUSBGetDeviceCount = DWORD (*)(const char* device);
using PFN_MPUSBOpen = HANDLE (*)(DWORD instance, const char* device, const char* endpoint, DWORD direction,
                                 DWORD reserved);
using PFN_MPUSBWrite = DWORD (*)(HANDLE pipe, const void* data, DWORD length, DWORD* transferred, DWORD timeoutMs);
using PFN_MPUSBRead = DWORD (*)(HANDLE pipe, void* data, DWORD length, DWORD* transferred, DWORD timeoutMs);
using PFN_MPUSBReadInt = DWORD (*)(HANDLE pipe, void* data, DWORD length, DWORD* transferred, DWORD timeoutMs);
using PFN_MPUSBClose = BOOL (*)(HANDLE pipe);
using PFN_MPUSBGetLastError = DWORD (*)(char* sentence, DWORD capacity);
using PFN_MPUSBGetDeviceLocation = DWORD (*)(DWORD instance, char* buffer, DWORD size);

// Enough for any location with its NUL: a bus of up to 3 digits and USB's
// deepest chain of 7 ports of up to 3 digits each take 31 bytes.
inline constexpr DWORD MPUSB_LOCATION_CAPACITY = 64;

// The codes of _MPUSBGetLastError.
enum : DWORD {
  MPUSB_ERROR_NONE = 0,
  MPUSB_ERROR_NO_DEVICE = 1,  // no such board attached, or it went away while being opened
  MPUSB_ERROR_ACCESS = 2,     // permission denied (the udev rule is missing)
  MPUSB_ERROR_BUSY = 3,       // the board is held by another program
  MPUSB_ERROR_ARGUMENT = 4,   // a device, endpoint or direction the library does not understand
  MPUSB_ERROR_OTHER = 5,      // any other failure (USB stack, descriptors)
};

// The entry points as every implementation exports them. The console never
// calls these by name (it looks them up at run time); the libraries include
// this so that the compiler holds their definitions to the same signatures.
extern "C" {
DWORD _MPUSBGetDLLVersion(void);
DWORD _MPUSBGetDeviceCount(const char* device);
HANDLE _MPUSBOpen(DWORD instance, const char* device, const char* endpoint, DWORD direction, DWORD reserved);
DWORD _MPUSBWrite(HANDLE pipe, const void* data, DWORD length, DWORD* transferred, DWORD timeoutMs);
DWORD _MPUSBRead(HANDLE pipe, void* data, DWORD length, DWORD* transferred, DWORD timeoutMs);
DWORD _MPUSBReadInt(HANDLE pipe, void* data, DWORD length, DWORD* transferred, DWORD timeoutMs);
BOOL _MPUSBClose(HANDLE pipe);
DWORD _MPUSBGetLastError(char* sentence, DWORD capacity);
DWORD _MPUSBGetDeviceLocation(DWORD instance, char* buffer, DWORD size);
}

// What the console passes to _MPUSBOpen.
inline constexpr const char* kBoardDevice = "vid_04d8&pid_ff33";
inline constexpr const char* kBoardEndpoint = "\\MCHP_EP1";
// The board's vendor and product as people write them (kBoardDevice's ids).
inline constexpr const char* kBoardUsbId = "04D8:FF33";
inline constexpr DWORD kPipeWrite = 0;
inline constexpr DWORD kPipeRead = 1;
