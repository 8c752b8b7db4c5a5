// The few Win32 calls the console makes, on POSIX.
//
// Contracts:
//  - CreateMutexA(nullptr, FALSE, name): the single-instance marker. Returns a
//    handle (never INVALID_HANDLE_VALUE); when another live process already
//    holds the same name, GetLastError() then reports ERROR_ALREADY_EXISTS.
//    Realised as a lock file under the user's runtime directory held with
//    flock(2), so the marker goes away however the holding process ends. The
//    folder is the first safe one of platform/private_folder.h. When no safe
//    place exists the result is null, one line on standard error says why,
//    and GetLastError() reports something other than ERROR_ALREADY_EXISTS.
//  - CloseHandle: releases a handle from CreateMutexA.
//  - LoadLibraryA("name"): loads "libname.so" through the dynamic loader's
//    standard search (LD_LIBRARY_PATH first), never from the current
//    directory: empty and relative entries of LD_LIBRARY_PATH (separated by
//    ':' or ';', as the loader reads it) are skipped. Null on failure;
//    LastLoaderError() then says why in a sentence that names the library
//    and, when entries were skipped, says that relative entries are ignored.
//  - platform::LoadLibraryFile(path): loads the library at that absolute
//    path and nowhere else (a relative path is refused, so the current
//    directory never takes part). Null on failure; LastLoaderError() says why.
//  - GetProcAddress: the address of an exported symbol, or null.
//  - Sleep: blocks the calling thread for the given milliseconds.
//  - InitCommonControlsEx: nothing to prepare on this platform; TRUE.
#pragma once

#include <string>

#include "win_types/win_types.h"

HANDLE CreateMutexA(const void* security, BOOL initialOwner, const char* name);
BOOL CloseHandle(HANDLE handle);
DWORD GetLastError();
void SetLastError(DWORD error);

HMODULE LoadLibraryA(const char* name);
FARPROC GetProcAddress(HMODULE module, const char* name);

void Sleep(DWORD milliseconds);

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init);

namespace platform {
HMODULE LoadLibraryFile(const std::string& path);
// The dynamic loader's message for the last failed LoadLibraryA, for diagnostics.
std::string LastLoaderError();
// The file a loaded library was loaded from, as the loader found it (the
// library's own path, whichever search found it); empty for no library.
std::string LoadedLibraryPath(HMODULE module);
// The full path of the running executable as the kernel knows it (so
// neither argv[0] nor a symbolic link to it changes it); empty when unknown.
std::string ExecutablePath();
// Its file name: the last part of ExecutablePath().
std::string ExecutableName();
// Runs the running executable again in this process with `argv` (the very
// file, even if its path has been replaced since). Returns only when that
// fails, with errno saying why.
void ExecuteSelfAgain(char* const argv[]);
}  // namespace platform
