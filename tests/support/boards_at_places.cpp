/*
 * Runs the GoogleTest suite while three emulated boards live as locals, lent out as pointers in
 * the caller's vector.
 */
#include "support/boards_at_places.h"

#include <gtest/gtest.h>

#include <string>


namespace testing_support {

int RunTestsOnBoardsAtPlaces(int argc, char** argv, std::vector<EmulatedBoard*>& boards) {
  EnsureUmockdevPreload(argc, argv);
  EmulatedBoard first("1-1.4");
  // Built from first, so declared after it and destroyed before it.
  EmulatedBoard second(first, std::string("1-1.5"));
  EmulatedBoard third(first, std::string("2-3"));
  boards = {&first, &second, &third};
  ::testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  // The boards die on return; their pointers must not outlive them.
  boards.clear();
  return status;
}

}  // namespace testing_support
