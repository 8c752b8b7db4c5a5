// The program's entry: everything happens in the application object.
#include "platform/cwinapp.h"

int main(int argc, char** argv) { return AfxWinMain(argc, argv); }
