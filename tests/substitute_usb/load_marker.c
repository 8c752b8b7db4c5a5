/* Linked into the tests' libraries: when QUORVEL_LOAD_MARKER names a file,
 * loading the library appends "<tag> <path of the library>" to it, so a test
 * running a real program can tell which library the loader picked. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

#ifndef LOAD_MARKER_TAG
#define LOAD_MARKER_TAG "substitute"
#endif

__attribute__((constructor)) static void mark_load(void) {
  const char* file = getenv("QUORVEL_LOAD_MARKER");
  if (!file || !*file) return;
  Dl_info info;
  const char* self = dladdr((void*)&mark_load, &info) && info.dli_fname ? info.dli_fname : "?";
  FILE* f = fopen(file, "a");
  if (!f) return;
  fprintf(f, "%s %s\n", LOAD_MARKER_TAG, self);
  fclose(f);
}
