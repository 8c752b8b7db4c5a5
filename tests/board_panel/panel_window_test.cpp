// The board panel's window, headless, and the panel serving real programs:
// quorvel runs as separate processes against the panel in this process.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QItemSelectionModel>
#include <QListView>
#include <QImage>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSpinBox>
#include <QTest>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>

#include "board_sim/hosted_board.h"
#include "board_panel/panel_server.h"
#include "board_panel/panel_window.h"
#include "support/child_process.h"
#include "platform/unix_socket.h"

namespace {

namespace fs = std::filesystem;
using board_sim::HostedBoard;
using board_panel::PanelServer;
using board_panel::PanelWindow;
using testing_support::ChildProcess;

// Looks a control up by the name a screen reader would announce, the handle these tests have on
// most of the window's controls. The type is part of the search, so a label and a spin box may
// share a name; the first match wins. A miss records a failure that does not stop the test and
// gives null, so a test that wants to end cleanly there must check the pointer.
template <class W>
W* ByName(QWidget* window, const QString& name) {
  for (W* w : window->findChildren<W*>()) {
    if (w->accessibleName() == name) return w;
  }
  ADD_FAILURE() << "no control named " << name.toStdString();
  return nullptr;
}

TEST(PanelWindow, ShowsTheBoardAsItStands) {
  board_sim::HostedBoard board;
  PanelWindow window(board);
  ASSERT_EQ(board.Open(1, 0, 0), board_sim::wire::OpenStatus::Ok);
  // The value is a mask with one bit per line, 0 for output and 1 for input, so 00 turns all eight
  // lines of port B into outputs.
  board.Write(1, "PD0100\r", 0);  // B all outputs
  // A5 is 1010 0101, so bits 0, 2, 5 and 7 are high and the rest low. The loop below works out
  // each expected lamp from the same number.
  board.Write(1, "PO01A5\r", 0);
  board.Write(1, "MD02\r", 0);
  board.Write(1, "LD010203\xB1\xB2Z\r", 0);
  QApplication::processEvents();  // the news of the board reaches the window as events
  window.Refresh();
  for (int bit = 0; bit < 8; ++bit) {
    EXPECT_TRUE(window.Led(1, bit)->output()) << bit;
    EXPECT_EQ(window.Led(1, bit)->high(), ((0xA5 >> bit) & 1) != 0) << bit;
    EXPECT_FALSE(window.Led(2, bit)->output());
    // C is still all inputs, so its lamps show the levels B puts on the plug: the same pattern,
    // but not marked as outputs.
    EXPECT_EQ(window.Led(2, bit)->high(), ((0xA5 >> bit) & 1) != 0) << "C reads B through the plug";
  }
  EXPECT_EQ(window.Led(1, 0)->accessibleName(), QStringLiteral("ポート B ビット 0: 出力 High"));
  EXPECT_EQ(window.Lcd()->LineText(1), QStringLiteral("  ｱｲZ               "));
  // The byte 0xB1 lies 0x10 past 0xA1, where the half-width block begins, and U+FF61 + 0x10 is
  // U+FF71.
  EXPECT_EQ(window.Lcd()->Cell(1, 2), QChar(0xFF71)) << "half-width katakana as the ROM has it";
  EXPECT_EQ(ByName<QLabel>(&window, QStringLiteral("モード"))->text(), QStringLiteral("モード: STN"));
  EXPECT_FALSE(window.Drive(1, 0)->isEnabled()) << "B is on the plug: the outside cannot drive it";
  EXPECT_TRUE(window.Drive(0, 0)->isEnabled());
  // Traffic waits outside the list until it is taken in, so the row count means nothing before
  // this call.
  window.TakeTraffic();
  // The four writes make the four rows. Opening the board adds no row, and no reply shows because
  // nothing here has called Read.
  ASSERT_EQ(window.Traffic()->rowCount(), 4) << "each frame; replies appear as they are read";
  EXPECT_TRUE(window.Traffic()->LineText(0).contains(QStringLiteral("▶受信  PD0100↵   50 44 30 31 30 30 0D")))
      << window.Traffic()->LineText(0).toStdString();
}

TEST(PanelWindow, ItsControlsDriveTheBoard) {
  board_sim::HostedBoard board;
  PanelWindow window(board);
  // The undriven inputs of A all read high, 0xFF, so pulling bit 0 low leaves 1111 1110, which is
  // 0xFE.
  window.Drive(0, 0)->click();  // A0 to low
  EXPECT_EQ(board.Model().Levels(0), 0xFE);
  ByName<QCheckBox>(&window, QStringLiteral("ループバックプラグ (B↔C)"))->click();
  EXPECT_FALSE(board.Model().Loopback());
  // Whether a drive button is enabled follows the board's state, and Refresh brings the buttons up
  // to date after the plug is pulled.
  window.Refresh();
  EXPECT_TRUE(window.Drive(2, 3)->isEnabled()) << "without the plug C's inputs can be driven";
  ByName<QSpinBox>(&window, QStringLiteral("A/D チャンネル 3 の入力"))->setValue(777);
  EXPECT_EQ(board.Model().AdcValue(3), 777);
  ByName<QCheckBox>(&window, QStringLiteral("ボードを抜く"))->click();
  EXPECT_FALSE(board.plugged());
  ByName<QCheckBox>(&window, QStringLiteral("応答しない"))->click();
  EXPECT_TRUE(board.faults().silent);
  ByName<QSpinBox>(&window, QStringLiteral("応答遅延"))->setValue(25);
  EXPECT_EQ(board.faults().delayMs, 25);
  // The entry at index 3 stands for code 4: the list begins at code 1, not 0. Choosing a code is
  // only half of it; the button below is what arms the fault.
  ByName<QComboBox>(&window, QStringLiteral("エラーコード"))->setCurrentIndex(3);
  ByName<QPushButton>(&window, QStringLiteral("次のフレームにエラー応答"))->click();
  EXPECT_EQ(board.faults().errorCode, 4);
  // The button arms the error for a single frame. The error for every frame has a checkbox of its
  // own.
  EXPECT_FALSE(board.faults().errorEvery);
  ByName<QComboBox>(&window, QStringLiteral("応答を壊す"))->setCurrentIndex(2);
  EXPECT_EQ(board.faults().garble, board_sim::Garble::WrongValue);
  window.Refresh();
  const QString faults = ByName<QLabel>(&window, QStringLiteral("故障"))->text();
  // All five faults are active together by now, so the summary has to list them side by side
  // rather than show only the latest.
  for (const char* shown : {"抜かれている", "応答しない", "応答遅延 25 ms", "ER04 を次のフレームに", "値を変えた応答"}) {
    EXPECT_TRUE(faults.contains(QString::fromUtf8(shown))) << faults.toStdString();
  }
  // A code set from outside (quorvel-board set fault error:1A) is shown as the board sends it.
  board.UpdateFaults([](board_sim::Faults& f) { f.errorCode = 0x1A; f.errorEvery = true; });
  window.Refresh();
  EXPECT_TRUE(ByName<QLabel>(&window, QStringLiteral("故障"))->text().contains(QStringLiteral("ER1A を")))
      << ByName<QLabel>(&window, QStringLiteral("故障"))->text().toStdString();
}

// A delay set from outside (`quorvel-board set fault delay:20000`) is shown
// as it is, and the panel's box reaches every delay the board takes.
TEST(PanelWindow, ShowsEveryDelayTheBoardTakes) {
  board_sim::HostedBoard board;
  PanelWindow window(board);
  auto* delay = ByName<QSpinBox>(&window, QStringLiteral("応答遅延"));
  ASSERT_NE(delay, nullptr);
  // Setting the delay on the board and not in the box checks the other direction: the window must
  // follow a change it did not make.
  board.UpdateFaults([](board_sim::Faults& f) { f.delayMs = 20000; });
  window.Refresh();
  EXPECT_EQ(delay->value(), 20000);
  // Refresh sets the spin box from the board. If that counted as an edit by the user, a box with a
  // smaller range would write its clipped value back and change the fault.
  EXPECT_EQ(board.faults().delayMs, 20000) << "showing the delay leaves it as it was";
  EXPECT_TRUE(ByName<QLabel>(&window, QStringLiteral("故障"))->text().contains(QStringLiteral("応答遅延 20000 ms")));
  // This line and the ones below pin both limits to each other. If the box went higher than the
  // board, the board would hold less than the box's maximum; if it stopped lower, adding 1 would
  // still raise the board's delay.
  delay->setValue(delay->maximum());
  EXPECT_EQ(board.faults().delayMs, delay->maximum());
  board.UpdateFaults([](board_sim::Faults& f) { f.delayMs += 1; });
  EXPECT_EQ(board.faults().delayMs, delay->maximum()) << "the box's maximum is the board's";
}

// The size and place have to survive through the saved settings alone, since the first window is
// closed and destroyed before the second is built. What is saved here stays for the tests that run
// later in this process, which is why some of them start from FreshPanel.
TEST(PanelWindow, KeepsItsSizeAndPlaceBetweenRuns) {
  board_sim::HostedBoard board;
  QSize size;
  {
    PanelWindow first(board);
    first.show();
    // Odd amounts off the opening size, so that a second window merely opening at its default size
    // cannot pass.
    first.resize(first.width() - 37, first.height() - 23);
    first.move(60, 45);
    QApplication::processEvents();
    size = first.size();
    first.close();
  }
  PanelWindow second(board);
  second.show();
  QApplication::processEvents();
  EXPECT_EQ(second.size(), size);
  EXPECT_EQ(second.pos(), QPoint(60, 45));
}

// Pixels of the LCD's glass lit by the backlight.
int BacklitPixels(board_panel::LcdView* lcd) {
  // Renders the widget to an image, so the count is of what is really painted and not of the
  // widget's state. Lit cells have a green of 188 and ink one of 40, so a threshold of 150 counts
  // the glass and leaves out the characters.
  const QImage image = lcd->grab().toImage();
  int lit = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) lit += QColor(image.pixel(x, y)).green() > 150;
  }
  return lit;
}

TEST(PanelWindow, AnUnpluggedBoardIsDark) {
  HostedBoard board;
  PanelWindow window(board);
  ASSERT_EQ(board.Open(1, 0, 0), board_sim::wire::OpenStatus::Ok);
  board.Write(1, "MD02\r", 0);
  board.Write(1, "LD000004TEXT\r", 0);
  window.Refresh();
  ASSERT_TRUE(window.Led(1, 0)->lit()) << "inputs read high through the pull-ups";
  ASSERT_EQ(window.Lcd()->LineText(0).left(4), QStringLiteral("TEXT"));
  const int backlit = BacklitPixels(window.Lcd());
  // Makes sure the glass was lit to begin with; without this, the zero expected after unplugging
  // would prove nothing.
  ASSERT_GT(backlit, 1000);

  board.SetPlugged(false);
  window.Refresh();
  for (int port = 0; port < 3; ++port) {
    for (int bit = 0; bit < 8; ++bit) {
      EXPECT_FALSE(window.Led(port, bit)->lit()) << port << bit;
      // The lamp's spoken name must change along with its colour, or a screen reader would still
      // report a level on a board without power.
      EXPECT_TRUE(window.Led(port, bit)->accessibleName().endsWith(QStringLiteral("電源なし"))) << port << bit;
    }
  }
  for (int line = 0; line < board_facts::kLcdLines; ++line) {
    EXPECT_EQ(window.Lcd()->LineText(line), QString(20, QChar(u' '))) << line;
  }
  EXPECT_EQ(BacklitPixels(window.Lcd()), 0) << "no backlight";
  // The description is a second copy of the LCD's text for screen readers, so it has to be emptied
  // as well.
  EXPECT_FALSE(window.Lcd()->accessibleDescription().contains(QStringLiteral("TEXT")));

  board.SetPlugged(true);  // powers up afresh: every line an input, the LCD blank but lit
  window.Refresh();
  EXPECT_TRUE(window.Led(1, 0)->lit());
  // Half the earlier count is enough to tell lit from dark; an exact match would not hold, as the
  // text that covered some of the pixels is gone.
  EXPECT_GT(BacklitPixels(window.Lcd()), backlit / 2) << "lit again";
}

TEST(PanelWindow, ExternalInputButtonsServeInputLinesOnly) {
  HostedBoard board;
  PanelWindow window(board);
  // With the plug in, every line of B and C is closed to outside driving, so it has to come out
  // before the direction of each line can decide anything.
  board.SetLoopback(false);
  ASSERT_EQ(board.Open(1, 0, 0), board_sim::wire::OpenStatus::Ok);
  // F0 is 1111 0000: the zeros in bits 0 to 3 make outputs, the ones in bits 4 to 7 leave inputs.
  // B gets no such frame and keeps the all-input state it started with.
  board.Write(1, "PD00F0\r", 0);  // A: bits 0-3 outputs, 4-7 inputs
  board.Write(1, "PD020F\r", 0);  // C: bits 0-3 inputs, 4-7 outputs
  window.Refresh();
  for (int bit = 0; bit < 8; ++bit) {
    EXPECT_EQ(window.Drive(0, bit)->isEnabled(), bit >= 4) << "A" << bit;
    EXPECT_TRUE(window.Drive(1, bit)->isEnabled()) << "B" << bit << " is all inputs";
    EXPECT_EQ(window.Drive(2, bit)->isEnabled(), bit < 4) << "C" << bit;
  }
  // The plug overrides direction: even the lines of B and C that are still inputs must be closed
  // to outside driving now.
  board.SetLoopback(true);
  window.Refresh();
  for (int bit = 0; bit < 8; ++bit) {
    EXPECT_FALSE(window.Drive(1, bit)->isEnabled()) << "B" << bit << " is driven through the plug";
    EXPECT_FALSE(window.Drive(2, bit)->isEnabled()) << "C" << bit << " is driven through the plug";
  }
  // Directions live in the powered board. Without power the lower half of A stops being outputs,
  // so all eight of its buttons become usable.
  board.SetPlugged(false);
  window.Refresh();
  for (int bit = 0; bit < 8; ++bit) {
    EXPECT_TRUE(window.Drive(0, bit)->isEnabled()) << "without power no line of A is an output";
  }
}

// A panel that opens as a first start does, without a place saved by another test.
std::unique_ptr<PanelWindow> FreshPanel(HostedBoard& board) {
  // The organisation and application names and the key must be the ones the window saves under, or
  // this removes nothing. The temporary object is gone at the end of the statement, before the new
  // window looks for a saved place.
  QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("quorvel"), QStringLiteral("quorvel-board"))
      .remove(QStringLiteral("geometry"));
  return std::make_unique<PanelWindow>(board);
}

// What of the sheet of the board's parts is out of the window's view, left to
// scroll to: the horizontal and vertical excess.
QSize HiddenPart(PanelWindow& window) {
  // A scroll bar's maximum is how far it can travel, which is the part of the sheet beyond the
  // viewport; zero means that everything fits in that direction.
  QScrollArea* area = window.ScrollArea();
  return {area->horizontalScrollBar()->maximum(), area->verticalScrollBar()->maximum()};
}

TEST(PanelWindow, OpensWithinTheScreenAndScrollsToWhatDoesNotFit) {
  HostedBoard board;
  auto window = FreshPanel(board);
  window->show();
  QApplication::processEvents();
  // The limit comes from the screen the window opened on, so the test holds for any screen size.
  // The margins of 16 and 48 pixels are what a frame and title bar may take up.
  const QRect room = window->screen()->availableGeometry();
  // Room for a window manager's frame and title bar.
  EXPECT_LE(window->width(), room.width() - 16);
  EXPECT_LE(window->height(), room.height() - 48);
  // Smaller than the board's parts can give to: the window scrolls, and
  // every part is reached whole at the scroll's end, never cut off.
  for (const QSize size : {QSize(420, 300), QSize(window->Sheet()->minimumSizeHint().width() + 40, 300),
                           QSize(420, window->Sheet()->minimumSizeHint().height() + 40)}) {
    // The three sizes are worked out before the first resize: one small in both directions, one
    // with 40 pixels to spare in width, one with 40 to spare in height. Each way of scrolling is
    // so met alone and together with the other.
    window->resize(size);
    QApplication::processEvents();
    const QSize least = window->Sheet()->minimumSizeHint();
    const QSize view = window->ScrollArea()->viewport()->size();
    // The sheet may be larger than the view but never smaller than its minimum; squeezed below
    // that, its parts would be cut off with nothing to scroll to.
    EXPECT_GE(window->Sheet()->width(), least.width()) << size.width() << "x" << size.height();
    EXPECT_GE(window->Sheet()->height(), least.height()) << size.width() << "x" << size.height();
    // A sheet 900 wide in a view 400 wide must leave 500 to scroll. Where the sheet is no larger
    // than the view, expandedTo lifts a negative difference to zero.
    EXPECT_EQ(HiddenPart(*window), (window->Sheet()->size() - view).expandedTo(QSize(0, 0)))
        << size.width() << "x" << size.height();
    window->ScrollArea()->horizontalScrollBar()->setValue(window->ScrollArea()->horizontalScrollBar()->maximum());
    window->ScrollArea()->verticalScrollBar()->setValue(window->ScrollArea()->verticalScrollBar()->maximum());
    QApplication::processEvents();
    // Mapped to the viewport's coordinates, so the position already includes how far the sheet is
    // scrolled.
    const QRect traffic(window->TrafficList()->mapTo(window->ScrollArea()->viewport(), QPoint(0, 0)),
                        window->TrafficList()->size());
    // QRect::right() is left + width - 1, the last pixel inside, so it is compared with the view's
    // last pixel and not with its width.
    EXPECT_LE(traffic.right(), view.width() - 1) << "the traffic list's right edge is reached";
  }
}

TEST(PanelWindow, ItsPartsGiveBeforeTheWindowScrolls) {
  HostedBoard board;
  auto window = FreshPanel(board);
  window->show();
  // Both hints are read before the resize and before any fault is set. The least width is the
  // fixed measure that the end of the test compares with.
  const QSize least = window->Sheet()->minimumSizeHint(), wanted = window->Sheet()->sizeHint();
  ASSERT_LT(least.width(), wanted.width()) << "nothing gives";
  // Just the least width the parts give to: nothing to scroll, the LCD
  // narrower than it wants and whole, the traffic list narrower too.
  window->resize(least.width(), std::max(least.height(), wanted.height()));
  QApplication::processEvents();
  // The window was given exactly the sheet's least width, so this also shows that the window
  // itself takes nothing off the width around the sheet.
  EXPECT_EQ(HiddenPart(*window), QSize(0, 0));
  board_panel::LcdView* lcd = window->Lcd();
  EXPECT_LT(lcd->width(), lcd->sizeHint().width());
  EXPECT_LT(window->TrafficList()->width(), window->TrafficList()->sizeHint().width());
  // The last cell of the last line is the one furthest right and down, so if it fits, the cells
  // above it and to its left fit too.
  EXPECT_TRUE(lcd->rect().contains(lcd->CellRect(board_facts::kLcdLines - 1, board_facts::kLcdColumns - 1)));
  // Every fault at once is a long summary: it wraps, the window keeps its width.
  board.SetPlugged(false);
  board.UpdateFaults([](board_sim::Faults& f) { f.silent = true; });
  board.UpdateFaults([&](board_sim::Faults& f) { f.delayMs = 1500; });
  board.UpdateFaults([](board_sim::Faults& f) { f.errorCode = 0x03; f.errorEvery = true; });
  board.UpdateFaults([](board_sim::Faults& f) { f.garble = board_sim::Garble::WrongValue; });
  window->Refresh();
  QApplication::processEvents();
  // The fault summary must not count with its full length in one line. If it did, the sheet's
  // minimum would grow with the text and a horizontal scroll bar would appear. Only the width is
  // checked, as wrapped text may need more height.
  EXPECT_EQ(window->Sheet()->minimumSizeHint().width(), least.width());
  EXPECT_EQ(HiddenPart(*window).width(), 0);
}

// The LCD at the width the window gives it: each character drawn inside its
// cell, the cells inside the LCD, none on another.
class LcdWidth : public ::testing::TestWithParam<const char*> {};

TEST_P(LcdWidth, DrawsEveryCellWhole) {
  // A view on its own, without a window, so that no layout interferes with the width under test.
  // The parameter is a word and not a number because the widths have to be asked of a live widget,
  // which needs the application object created in main.
  board_panel::LcdView lcd;
  const std::string param = GetParam();
  const int width = param == "least"  ? lcd.minimumSizeHint().width()
                    : param == "half" ? (lcd.minimumSizeHint().width() + lcd.sizeHint().width()) / 2
                                      : lcd.sizeHint().width();
  // The height follows from the width, as a layout would ask for it, so the characters keep their
  // proportions when the view is narrowed.
  lcd.resize(width, lcd.heightForWidth(width));
  EXPECT_LE(lcd.height(), lcd.sizeHint().height());
  // Each of the four lines has 20 characters and no blanks, so every cell must show ink. The rows
  // mix capitals, digits and tall signs, katakana bytes B1 to C4, and W, the widest letter.
  lcd.SetLines({"ABCDEFGHIJKLMNOPQRST", "0123456789}|{zyxwvut", "\xB1\xB2\xB3\xB4\xB5\xB6\xB7\xB8\xB9\xBA\xBB\xBC\xBD\xBE\xBF\xC0\xC1\xC2\xC3\xC4",
                "WWWWWWWWWWWWWWWWWWWW"});
  const QImage image = lcd.grab().toImage();
  const QRect whole = lcd.rect();
  for (int line = 0; line < board_facts::kLcdLines; ++line) {
    for (int column = 0; column < board_facts::kLcdColumns; ++column) {
      const QRect cell = lcd.CellRect(line, column);
      ASSERT_TRUE(whole.contains(cell)) << line << "," << column;
      // Comparing each cell with the one to its left and the one above covers each pair of direct
      // neighbours once.
      if (column > 0) {
        EXPECT_FALSE(cell.intersects(lcd.CellRect(line, column - 1))) << line << "," << column;
      }
      if (line > 0) {
        EXPECT_FALSE(cell.intersects(lcd.CellRect(line - 1, column))) << line << "," << column;
      }
      // Ink: the characters' dark green (40) on the light cells (188), a pixel at least a quarter covered.
      const auto inked = [&](int x, int y) { return QColor(image.pixel(x, y)).green() < 150; };
      // From 188 down to 40 is 148 steps, and the threshold of 150 lies 38 below the cell's
      // colour, about a quarter of the way. Ink in the cell's first or last pixel column would
      // mean the character reaches its side edge, so those two columns are counted separately.
      int ink = 0, inkOnEdges = 0;
      for (int y = cell.top(); y <= cell.bottom(); ++y) {
        for (int x = cell.left(); x <= cell.right(); ++x) ink += inked(x, y);
        inkOnEdges += inked(cell.left(), y) + inked(cell.right(), y);
      }
      EXPECT_GT(ink, 0) << "no character drawn in cell " << line << "," << column;
      EXPECT_EQ(inkOnEdges, 0) << "the character is cut off by its cell " << line << "," << column;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Widths, LcdWidth, ::testing::Values("least", "half", "wanted"));

// The traffic list's history: the newest lines, whatever the batches.
struct HistoryCase {
  const char* name;
  // The most rows the model keeps; older ones give way to newer ones.
  std::size_t capacity;
  int lines;
  int flushEvery;  // lines posted between batches taken in
};

class TrafficHistory : public ::testing::TestWithParam<HistoryCase> {};

TEST_P(TrafficHistory, KeepsTheNewestLinesAndCountsTheRest) {
  const HistoryCase& c = GetParam();
  board_panel::TrafficModel model(c.capacity, 1000);
  for (int i = 0; i < c.lines; ++i) {
    // The index serves as the time, so times rise strictly and any row out of order or repeated is
    // caught by the last loop.
    model.Post({static_cast<double>(i), board_sim::TrafficEntry::Note, "line " + std::to_string(i)});
    if ((i + 1) % c.flushEvery == 0) model.Flush();
  }
  // Takes in what the last full batch left over: 25 lines in batches of 4 are flushed up to the
  // 24th, and the 25th is still waiting here.
  model.Flush();
  const int kept = static_cast<int>(std::min<std::size_t>(c.capacity, static_cast<std::size_t>(c.lines)));
  ASSERT_EQ(model.rowCount(), kept);
  EXPECT_EQ(model.dropped(), static_cast<std::size_t>(c.lines - kept));
  EXPECT_EQ(model.Entry(kept - 1).bytes, "line " + std::to_string(c.lines - 1)) << "the newest line is last";
  if (c.lines - kept <= c.flushEvery) {
    // Nothing dropped while waiting: the rows are the newest, in order.
    EXPECT_EQ(model.Entry(0).bytes, "line " + std::to_string(c.lines - kept));
  }
  // Stops at the first pair out of order, as every later pair would only repeat the message.
  for (int row = 1; row < kept; ++row) ASSERT_LT(model.Entry(row - 1).timeMs, model.Entry(row).timeMs);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TrafficHistory,
    ::testing::Values(HistoryCase{"FewerThanItHolds", 10, 7, 1}, HistoryCase{"OneAtATime", 10, 25, 1},
                      HistoryCase{"InBatches", 10, 25, 4}, HistoryCase{"OneBatchLargerThanTheHistory", 10, 25, 1000},
                      HistoryCase{"AWindowThatNeverTakesThemIn", 8, 1000, 100000}),
    [](const ::testing::TestParamInfo<HistoryCase>& info) { return std::string(info.param.name); });

TEST(PanelWindow, TrafficLinesShowWhichWayAndTheWholeFrame) {
  HostedBoard board;
  PanelWindow window(board);
  window.show();
  ASSERT_EQ(board.Open(1, 0, 0), board_sim::wire::OpenStatus::Ok);
  ASSERT_EQ(board.Open(1, 1, 0), board_sim::wire::OpenStatus::Ok);
  board.Write(1, "MD02\r", 0);
  // The length field is hexadecimal: 14 is 20, made up of 8 characters for "Quorvel " with its
  // space, 5 katakana bytes and 7 for " tests!". The voicing marks are bytes, and so cells, of
  // their own.
  const std::string lcd = "LD000014Quorvel \xCE\xDE\xB0\xC4\xDE tests!\r";  // a whole LCD line
  board.Write(1, lcd, 1000);
  std::string reply;
  // Replies become traffic lines as they are read, so this reads until nothing is ready. The body
  // is empty because only the lines in the traffic matter here.
  while (board.Read(1, 64, 5000, reply) == HostedBoard::ReadState::Ready) {
  }
  window.TakeTraffic();
  board_panel::TrafficModel* model = window.Traffic();
  // Two frames and then their two replies: row 1 is the LCD frame and row 3 the answer to it.
  ASSERT_EQ(model->rowCount(), 4);
  const QString frame = model->LineText(1);
  EXPECT_TRUE(frame.contains(QStringLiteral("▶受信  LD000014Quorvel ﾎﾞｰﾄﾞ tests!↵"))) << frame.toStdString();
  // The expected hex is made from the raw frame, closing carriage return included, so a line that
  // shortened its bytes would fail.
  EXPECT_TRUE(frame.endsWith(board_panel::TrafficHex(lcd))) << "every byte of the frame";
  EXPECT_TRUE(model->LineText(3).contains(QStringLiteral("◀返信  LD000014↵"))) << model->LineText(3).toStdString();
  EXPECT_EQ(model->data(model->index(1), Qt::ToolTipRole).toString(), frame);
  EXPECT_NE(model->data(model->index(1), Qt::ForegroundRole), model->data(model->index(3), Qt::ForegroundRole))
      << "frames and replies in different colours";
  // However narrow the list, the selected line is shown whole.
  window.TrafficList()->setCurrentIndex(model->index(1));
  EXPECT_EQ(ByName<QLabel>(&window, QStringLiteral("選択した行"))->text(), frame);
}

TEST(PanelWindow, AFullHistorySaysWhatItDroppedAndStillCopiesAndSaves) {
  HostedBoard board;
  PanelWindow window(board);
  ASSERT_EQ(board.Open(1, 0, 0), board_sim::wire::OpenStatus::Ok);
  const int capacity = static_cast<int>(window.Traffic()->capacity());
  // Each write is one line and no reply is read, so exactly 250 lines more than the list holds are
  // posted before the window takes any in.
  for (int i = 0; i < capacity + 250; ++i) board.Write(1, "PI01\r", i * 1000);
  QLabel* dropped = ByName<QLabel>(&window, QStringLiteral("削除した古い行"));
  window.TakeTraffic();
  EXPECT_EQ(window.Traffic()->rowCount(), capacity);
  // isHidden asks whether the label itself was hidden. isVisible would be false in any case,
  // because this window is never shown.
  EXPECT_FALSE(dropped->isHidden());
  EXPECT_TRUE(dropped->text().contains(QStringLiteral("古い 250 行は削除しました"))) << dropped->text().toStdString();

  // The last row is selected before the first on purpose: the copy must follow the order of the
  // rows, not the order in which they were selected.
  window.TrafficList()->selectionModel()->select(window.Traffic()->index(capacity - 1),
                                                 QItemSelectionModel::Select);
  window.TrafficList()->selectionModel()->select(window.Traffic()->index(0), QItemSelectionModel::Select);
  ByName<QPushButton>(&window, QStringLiteral("選択した行をコピー"))->click();
  EXPECT_EQ(QApplication::clipboard()->text(),
            window.Traffic()->LineText(0) + "\n" + window.Traffic()->LineText(capacity - 1))
      << "selected lines, in order";

  // The process id in the name keeps test runs at the same time from writing to one file.
  const fs::path file = fs::temp_directory_path() / ("quorvel-traffic-" + std::to_string(getpid()) + ".txt");
  QString why;
  ASSERT_TRUE(window.SaveTraffic(QString::fromStdString(file.string()), why)) << why.toStdString();
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  fs::remove(file);
  // The extra line is the heading that tells how many older lines are not in the file.
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(capacity) + 1);
  EXPECT_NE(lines[0].find("250"), std::string::npos) << "the file says what was dropped: " << lines[0];
  EXPECT_EQ(lines.back(), window.Traffic()->LineText(capacity - 1).toStdString());
  // The folder does not exist, so the file cannot be created. The call has to return false and
  // name the path in its reason, since that text is what the user gets to see.
  EXPECT_FALSE(window.SaveTraffic(QStringLiteral("/nonexistent/traffic.txt"), why));
  EXPECT_TRUE(why.contains(QStringLiteral("/nonexistent/traffic.txt"))) << why.toStdString();

  ByName<QPushButton>(&window, QStringLiteral("通信記録をクリア"))->click();
  EXPECT_EQ(window.Traffic()->rowCount(), 0);
  // Clearing also resets the count of dropped lines, or an empty list would still claim to have
  // lost some.
  EXPECT_TRUE(dropped->isHidden());
}

TEST(PanelWindow, EveryControlHasAnAccessibleName) {
  board_sim::HostedBoard board;
  PanelWindow window(board);
  for (QWidget* w : window.findChildren<QWidget*>()) {
    // These are the kinds of widget a user operates or reads a state from. Plain labels and
    // containers are left out, as they need no name of their own.
    const bool control = qobject_cast<QAbstractButton*>(w) || qobject_cast<QComboBox*>(w) ||
                         qobject_cast<QAbstractSpinBox*>(w) || qobject_cast<QAbstractSlider*>(w) ||
                         qobject_cast<QAbstractItemView*>(w) || dynamic_cast<board_panel::LedView*>(w);
    // Qt gives the helper widgets inside its own controls object names starting with qt_; those
    // are not the panel's to name.
    if (!control || w->parentWidget() == nullptr || w->objectName().startsWith("qt_")) continue;
    // Asks whether the widget would show if the window did. The window is never shown here, so
    // isVisible would skip every control and the test would check nothing.
    if (!w->isVisibleTo(&window)) continue;
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
    ASSERT_NE(a, nullptr);
    EXPECT_FALSE(a->text(QAccessible::Name).isEmpty()) << w->metaObject()->className();
  }
}

// The panel in this process; programs as children.
class PanelWithPrograms : public ::testing::Test {
 protected:
  void SetUp() override {
    // A folder for each process, so runs at the same time do not meet at one socket.
    runtime = fs::temp_directory_path() / ("quorvel-panel-" + std::to_string(getpid()));
    fs::create_directories(runtime);
    // Replaces whatever the umask left, so that only the owner can enter the folder.
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    // Has to be set before the server listens, because the socket goes into this folder. The
    // children are told of the same folder through Env.
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    window = std::make_unique<PanelWindow>(board);
    server = std::make_unique<PanelServer>(board);
    QString why;
    ASSERT_TRUE(server->Listen(why)) << why.toStdString();
  }
  void TearDown() override {
    // The server goes first, so no client is served while the window is taken down, and the folder
    // goes last, when the socket in it is no longer in use.
    server.reset();
    window.reset();
    fs::remove_all(runtime);
  }
  // Runs quorvel on the simulated library while the panel serves it.
  testing_support::Finished Quorvel(const std::vector<std::string>& args, const std::string& input = {}) {
    // The panel serves its clients from this thread's event loop, so the wait must alternate
    // between short polls of the child and processing events. A plain blocking wait would leave
    // the child waiting for a panel that cannot answer.
    ChildProcess child(Args(args), Env(), input);
    while (!child.Wait(std::chrono::milliseconds(1))) QApplication::processEvents();
    return {child.ExitCode(), child.Out(), child.Err()};
  }
  std::vector<std::string> Args(std::vector<std::string> args) const {
    // Takes a copy and puts the program in front, so {"in", "A"} becomes the path of quorvel,
    // "in", "A".
    args.insert(args.begin(), QUORVEL_EXE);
    return args;
  }
  std::vector<std::string> Env() const {
    // The runtime folder leads the child to this panel's socket, and the library path makes it
    // load the simulated library. The UTF-8 locale lets scripts and output carry katakana whatever
    // the locale of the machine.
    return {"XDG_RUNTIME_DIR=" + runtime.string(), "LD_LIBRARY_PATH=" SIM_DIR, "QUORVEL_SIM_QUIET=1",
            "QUORVEL_SIM_PANEL", "LC_ALL=C.UTF-8"};
  }
  void Settle(int ms) {
    // Keeps the event loop running for the whole time, for effects that give no signal when they
    // are done. The steady clock keeps a change of the system time from shortening or stretching
    // the wait.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) QApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  bool TrafficMentions(const QString& text) const {
    // Takes in what is waiting first, so a caller need not. The search covers the whole list,
    // lines from earlier steps of the same test included, so the text looked for should be one
    // that only the step in question produces.
    window->TakeTraffic();
    for (int i = 0; i < window->Traffic()->rowCount(); ++i) {
      if (window->Traffic()->LineText(i).contains(text)) return true;
    }
    return false;
  }

  fs::path runtime;
  // Declared before the window and the server, which are both built on it, so that it is destroyed
  // after them.
  board_sim::HostedBoard board;
  std::unique_ptr<PanelWindow> window;
  std::unique_ptr<PanelServer> server;
};

TEST_F(PanelWithPrograms, TheLcdShowsWhatAProgramWrites) {
  const auto r = Quorvel({"run", "-"}, "mode stn\nlcd --at 20 'ﾃｽﾄ OK'\n");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  Settle(20);
  EXPECT_EQ(window->Lcd()->LineText(1), QStringLiteral("ﾃｽﾄ OK              "));
  EXPECT_TRUE(TrafficMentions(QStringLiteral("◀返信  LD")));
}

TEST_F(PanelWithPrograms, AnInputDrivenOnThePanelIsWhatTheProgramReads) {
  window->Drive(0, 0)->click();
  const auto r = Quorvel({"in", "A"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // The program runs after the click, so FE shows that the level set on the panel went through the
  // socket: all lines high but bit 0.
  EXPECT_EQ(r.out, "in A: FE\n");
}

TEST_F(PanelWithPrograms, FaultsReachTheProgram) {
  // Only the named field is changed; the other faults stay as they are. Silence therefore has to
  // be taken back below before the next fault is tried.
  board.UpdateFaults([](board_sim::Faults& f) { f.silent = true; });
  auto r = Quorvel({"in", "B"});
  EXPECT_EQ(r.exitCode, 4) << r.err;
  EXPECT_NE(r.err.find("no reply within 3 s"), std::string::npos);
  board.UpdateFaults([](board_sim::Faults& f) { f.silent = false; });

  board.SetPlugged(false);
  r = Quorvel({"in", "B"});
  // The exit codes tell the failures apart: 4 when a reply never came, 3 when the board could not
  // be opened, 5 when the board answered with an error or with something unusable.
  EXPECT_EQ(r.exitCode, 3) << r.err;
  EXPECT_TRUE(TrafficMentions(QStringLiteral("board unplugged")));
  EXPECT_TRUE(TrafficMentions(QStringLiteral("refused: the board is unplugged")));
  board.SetPlugged(true);
  r = Quorvel({"in", "B"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(TrafficMentions(QStringLiteral("board plugged back in")));

  board.UpdateFaults([](board_sim::Faults& f) { f.errorCode = 2; f.errorEvery = false; });
  r = Quorvel({"in", "B"});
  EXPECT_EQ(r.exitCode, 5);
  EXPECT_NE(r.err.find("ER02: checksum wrong or missing"), std::string::npos) << r.err;
  // The ER02 above was armed for one frame and the run before used it up. This run has to meet the
  // shortened reply alone, and its message names PI01, the frame that reads port B.
  board.UpdateFaults([](board_sim::Faults& f) { f.garble = board_sim::Garble::Short; });
  r = Quorvel({"in", "B"});
  EXPECT_EQ(r.exitCode, 5);
  EXPECT_NE(r.err.find("does not answer PI01"), std::string::npos) << r.err;
}

TEST_F(PanelWithPrograms, ASecondProgramFindsTheBoardBusy) {
  // The first program has to keep the board for as long as the test needs, so it samples with a
  // count of 0 and goes on until it is interrupted.
  ChildProcess holder(Args({"--format", "csv", "run", "-"}), Env(), "mode adc\nadc 0 --count 0 --interval 20\n");
  // Waits for the program to open the board, up to 500 turns of 5 ms or about 2.5 s, and goes on
  // as soon as it has. Starting the second program earlier could let it win the board instead.
  for (int i = 0; i < 500 && board.holder() == 0; ++i) Settle(5);
  ASSERT_NE(board.holder(), 0) << holder.Err();
  const auto second = Quorvel({"in", "B"});
  EXPECT_EQ(second.exitCode, 3);
  EXPECT_NE(second.err.find("held by another program"), std::string::npos) << second.err;
  Settle(20);
  EXPECT_TRUE(TrafficMentions(QStringLiteral("refused: the board is held by program"))) << "a line of its own";
  holder.Signal(SIGINT);
  while (!holder.Wait(std::chrono::milliseconds(1))) QApplication::processEvents();
  // 130 is 128 + 2, the usual exit status for a program ended by SIGINT.
  EXPECT_EQ(holder.ExitCode(), 130) << "a script cut short: " << holder.Err();
  Settle(20);
  EXPECT_EQ(board.holder(), 0) << "the holder let go when it ended";
}

TEST_F(PanelWithPrograms, ClosingThePanelIsAnUnplugForTheProgram) {
  // Slows the program down: 400 reads with at least 5 ms each take 2 s or more, so it is still in
  // the middle of its script when the server goes away some 50 ms after the board was opened.
  board.UpdateFaults([&](board_sim::Faults& f) { f.delayMs = 5; });
  std::string script = "mode pio\n";
  for (int i = 0; i < 400; ++i) script += "in B\n";
  ChildProcess program(Args({"run", "-"}), Env(), script);
  for (int i = 0; i < 500 && board.holder() == 0; ++i) Settle(5);
  Settle(50);
  // Only the server goes, and with it the connections. The board and the window stay, so what the
  // program sees is the loss of its link and not a fault set on the board.
  server.reset();  // the panel goes away
  while (!program.Wait(std::chrono::milliseconds(1))) QApplication::processEvents();
  EXPECT_EQ(program.ExitCode(), 4) << program.Err();
  EXPECT_NE(program.Err().find("unplugged?"), std::string::npos) << program.Err();
}

TEST_F(PanelWithPrograms, ControlChangesAreLinesOfTheirOwn) {
  // The panel's own program acts as a client here and sends its change to the panel in this
  // process, so events have to be processed until it ends.
  ChildProcess set({PANEL_EXE, "set", "input", "A=C3"}, Env());
  while (!set.Wait(std::chrono::milliseconds(1))) QApplication::processEvents();
  EXPECT_EQ(set.ExitCode(), 0) << set.Err();
  ChildProcess refused({PANEL_EXE, "set", "fault", "sometimes"}, Env());
  while (!refused.Wait(std::chrono::milliseconds(1))) QApplication::processEvents();
  EXPECT_EQ(refused.ExitCode(), 2) << refused.Err();
  Settle(20);
  EXPECT_EQ(board.Model().InputLevels(0), 0xC3);
  // The dot marks a line that is neither a frame nor a reply. A refused change gets such a line
  // too, so the record shows attempts as well as effects.
  EXPECT_TRUE(TrafficMentions(QStringLiteral("●      set input A=C3")));
  EXPECT_TRUE(TrafficMentions(QStringLiteral("●      set fault sometimes refused:")));
  window->Refresh();
  // C3 is 1100 0011, so bit 2 is low and its button reads L.
  EXPECT_EQ(window->Drive(0, 2)->text(), QStringLiteral("L")) << "the window shows what set changed";
}

TEST_F(PanelWithPrograms, TheFaultControlsShowTheFaultSetFromOutside) {
  auto* code = ByName<QComboBox>(window.get(), QStringLiteral("エラーコード"));
  auto* every = ByName<QCheckBox>(window.get(), QStringLiteral("すべてのフレームにエラー応答"));
  // Both pointers are used in every round below, so a missing control has to end the test here.
  ASSERT_TRUE(code && every);
  struct Case {
    const char* list;
    int code;
    bool every;
    QString shown;
  };
  // The order matters: the second case must clear the "every frame" mark the first one set, and
  // the third must set it again. Codes are hexadecimal, and 7f in lower case is shown as ER7F.
  for (const Case& c : {Case{"error:03:every", 3, true, QStringLiteral("ER03")},
                        Case{"error:05", 5, false, QStringLiteral("ER05")},
                        Case{"error:7f:every", 0x7F, true, QStringLiteral("ER7F")}}) {
    ChildProcess set({PANEL_EXE, "set", "fault", c.list}, Env());
    while (!set.Wait(std::chrono::milliseconds(1))) QApplication::processEvents();
    ASSERT_EQ(set.ExitCode(), 0) << set.Err();
    window->Refresh();
    EXPECT_EQ(code->currentData().toInt(), c.code) << c.list << ": " << code->currentText().toStdString();
    EXPECT_TRUE(code->currentText().startsWith(c.shown)) << c.list << ": " << code->currentText().toStdString();
    EXPECT_EQ(every->isChecked(), c.every) << c.list;
    // Refresh selects an entry in the list to show the code. That must not count as the user
    // choosing it, or looking at the fault would change it.
    EXPECT_EQ(board.faults().errorCode, c.code) << "showing the code changed nothing on the board";
  }
}

// A raw connection to the panel's socket.
int RawClient(const fs::path& runtime) {
  // Goes around quorvel's own client code, so a test can send any bytes it likes. The kernel
  // completes the connection while it waits in the listening queue, so this returns even though
  // the panel, on the same thread, has not accepted it yet. The caller closes the descriptor; -1
  // means no connection.
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const platform::UnixSocketAddress address((runtime / "quorvel-board.sock").string());
  if (connect(fd, address.get(), address.size()) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

TEST_F(PanelWithPrograms, HostileClientsLoseTheirConnectionAndThePanelGoesOn) {
  // A fixed seed, so the noise is the same in every run and a failure can be repeated.
  std::mt19937 random(7);
  // A message starts with its length in four bytes, lowest first, and then the type: 01 00 00 00
  // 99 is one byte long and of type 99. The lengths are passed to std::string explicitly because
  // the zero bytes would otherwise end the text early.
  const std::vector<std::string> attacks = {
      std::string("\xFF\xFF\xFF\xFF", 4) + std::string(64, 'x'),  // a huge length
      std::string("\x01\0\0\0\x99", 5),                             // an unknown type
      std::string("\x02\0\0\0\x01\x01", 6),                          // a hello too short
  };
  std::vector<std::string> all = attacks;
  std::string noise(4096, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  all.push_back(noise);
  for (const auto& bytes : all) {
    const int fd = RawClient(runtime);
    ASSERT_GE(fd, 0);
    Settle(10);
    // MSG_NOSIGNAL turns writing to a closed connection into an error return; the default signal
    // would end the whole test program.
    ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    Settle(30);
    char buffer[16];
    // Zero means the other end closed the connection. If it were still open, MSG_DONTWAIT makes
    // this return -1 at once, where a blocking call would stop the thread the panel runs on.
    EXPECT_EQ(recv(fd, buffer, sizeof buffer, MSG_DONTWAIT), 0) << "the panel closed that connection";
    close(fd);
  }
  // A client that sends half a message and goes away.
  const int half = RawClient(runtime);
  // Three bytes of a four-byte length: the panel cannot even tell how long the message would be
  // when the client disappears.
  send(half, "\x05\0\0", 3, MSG_NOSIGNAL);
  close(half);
  Settle(30);
  EXPECT_TRUE(TrafficMentions(QStringLiteral("sent a malformed message")));
  // An ordinary program is served after all this, which shows that the bad connections cost only
  // themselves.
  const auto r = Quorvel({"in", "B"});
  EXPECT_EQ(r.exitCode, 0) << "the panel still serves: " << r.err;
}

TEST_F(PanelWithPrograms, AClientOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "becoming another user needs root";
  // The socket's folder and mode already keep other users out; open both up
  // (as a careless setup might) so that the panel's own check is what stops them.
  const fs::path socket = runtime / "quorvel-board.sock";
  fs::permissions(runtime, fs::perms::all, fs::perm_options::replace);
  fs::permissions(socket, fs::perms::all, fs::perm_options::replace);
  int pair[2];
  // The child reports over this pair with a single letter, since a failed expectation in a forked
  // copy would not reach the test's result.
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  const pid_t other = fork();
  if (other == 0) {
    close(pair[0]);
    char answer = 'x';
    // The group has to change first: once the user id is no longer root, the process may not
    // change its group. If either step fails, the answer stays x, which is not mistaken for a
    // refusal.
    if (setgid(65534) == 0 && setuid(65534) == 0) {
      const int fd = RawClient(runtime);
      answer = 'n';  // could not connect
      if (fd >= 0) {
        // A complete hello, length 3 with its type and two more bytes, so a closed connection
        // cannot be put down to a malformed message.
        const std::string hello("\x03\0\0\0\x01\x01\0", 7);
        send(fd, hello.data(), hello.size(), MSG_NOSIGNAL);
        char buffer[8];
        answer = recv(fd, buffer, sizeof buffer, 0) <= 0 ? 'r' : 'a';  // refused, or answered
      }
    }
    if (write(pair[1], &answer, 1) != 1) _exit(2);
    // Leaves at once without destructors or exit handlers. The child is a copy of the test
    // process, and a normal exit would run cleanup that belongs to the parent.
    _exit(0);
  }
  close(pair[1]);
  // The panel has to turn the client away on this thread, so the wait polls without blocking and
  // processes events in between. The child's answer depends on it.
  char answer = 0;
  while (recv(pair[0], &answer, 1, MSG_DONTWAIT) != 1) QApplication::processEvents(QEventLoop::AllEvents, 5);
  waitpid(other, nullptr, 0);
  close(pair[0]);
  EXPECT_EQ(answer, 'r') << "n: could not connect, a: was answered, x: could not become uid 65534";
  Settle(20);
  EXPECT_TRUE(TrafficMentions(QStringLiteral("refused a client of uid 65534")));
}

}  // namespace

int main(int argc, char** argv) {
  // Qt reads this when the application object is created, so it must be set before that. A
  // platform already chosen in the environment is kept, which allows watching the tests on a real
  // screen.
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // The window's settings go to a folder of this run, never the user's.
  char config[] = "/tmp/quorvel-panel-config-XXXXXX";
  // mkdtemp writes the unique name into the array itself, so config holds the real path both here
  // and for the removal at the end.
  if (mkdtemp(config)) setenv("XDG_CONFIG_HOME", config, 1);
  // Widgets need the application object, so it exists before the first test runs and outlives the
  // last.
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  // The result is kept so that the settings folder can be removed before the program returns it.
  const int status = RUN_ALL_TESTS();
  fs::remove_all(config);
  return status;
}
