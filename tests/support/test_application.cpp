// What the console's executable defines beside its dialogs: the board link
// and an application object (named as the console, so message boxes carry
// its caption), with the console's resources registered.
#include "board_link/board_link.h"
#include "platform/cwinapp.h"
#include "resources/resources.h"

namespace {
struct TestApplication : CWinApp {
  TestApplication() : CWinApp("QuorvelTest") { platform::SetResourceModule(&resources::ConsoleResources()); }
};
}  // namespace

CBoardLink theBoardLink;
TestApplication theTestApp;
