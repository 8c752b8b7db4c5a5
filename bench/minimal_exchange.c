/* The least a program can do to read port B: load libmpusbapi.so by the
 * loader's standard search, open both pipes, write "PI01", read the reply,
 * close. The yardstick for one quorvel process from start to exit. */
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
typedef void* HANDLE; typedef uint32_t DWORD;
int main(void) {
  void* lib = dlopen("libmpusbapi.so", RTLD_NOW);
  if (!lib) return 3;
  HANDLE (*open_)(DWORD, const char*, const char*, DWORD, DWORD) = dlsym(lib, "_MPUSBOpen");
  DWORD (*write_)(HANDLE, const void*, DWORD, DWORD*, DWORD) = dlsym(lib, "_MPUSBWrite");
  DWORD (*read_)(HANDLE, void*, DWORD, DWORD*, DWORD) = dlsym(lib, "_MPUSBRead");
  int (*close_)(HANDLE) = dlsym(lib, "_MPUSBClose");
  HANDLE w = open_(0, "vid_04d8&pid_ff33", "\\MCHP_EP1", 0, 0), r = open_(0, "vid_04d8&pid_ff33", "\\MCHP_EP1", 1, 0);
  DWORD n = 0; char buf[129] = {0};
  write_(w, "PI01\r", 5, &n, 100);
  for (int i = 0; i < 50; ++i) { if (!read_(r, buf, 128, &n, 50)) return 4; if (n) break; }
  printf("%.*s\n", (int)n, buf);
  close_(w); close_(r);
  return 0;
}
