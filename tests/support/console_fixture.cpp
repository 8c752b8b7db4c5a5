/*
 * Turns the substitute's text log back into the frames written and the number of read calls.
 */
#include "support/console_fixture.h"

#include <sstream>

namespace testing_support {

std::vector<std::string> ConsoleTest::WrittenFrames() const {
  std::vector<std::string> frames;
  for (const std::string& line : sub.LogLines()) {
    if (line.rfind("write ", 0) != 0) continue;
    std::istringstream in(line.substr(6));
    // From "write 7 50 44 timeout=9" the handle 7 is skipped and the hex cells give "PD".
    std::string handle, cell, frame;
    in >> handle;
    while (in >> cell && cell.rfind("timeout=", 0) != 0) frame += static_cast<char>(std::stoi(cell, nullptr, 16));
    frames.push_back(frame);
  }
  return frames;
}

int ConsoleTest::ReadCalls() const {
  int count = 0;
  for (const std::string& line : sub.LogLines()) count += line.rfind("read ", 0) == 0;
  return count;
}

}  // namespace testing_support
