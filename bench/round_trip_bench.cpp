// Round trips on the simulated board (reply delay 1 ms):
//   console  - the "入力" handler of port B, from the click to the reply in the form;
//   library  - the same frame written and its reply read straight through the library;
// and the time-out path: a command the board never answers, 50 attempts.
//
// Run with LD_LIBRARY_PATH pointing at the simulated board's libmpusbapi.so.
#include <dlfcn.h>

#include <QApplication>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/bench_util.h"
#include "board_link/board_link.h"
#include "console/quorvel_test_dlg.h"
#include "platform/cwinapp.h"

namespace {

using Clock = std::chrono::steady_clock;
using bench::Median;

}  // namespace

int main(int argc, char** argv) {
  setenv("QUORVEL_SIM_QUIET", "1", 1);
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 400;
  QApplication app(argc, argv);
  AfxGetApp()->m_appName = "QuorvelTest";

  void* sim = dlopen("libmpusbapi.so", RTLD_NOW);
  if (!sim) {
    std::fprintf(stderr, "round_trip_bench: %s\n", dlerror());
    return 2;
  }
  auto setDelay = bench::Symbol<void (*)(unsigned)>(sim, "quorvel_sim_set_reply_delay_ms");
  auto setReport = bench::Symbol<void (*)(int)>(sim, "quorvel_sim_set_report");
  auto reset = bench::Symbol<void (*)()>(sim, "quorvel_sim_reset");
  auto open = bench::Symbol<HANDLE (*)(DWORD, const char*, const char*, DWORD, DWORD)>(sim, "_MPUSBOpen");
  auto write = bench::Symbol<DWORD (*)(HANDLE, const void*, DWORD, DWORD*, DWORD)>(sim, "_MPUSBWrite");
  auto read = bench::Symbol<DWORD (*)(HANDLE, void*, DWORD, DWORD*, DWORD)>(sim, "_MPUSBRead");
  auto close = bench::Symbol<BOOL (*)(HANDLE)>(sim, "_MPUSBClose");
  reset();
  setReport(0);
  setDelay(1);

  CQuorvelTestDlg dlg;
  AfxGetApp()->m_pMainWnd = &dlg;
  std::vector<double> consoleUs, libraryUs;
  double timeoutMs = 0, copyInUs = 0, copyOutUs = 0;
  bool allReplied = true;

  QTimer::singleShot(0, [&]() {
    // Warm up both paths, then alternate them so drift hits both alike.
    HANDLE w = open(0, "vid_04d8&pid_ff33", "\\MCHP_EP1", 0, 0);
    HANDLE r = open(0, "vid_04d8&pid_ff33", "\\MCHP_EP1", 1, 0);
    const char frame[] = "PI01\r";
    unsigned char buffer[129];
    for (int i = 0; i < rounds + 20; ++i) {
      auto consoleRound = [&]() {
        auto t0 = Clock::now();
        dlg.OnBnClickedInputB();
        auto t1 = Clock::now();
        allReplied = allReplied && dlg.m_strIn[1] == "FF";
        if (i >= 20) consoleUs.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
      };
      auto libraryRound = [&]() {
        DWORD n = 0;
        auto t0 = Clock::now();
        write(w, frame, 5, &n, 100);
        DWORD got = 0;
        while (read(r, buffer, 128, &got, 50) && got == 0) {
        }
        auto t1 = Clock::now();
        if (i >= 20) libraryUs.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
      };
      // Alternate which goes first, so neither always follows the other's wait.
      if (i % 2) {
        consoleRound();
        libraryRound();
      } else {
        libraryRound();
        consoleRound();
      }
    }
    close(w);
    close(r);

    // The form's two copies alone, for the record.
    auto u0 = Clock::now();
    for (int i = 0; i < 1000; ++i) dlg.UpdateData(TRUE);
    auto u1 = Clock::now();
    for (int i = 0; i < 1000; ++i) dlg.UpdateData(FALSE);
    auto u2 = Clock::now();
    copyInUs = std::chrono::duration<double, std::micro>(u1 - u0).count() / 1000;
    copyOutUs = std::chrono::duration<double, std::micro>(u2 - u1).count() / 1000;

    // The time-out path: in no-reply mode the board never answers PD.
    setDelay(0);
    dlg.m_bNoResponse = TRUE;
    dlg.UpdateData(FALSE);
    dlg.SendModeCommand();
    const int timeoutRuns = 2;
    auto t0 = Clock::now();
    for (int i = 0; i < timeoutRuns; ++i) dlg.SendCommand("PD0100", true);
    timeoutMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / timeoutRuns;
    dlg.EndDialog(IDCANCEL);
  });
  dlg.DoModal();
  // Closed while the simulated board's library is whole, as closing the
  // window does: left to the link's destructor at exit, the close would
  // reach the library after its own statics were destroyed.
  theBoardLink.CloseBoard();

  if (!allReplied) {
    std::fprintf(stderr, "round_trip_bench: the console did not read the reply every time\n");
    return 1;
  }
  const double console = Median(consoleUs), library = Median(libraryUs);
  const double expectedTimeoutMs = 50 * (50 + 10);
  std::printf("round trip, median of %d (reply delay 1 ms):\n", rounds);
  std::printf("  console handler to reply in form  %9.1f us\n", console);
  std::printf("  library write + read              %9.1f us\n", library);
  std::printf("  ratio console / library           %9.3f  (goal <= 1.02)\n", console / library);
  std::printf("  form copies: controls to fields %.1f us, fields to controls %.1f us\n", copyInUs, copyOutUs);
  std::printf("time-out path (50 attempts, 50 pauses):\n");
  std::printf("  measured %.1f ms, expected %.1f ms, ratio %.4f  (goal within 2 %%)\n", timeoutMs, expectedTimeoutMs,
              timeoutMs / expectedTimeoutMs);
  return 0;
}
