// The console's form run headless: defaults, layout, data exchange, enabling.
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QFontInfo>
#include <QMessageBox>
#include <QRadioButton>
#include <QRawFont>

#include "support/console_fixture.h"

namespace {

using testing_support::ConsoleTest;
using testing_support::Find;
using testing_support::Settle;

using FormTest = ConsoleTest;

// Radio buttons and check boxes both derive from QAbstractButton, so one helper reads either kind.
bool Checked(QDialog* d, const char* name) { return Find<QAbstractButton>(d, name)->isChecked(); }
bool Enabled(QDialog* d, const char* name) { return Find<QWidget>(d, name)->isEnabled(); }
// Declared ahead of its definition because tests above the control tables already call it.
void ExpectGroups(QDialog* d, bool portA, bool ad, bool display, const std::string& when);

TEST_F(FormTest, ShowsEveryDefaultAfterStart) {
  Run([&](QDialog* d) {
    EXPECT_EQ(d->windowTitle(), "Quorvel Test for Windows");
    EXPECT_TRUE(Checked(d, "IDC_MODE_PIO"));
    EXPECT_FALSE(Checked(d, "IDC_MODE_ADC"));
    EXPECT_FALSE(Checked(d, "IDC_MODE_STN"));
    for (const char* dir : {"IDC_DIR_A", "IDC_DIR_B", "IDC_DIR_C"}) EXPECT_EQ(Text(d, dir), "FF") << dir;
    for (const char* v : {"IDC_OUT_A", "IDC_OUT_B", "IDC_OUT_C", "IDC_IN_A", "IDC_IN_B", "IDC_IN_C"}) {
      EXPECT_EQ(Text(d, v), "00") << v;
    }
    EXPECT_EQ(Text(d, "IDC_START_ADDR"), "0");
    EXPECT_EQ(Text(d, "IDC_SEND_TEXT"), "Welcome to Quorvel");
    EXPECT_EQ(Text(d, "IDC_COMMAND"), "");  // the template's placeholder is gone
    EXPECT_EQ(Text(d, "IDC_RESPONSE"), "");
    EXPECT_FALSE(Checked(d, "IDC_CHECKSUM"));
    EXPECT_FALSE(Checked(d, "IDC_NO_RESPONSE"));
    EXPECT_EQ(Text(d, "IDC_AD_VALUE"), "0");
    auto* channel = Find<QComboBox>(d, "IDC_CHANNEL");
    ASSERT_EQ(channel->count(), 8);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(channel->itemText(i), QString::number(i));
    EXPECT_EQ(channel->currentIndex(), 0);
    auto* board = Find<QComboBox>(d, "IDC_BOARD_NO");
    EXPECT_TRUE(board->isHidden());
    EXPECT_EQ(board->count(), 0);
    // The Tab test further down starts its round from this initial focus.
    EXPECT_EQ(QApplication::focusWidget(), Find<QWidget>(d, "IDOK"));
    EXPECT_TRUE(Find<QPushButton>(d, "IDOK")->isDefault());
  });
}

TEST_F(FormTest, JapaneseCaptionsUseAFontThatHasTheirGlyphs) {
  Run([&](QDialog* d) {
    // QRawFont stands for the one physical font. Ordinary drawing would quietly borrow a missing
    // glyph from another font and hide the gap this test looks for.
    const QRawFont raw = QRawFont::fromFont(d->font());
    ASSERT_TRUE(raw.isValid());
    // A sample of full-width and half-width kana, kanji and full-width punctuation, since a font
    // may have some of these and lack others.
    for (char32_t ch : {U'ポ', U'ｱ', U'終', U'液', U'（'}) {
      EXPECT_TRUE(raw.supportsCharacter(ch)) << "font " << QFontInfo(d->font()).family().toStdString()
                                             << " lacks U+" << std::hex << static_cast<unsigned>(ch);
    }
    EXPECT_EQ(QFontInfo(d->font()).pointSize(), 9);
  });
}

TEST_F(FormTest, EveryCaptionFitsItsControl) {
  Run([&](QDialog* d) {
    for (QWidget* w : d->findChildren<QWidget*>()) {
      // Only direct children count, which leaves out the inner widgets that Qt builds inside a
      // combo box.
      if (w->isHidden() || w->parentWidget() != d) continue;
      QString text;
      int room = w->width();
      if (auto* label = qobject_cast<QLabel*>(w)) {
        text = label->text();
        // The frame takes its width on both sides, and an indent counts only when positive, as
        // QLabel uses a negative one for its default. A label 60 wide with a frame of 1 and an
        // indent of 4 has 60 - 6 = 54 left.
        room -= 2 * label->frameWidth() + (label->indent() > 0 ? label->indent() : 0);
      } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
        text = button->text();
        if (qobject_cast<QRadioButton*>(w) || qobject_cast<QCheckBox*>(w)) {
          // The indicator and its gap need room beside the text, so the size hint is compared
          // instead of the bare text width, with one pixel of tolerance.
          EXPECT_LE(w->sizeHint().width(), w->width() + 1) << w->objectName().toStdString();
          continue;
        }
      } else {
        // Edit boxes and lists carry no caption to measure.
        continue;
      }
      EXPECT_LE(w->fontMetrics().horizontalAdvance(text), room)
          << w->objectName().toStdString() << " \"" << text.toStdString() << "\"";
      EXPECT_LE(w->fontMetrics().height(), w->height()) << w->objectName().toStdString();
    }
  });
}

TEST_F(FormTest, AssistiveTechnologySeesEveryControlWithItsNameTextAndState) {
  Run([&](QDialog* d) {
    for (QWidget* w : d->findChildren<QWidget*>()) {
      // Controls whose controlId property is -1 need no name here. A widget without that property
      // reads as 0 and is still checked.
      if (w->parentWidget() != d || w->isHidden() || w->property("controlId").toInt() == -1) continue;
      QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
      ASSERT_NE(a, nullptr) << w->objectName().toStdString();
      EXPECT_FALSE(a->text(QAccessible::Name).isEmpty()) << w->objectName().toStdString() << " has no name";
      EXPECT_EQ(a->state().disabled, !w->isEnabled()) << w->objectName().toStdString();
    }
    QAccessibleInterface* dir = QAccessible::queryAccessibleInterface(Find<QWidget>(d, "IDC_DIR_B"));
    // An edit box has no caption of its own, so its name has to be supplied separately, while its
    // content is reported as the value.
    EXPECT_EQ(dir->text(QAccessible::Name), QStringLiteral("ポート B 方向"));
    EXPECT_EQ(dir->text(QAccessible::Value), "FF");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(Find<QWidget>(d, "IDC_SET_DIR_B"))->role(), QAccessible::Button);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(Find<QWidget>(d, "IDOK"))->text(QAccessible::Name),
              QStringLiteral("終了"));
  });
}

TEST_F(FormTest, AssistiveTechnologyReadsTheFrameAndTheReply) {
  Run([&](QDialog* d) {
    auto* command = QAccessible::queryAccessibleInterface(Find<QWidget>(d, "IDC_COMMAND"));
    auto* response = QAccessible::queryAccessibleInterface(Find<QWidget>(d, "IDC_RESPONSE"));
    ASSERT_NE(command->textInterface(), nullptr) << "the frame box offers its text";
    ASSERT_NE(response->textInterface(), nullptr) << "the reply box offers its text";
    // The reply has to be queued before the click, because the handler writes the frame and reads
    // the answer before it returns.
    sub.QueueRead(true, "PI00FE\r");
    Click(d, "IDC_INPUT_A");
    EXPECT_EQ(command->text(QAccessible::Name), QStringLiteral("コマンド"));
    EXPECT_EQ(response->text(QAccessible::Name), QStringLiteral("応答"));
    // Assistive tools get the text as the box shows it, with the closing carriage return drawn as
    // an arrow: four characters of command and one arrow.
    EXPECT_EQ(command->text(QAccessible::Value), QStringLiteral("PI00\u21B5"));
    EXPECT_EQ(command->textInterface()->text(0, command->textInterface()->characterCount()),
              QStringLiteral("PI00\u21B5"));
    // Six characters stop just short of the arrow that stands for the reply's carriage return.
    EXPECT_EQ(response->textInterface()->text(0, 6), QStringLiteral("PI00FE"));
    // Fifty reads without data use up the attempts of one command. The button's handler then
    // leaves "Timeout" in the box, whereas SendCommand called directly leaves "( Time Out )".
    sub.QueueEmptyReads(50);
    Click(d, "IDC_INPUT_A");
    EXPECT_EQ(response->text(QAccessible::Value), QStringLiteral("Timeout"));
    EXPECT_EQ(response->textInterface()->text(0, -1), QStringLiteral("Timeout"));
  });
}

TEST_F(FormTest, TheChannelListIsNamedAfterItsLabelAndReadsItsChannel) {
  Run([&](QDialog* d) {
    auto* list = QAccessible::queryAccessibleInterface(Find<QWidget>(d, "IDC_CHANNEL"));
    EXPECT_EQ(list->role(), QAccessible::ComboBox);
    EXPECT_EQ(list->text(QAccessible::Name), QStringLiteral("チャンネル"));
    const auto labels = list->relations(QAccessible::Label);
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels[0].first->object(), Find<QWidget>(d, "IDC_CHANNEL_LABEL"));
    // What Qt's own combo box interface offers stays: the entries, the current one.
    ASSERT_EQ(list->childCount(), 1);
    // The combo box has a single child, the list, and the channels are children of that list, not
    // of the combo box.
    QAccessibleInterface* entries = list->child(0);
    ASSERT_NE(entries, nullptr);
    EXPECT_EQ(list->indexOfChild(entries), 0);
    EXPECT_EQ(entries->childCount(), 8) << "eight channels";
    for (const auto& [index, shown] : {std::pair{0, "0"}, std::pair{2, "2"}, std::pair{7, "7"}}) {
      // The interface was fetched once before the loop, so it has to follow later changes of the
      // selection and not keep the text it started with.
      Find<QComboBox>(d, "IDC_CHANNEL")->setCurrentIndex(index);
      EXPECT_EQ(list->text(QAccessible::Value), shown);
      ASSERT_NE(list->textInterface(), nullptr);
      EXPECT_EQ(list->textInterface()->text(0, -1), shown);
    }
  });
}

TEST_F(FormTest, AccessibleActionsOnModeAndOptionButtonsRunTheClickHandler) {
  Run([&](QDialog* d) {
    auto* adc = QAccessible::queryAccessibleInterface(Find<QWidget>(d, "IDC_MODE_ADC"));
    ASSERT_NE(adc->actionInterface(), nullptr);
    EXPECT_EQ(adc->role(), QAccessible::RadioButton);
    EXPECT_EQ(adc->text(QAccessible::Name), QStringLiteral("ADC モード"));
    EXPECT_FALSE(adc->state().checked);
    // The action is expected to run the click handler, which sends a mode frame and waits for an
    // answer, so one must be ready.
    sub.QueueRead(true, "MD01\r");
    adc->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    Settle();
    EXPECT_EQ(LastFrame(), "MD01\r") << "the mode is sent, as for a click";
    EXPECT_TRUE(adc->state().checked);
    ExpectGroups(d, false, true, false, "after the ADC action");

    auto* checksum = QAccessible::queryAccessibleInterface(Find<QWidget>(d, "IDC_CHECKSUM"));
    EXPECT_EQ(checksum->role(), QAccessible::CheckBox);
    sub.QueueRead(true, "MD81\r");
    checksum->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    Settle();
    // The checksum option adds 0x80 to the mode, so mode 01 goes out as 81. The last two digits
    // are the low byte of the sum of the characters: 4D + 44 + 38 + 31 = FA.
    EXPECT_EQ(LastFrame(), "MD81FA\r");
    EXPECT_TRUE(checksum->state().checked);

    // A check the program sets runs no handler.
    const auto frames = WrittenFrames().size();
    // The mode is changed through the field and copied to the buttons, with no click involved, so
    // the number of frames written must stay as it was.
    dlg.m_nMode = 2;
    dlg.UpdateData(FALSE);
    Settle();
    EXPECT_EQ(WrittenFrames().size(), frames);
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(Find<QWidget>(d, "IDC_MODE_STN"))->state().checked);
  });
}

TEST_F(FormTest, TabVisitsEnabledTabStopsInCreationOrder) {
  Run([&](QDialog* d) {
    ASSERT_EQ(QApplication::focusWidget(), Find<QWidget>(d, "IDOK"));
    QStringList visited;
    // One round has 21 stops; the three further presses show that the focus wraps from IDOK back
    // to the first edit box.
    for (int i = 0; i < 24; ++i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      visited << QApplication::focusWidget()->objectName();
    }
    // Hidden (board list) and disabled (A/D, display) controls are skipped.
    const QStringList expected = {"IDC_DIR_A",    "IDC_DIR_B",    "IDC_DIR_C",       "IDC_SET_DIR_A",
                                  "IDC_SET_DIR_B", "IDC_SET_DIR_C", "IDC_OUT_A",       "IDC_OUT_B",
                                  "IDC_OUT_C",    "IDC_OUTPUT_A", "IDC_OUTPUT_B",    "IDC_OUTPUT_C",
                                  "IDC_INPUT_C",  "IDC_INPUT_B",  "IDC_INPUT_A",     "IDC_IN_A",
                                  "IDC_IN_B",     "IDC_IN_C",     "IDC_CHECKSUM",    "IDC_NO_RESPONSE",
                                  "IDOK",         "IDC_DIR_A",    "IDC_DIR_B",       "IDC_DIR_C"};
    // The order is that of creation and not of the screen, hence input C before B before A. The
    // mode buttons and the frame and reply boxes are enabled, yet Tab does not stop at them.
    EXPECT_EQ(visited, expected);
  });
}

TEST_F(FormTest, ControlsSitWhereTheTemplatePutsThem) {
  Run([&](QDialog* d) {
    // Rows of one column share their left edge; rows of one line share their top.
    auto geo = [&](const char* n) { return Find<QWidget>(d, n)->geometry(); };
    EXPECT_EQ(geo("IDC_SET_DIR_A").left(), geo("IDC_SET_DIR_C").left());
    EXPECT_EQ(geo("IDC_OUT_A").top(), geo("IDC_IN_A").top());
    // QRect::right() is left + width - 1, so strictly less means no overlap: a control at 10 with
    // width 20 ends at 29, and its neighbour may begin at 30.
    EXPECT_LT(geo("IDC_DIR_A").right(), geo("IDC_SET_DIR_A").left());
    EXPECT_LT(geo("IDC_COMMAND").right(), geo("IDC_RESPONSE").left());
    EXPECT_GT(geo("IDOK").top(), geo("IDC_COMMAND").bottom());
    for (QWidget* w : d->findChildren<QWidget*>()) {
      if (w->parentWidget() != d || w->isHidden()) continue;
      EXPECT_TRUE(d->rect().contains(w->geometry())) << w->objectName().toStdString();
    }
  });
}

// One typed text and the outcome expected of it. When ok is false the value is not compared,
// because the field must keep its earlier content.
struct IntegerCase {
  const char* typed;
  bool ok;
  int value;
};

TEST_F(FormTest, StartPositionIsReadAsADecimalInteger) {
  // Blanks around the number and text after its digits are ignored, so "7x" reads as 7. Text with
  // no leading number fails, and so does 99999999999, which is beyond a 32-bit int.
  const IntegerCase cases[] = {{" 25 ", true, 25}, {"-3", true, -3},  {"7x", true, 7},
                               {"x7", false, 0},   {"", false, 0},    {"   ", false, 0},
                               {"99999999999", false, 0}};
  Run([&](QDialog* d) {
    dlg.m_nMode = 2;  // the start position is typed in the display mode
    // This enables the start position box, which starts out disabled; a disabled widget could not
    // take the focus that the failing cases check.
    dlg.UpdateControls();
    for (const IntegerCase& c : cases) {
      boxes.Clear();
      // 11 is the value of no case, so a field that was overwritten can be told from one that was
      // left alone. The fields are reset on each pass because the pass before may have changed
      // them.
      dlg.m_nStartAddr = 11;
      dlg.m_strDir[0] = "old";
      dlg.m_strSendText = "old text";
      dlg.m_bChecksum = FALSE;
      Type(d, "IDC_DIR_A", "1ff");
      Type(d, "IDC_START_ADDR", c.typed);
      Type(d, "IDC_SEND_TEXT", "new text");
      Find<QCheckBox>(d, "IDC_CHECKSUM")->setChecked(true);
      // The copy runs in a fixed order and stops at the first box that cannot be read. The
      // direction comes before the start position; the send text and the checksum option come
      // after it.
      const BOOL ok = dlg.UpdateData(TRUE);
      EXPECT_EQ(ok != FALSE, c.ok) << c.typed;
      EXPECT_EQ(dlg.m_strDir[0], "1ff") << "an earlier step is copied either way";
      if (c.ok) {
        EXPECT_EQ(dlg.m_nStartAddr, c.value) << c.typed;
        EXPECT_EQ(dlg.m_strSendText, "new text");
        EXPECT_TRUE(boxes.Shown().empty());
      } else {
        EXPECT_EQ(dlg.m_nStartAddr, 11) << c.typed;
        EXPECT_EQ(dlg.m_strSendText, "old text") << "later steps keep their old values";
        EXPECT_FALSE(dlg.m_bChecksum);
        ASSERT_EQ(boxes.Shown().size(), 1u) << c.typed;
        EXPECT_EQ(boxes.Shown()[0].text, "Please enter an integer.");
        EXPECT_EQ(boxes.Shown()[0].title, "QuorvelTest");
        EXPECT_EQ(boxes.Shown()[0].icon, QMessageBox::Warning);
        auto* edit = Find<QLineEdit>(d, "IDC_START_ADDR");
        // The dialog's own focus widget is asked, not the application's, so the check does not
        // depend on which window is active.
        EXPECT_EQ(d->focusWidget(), edit);
        // With the whole text selected, the next key typed replaces the rejected entry.
        EXPECT_EQ(edit->selectedText(), edit->text());
      }
      Find<QCheckBox>(d, "IDC_CHECKSUM")->setChecked(false);
    }
  });
}

TEST_F(FormTest, ExchangeKeepsBoardListAtMinusOneAndTheChannelAsSelected) {
  Run([&](QDialog* d) {
    EXPECT_EQ(dlg.m_nBoardNo, 0);
    EXPECT_TRUE(dlg.UpdateData(TRUE)) << "the channel list's text reads as its number";
    EXPECT_TRUE(boxes.Shown().empty());
    // The board list is empty, so it has no selection, and reading the form turns the initial 0
    // into -1. UpdateControls treats -1 like a low board number, so the A/D group still works.
    EXPECT_EQ(dlg.m_nBoardNo, -1);
    Find<QComboBox>(d, "IDC_CHANNEL")->setCurrentIndex(5);
    dlg.UpdateData(TRUE);
    EXPECT_EQ(dlg.m_nChannel, 5);
    dlg.UpdateData(FALSE);
    EXPECT_EQ(Find<QComboBox>(d, "IDC_CHANNEL")->currentIndex(), 5);
    EXPECT_EQ(dlg.m_nBoardNo, -1);
  });
}

TEST_F(FormTest, TextsCrossTheControlsByteForByte) {
  Run([&](QDialog* d) {
    // Not valid in the code page, a control character and half-width kana.
    const CString odd = "\x85\x40|\x01|\xFF|\xB1\xB2|\r";
    dlg.m_strResponse = odd;
    dlg.m_strSendText = "ｱｲあ";
    dlg.UpdateData(FALSE);
    // The fields go out to the controls and straight back. Bytes with no character of their own
    // must therefore be shown in a form that can be turned back exactly.
    dlg.UpdateData(TRUE);
    EXPECT_EQ(dlg.m_strResponse, odd);
    EXPECT_EQ(dlg.m_strSendText, "ｱｲあ");
    EXPECT_TRUE(Text(d, "IDC_RESPONSE").endsWith(QChar(0x21B5))) << "a carriage return is shown as ↵";
    Type(d, "IDC_SEND_TEXT", QStringLiteral("ｱｲあé"));
    dlg.UpdateData(TRUE);
    // In Shift-JIS the half-width kana take one byte each, B1 and B2, and あ takes two, 82 A0. The
    // é has no code there and becomes a question mark.
    EXPECT_EQ(dlg.m_strSendText, "\xB1\xB2\x82\xA0?");
    // Control pictures and the return arrow are how the console shows control
    // bytes; typed or pasted, they are characters like any other.
    auto* sendText = Find<QLineEdit>(d, "IDC_SEND_TEXT");
    sendText->clear();
    sendText->insert(QStringLiteral("A\u2400B\u21B5C\u241B"));  // as typed or pasted
    dlg.UpdateData(TRUE);
    // The three symbols have no code in the code page, so each becomes a question mark and not the
    // byte 00, 0D or 1B that it depicts.
    EXPECT_EQ(dlg.m_strSendText, "A?B?C?");
    Type(d, "IDC_DIR_B", "ab");  // typed text is stored as typed
    dlg.UpdateData(TRUE);
    EXPECT_EQ(dlg.m_strDir[1], "ab");
  });
}

TEST_F(FormTest, EnterEndsTheDialogOnlyWhenTheFormCopies) {
  // Run hands back the code the dialog ended with, so the result and the final field values are
  // checked after it returns.
  const intptr_t result = Run([&](QDialog* d) {
    dlg.m_nMode = 2;
    dlg.UpdateControls();
    Type(d, "IDC_START_ADDR", "x7");
    Find<QLineEdit>(d, "IDC_SEND_TEXT")->setFocus();
    // Return in an edit box presses the default button, IDOK, which reads the form before it ends
    // the dialog.
    QTest::keyClick(Find<QLineEdit>(d, "IDC_SEND_TEXT"), Qt::Key_Return);
    // The wait gives a dialog that was closing time to disappear, so that finding it visible
    // afterwards means something.
    testing_support::Settle(300);
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(boxes.Shown()[0].text, "Please enter an integer.");
    EXPECT_TRUE(d->isVisible());
    Type(d, "IDC_START_ADDR", "42");
    QTest::keyClick(Find<QLineEdit>(d, "IDC_START_ADDR"), Qt::Key_Return);
    testing_support::Settle(300);
    EXPECT_FALSE(d->isVisible());
  });
  EXPECT_EQ(result, IDOK);
  // The value shows that the form was copied on the way out, as nothing in the test calls
  // UpdateData.
  EXPECT_EQ(dlg.m_nStartAddr, 42);
}

TEST_F(FormTest, EscapeEndsTheDialogAtOnceWithoutCopying) {
  const intptr_t result = Run([&](QDialog* d) {
    Type(d, "IDC_SEND_TEXT", "typed");
    QTest::keyClick(d, Qt::Key_Escape);
  });
  EXPECT_EQ(result, IDCANCEL);
  // The field still holds its default, so the text typed before Escape was dropped.
  EXPECT_EQ(dlg.m_strSendText, "Welcome to Quorvel");
  EXPECT_TRUE(boxes.Shown().empty());
}

// Enabled state of the 19 mode-dependent controls and a few that never change.
const char* const kPortA[] = {"IDC_DIR_LABEL_A", "IDC_DIR_A", "IDC_SET_DIR_A", "IDC_IO_LABEL_A",
                              "IDC_OUTPUT_A",    "IDC_INPUT_A", "IDC_IN_A",    "IDC_OUT_A"};
// Five controls, which with eight for port A and six for the display make up the 19 that depend on
// the mode.
const char* const kAd[] = {"IDC_AD_GROUP", "IDC_CHANNEL_LABEL", "IDC_CHANNEL", "IDC_AD_INPUT", "IDC_AD_VALUE"};
const char* const kDisplay[] = {"IDC_LCD_GROUP", "IDC_START_ADDR_LABEL", "IDC_SEND_TEXT_LABEL",
                                "IDC_START_ADDR", "IDC_SEND_TEXT",       "IDC_LCD_SEND"};
// Ports B and C work in each mode, and the mode buttons must stay enabled or a mode could not be
// left again.
const char* const kAlways[] = {"IDC_DIR_B",    "IDC_DIR_C",   "IDC_SET_DIR_B", "IDC_SET_DIR_C", "IDC_OUT_B",
                               "IDC_OUT_C",    "IDC_OUTPUT_B", "IDC_OUTPUT_C", "IDC_INPUT_B",  "IDC_INPUT_C",
                               "IDC_IN_B",     "IDC_IN_C",    "IDC_MODE_PIO", "IDC_MODE_ADC",  "IDC_MODE_STN",
                               "IDC_CHECKSUM", "IDC_NO_RESPONSE", "IDC_COMMAND", "IDC_RESPONSE", "IDOK"};

// Each table is checked whether its group should be on or off, so a group that was wrongly left
// enabled is noticed too. The last argument names the step in the failure text.
void ExpectGroups(QDialog* d, bool portA, bool ad, bool display, const std::string& when) {
  for (const char* n : kPortA) EXPECT_EQ(Enabled(d, n), portA) << n << " " << when;
  for (const char* n : kAd) EXPECT_EQ(Enabled(d, n), ad) << n << " " << when;
  for (const char* n : kDisplay) EXPECT_EQ(Enabled(d, n), display) << n << " " << when;
  for (const char* n : kAlways) EXPECT_TRUE(Enabled(d, n)) << n << " " << when;
}

TEST_F(FormTest, ModeButtonsEnableTheirGroups) {
  Run([&](QDialog* d) {
    ExpectGroups(d, true, false, false, "after start");
    struct Step {
      const char* button;
      bool portA, ad, display;
    };
    for (const Step& s : {Step{"IDC_MODE_ADC", false, true, false}, Step{"IDC_MODE_STN", false, false, true},
                          Step{"IDC_MODE_PIO", true, false, false}}) {
      // The same reply serves the three steps, so the groups are seen to follow the button pressed
      // and not the digits that come back.
      sub.QueueRead(true, "MD00\r");
      Click(d, s.button);
      ExpectGroups(d, s.portA, s.ad, s.display, s.button);
    }
  });
}

TEST_F(FormTest, EnablingFollowsTheFieldsAsTheyStand) {
  Run([&](QDialog* d) {
    struct Case {
      int mode, board;
      bool portA, ad, display;
    };
    // Mode 1 enables the A/D group up to board 7, and with board 8 none of the three groups. Mode
    // 2 enables the display group even with board 8. A mode that is neither, such as -1 or 3,
    // falls back to port A.
    const Case cases[] = {{-1, -1, true, false, false}, {1, -1, false, true, false}, {1, 7, false, true, false},
                          {1, 8, false, false, false},  {3, 0, true, false, false},  {2, 8, false, false, true}};
    for (const Case& c : cases) {
      dlg.m_nMode = c.mode;
      dlg.m_nBoardNo = c.board;
      // Only the fields were changed, so the outcome shows that this call works from them and not
      // from the buttons on the form.
      dlg.UpdateControls();
      ExpectGroups(d, c.portA, c.ad, c.display, "mode " + std::to_string(c.mode) + " board " + std::to_string(c.board));
      // A mode outside 0-2 clears every mode button.
      const int checked = Checked(d, "IDC_MODE_PIO") + Checked(d, "IDC_MODE_ADC") + Checked(d, "IDC_MODE_STN");
      EXPECT_EQ(checked, c.mode >= 0 && c.mode <= 2 ? 1 : 0) << c.mode;
    }
  });
}

TEST_F(FormTest, ChannelSurvivesItsGroupBeingDisabled) {
  Run([&](QDialog* d) {
    sub.QueueRead(true, "MD01\r");
    Click(d, "IDC_MODE_ADC");
    Find<QComboBox>(d, "IDC_CHANNEL")->setCurrentIndex(6);
    sub.QueueRead(true, "MD00\r");
    Click(d, "IDC_MODE_PIO");
    EXPECT_EQ(Find<QComboBox>(d, "IDC_CHANNEL")->currentIndex(), 6);
    sub.QueueRead(true, "MD01\r");
    Click(d, "IDC_MODE_ADC");
    EXPECT_EQ(Find<QComboBox>(d, "IDC_CHANNEL")->currentIndex(), 6);
    // The test never calls UpdateData, so the click handlers must have copied the selection into
    // the field.
    EXPECT_EQ(dlg.m_nChannel, 6);
  });
}

}  // namespace
