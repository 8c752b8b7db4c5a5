// The few Win32 calls the console makes, on POSIX.
//
// Contracts:
//  - CreateMutexA(nullptr, FALSE, name): the single-instance marker. Returns a
//    handle (never INVALID_HANDLE_VALUE); when another live process already
//    holds the same name, GetLastError() then reports ERROR_ALREADY_EXISTS.
//    Realised as a lock file under the user's runtime directory held with
//    flock(2), so the marker goes away however the holding process ends. When
//    the marker cannot be created at all the result is null and GetLastError()
//    reports something other than ERROR_ALREADY_EXISTS.
//  - CloseHandle: releases a handle from CreateMutexA.
//  - LoadLibraryA("name"): loads "libname.so" through the dynamic loader's
//    standard search (LD_LIBRARY_PATH first), never from the current
//    directory. Null on failure; LastLoaderError() then says why.
//  - GetProcAddress: the address of an exported symbol, or null.
//  - Sleep: blocks the calling thread for the given milliseconds.
//  - InitCommonControlsEx: nothing to prepare on this platform; TRUE.
#pragma once

#include <string>

#include "platform/win_types.h"

HANDLE CreateMutexA(const void* security, BOOL initialOwner, const char* name);
BOOL CloseHandle(HANDLE handle);
DWORD GetLastError();
void SetLastError(DWORD error);

HMODULE LoadLibraryA(const char* name);
FARPROC GetProcAddress(HMODULE module, const char* name);

void Sleep(DWORD milliseconds);

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init);

namespace platform {
// The dynamic loader's message for the last failed LoadLibraryA, for diagnostics.
std::string LastLoaderError();
// The directory that holds single-instance lock files for this user, created
// if needed; empty when no safe directory can be had.
std::string RuntimeDirectory();
}  // namespace platform
