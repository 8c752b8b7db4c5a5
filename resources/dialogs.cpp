// Dialog templates 100 (About box) and 102 (the console), string 101 and
// icon 128. Rows are in creation order, which is also the tab order.
// Positions and sizes are dialog units of the template's font.
#include "resources/icon/icon_pixels.h"
#include "resources/resource.h"
#include "resources/resources.h"

namespace resources {

namespace {

using platform::ControlKind;
using platform::ControlTemplate;
using platform::kAutoHScroll;
using platform::kCentered;
using platform::kGroup;
using platform::kHidden;
using platform::kReadOnly;
using platform::kSunken;
using platform::kTabStop;

// Shared by the boxes a person types in. As in Win32, kAutoHScroll lets the text scroll inside the
// box; without it, typing would stop at what fits, which is very little in the boxes 18 units
// wide.
constexpr unsigned kEditStyle = kCentered | kAutoHScroll | kTabStop;
// Built from kEditStyle so that result boxes keep the look of the input boxes. It also keeps
// kTabStop, so the keyboard can still reach a value to select and copy it.
constexpr unsigned kReadOnlyEditStyle = kEditStyle | kReadOnly;

using K = ControlKind;

// Moving a row changes keyboard behaviour: the port buttons tab through Output A, B, C and then
// Input C, B, A. kGroup on IDC_MODE_PIO opens the radio group and kGroup on IDC_DIR_LABEL_A ends
// it, so keep the three radios between them. Rows with id -1 cannot be told apart by id; give a
// control its own id before code looks it up. Port rows are 18 units apart, and a label sits 2
// below its edit box to share its centre: 62 + 8/2 = 60 + 12/2 = 66. A drop-down's height, 96,
// includes its opened list.
const ControlTemplate kConsoleControls[] = {
    // id, name, kind, caption, x, y, cx, cy, style, accessible name, icon
    {IDOK, "IDOK", K::DefPushButton, "終了", 204, 358, 50, 16, kTabStop, nullptr, 0},
    {-1, "", K::StaticText, "ボード番号", 18, 17, 30, 8, kCentered | kHidden, nullptr, 0},
    {IDC_BOARD_NO, "IDC_BOARD_NO", K::DropDownList, "", 60, 14, 30, 96, kHidden | kTabStop, "ボード番号", 0},
    {IDC_MODE_PIO, "IDC_MODE_PIO", K::AutoRadioButton, "PIO モード", 30, 60, 42, 12, kGroup, nullptr, 0},
    {IDC_MODE_ADC, "IDC_MODE_ADC", K::AutoRadioButton, "ADC モード", 30, 78, 42, 12, 0, nullptr, 0},
    {IDC_MODE_STN, "IDC_MODE_STN", K::AutoRadioButton, "STN モード", 30, 96, 42, 12, 0, nullptr, 0},
    {-1, "", K::GroupBox, "モード設定", 18, 42, 72, 78, kCentered, nullptr, 0},
    {-1, "", K::GroupBox, "ポートの方向設定( 0: 出力 1: 入力 )", 108, 42, 144, 78, kCentered, nullptr, 0},
    {IDC_DIR_LABEL_A, "IDC_DIR_LABEL_A", K::StaticText, "ポート A", 120, 62, 30, 8, kCentered | kGroup, nullptr, 0},
    {-1, "", K::StaticText, "ポート B", 120, 80, 30, 8, kCentered, nullptr, 0},
    {-1, "", K::StaticText, "ポート C", 120, 98, 30, 8, kCentered, nullptr, 0},
    {IDC_DIR_A, "IDC_DIR_A", K::Edit, "", 168, 60, 18, 12, kEditStyle, "ポート A 方向", 0},
    {IDC_DIR_B, "IDC_DIR_B", K::Edit, "", 168, 78, 18, 12, kEditStyle, "ポート B 方向", 0},
    {IDC_DIR_C, "IDC_DIR_C", K::Edit, "", 168, 96, 18, 12, kEditStyle, "ポート C 方向", 0},
    {IDC_SET_DIR_A, "IDC_SET_DIR_A", K::PushButton, "設定", 205, 60, 36, 12, kTabStop, "ポート A 設定", 0},
    {IDC_SET_DIR_B, "IDC_SET_DIR_B", K::PushButton, "設定", 205, 78, 36, 12, kTabStop, "ポート B 設定", 0},
    {IDC_SET_DIR_C, "IDC_SET_DIR_C", K::PushButton, "設定", 205, 96, 36, 12, kTabStop, "ポート C 設定", 0},
    {-1, "", K::GroupBox, "ポートの入出力", 18, 132, 234, 78, kCentered, nullptr, 0},
    {IDC_IO_LABEL_A, "IDC_IO_LABEL_A", K::StaticText, "ポート A", 30, 152, 30, 8, kCentered, nullptr, 0},
    {-1, "", K::StaticText, "ポート B", 30, 170, 30, 8, kCentered, nullptr, 0},
    {-1, "", K::StaticText, "ポート C", 30, 188, 30, 8, kCentered, nullptr, 0},
    {IDC_OUT_A, "IDC_OUT_A", K::Edit, "", 78, 150, 18, 12, kEditStyle, "ポート A 出力値", 0},
    {IDC_OUT_B, "IDC_OUT_B", K::Edit, "", 78, 168, 18, 12, kEditStyle, "ポート B 出力値", 0},
    {IDC_OUT_C, "IDC_OUT_C", K::Edit, "", 78, 186, 18, 12, kEditStyle, "ポート C 出力値", 0},
    {IDC_OUTPUT_A, "IDC_OUTPUT_A", K::PushButton, "出力", 108, 150, 36, 12, kTabStop, "ポート A 出力", 0},
    {IDC_OUTPUT_B, "IDC_OUTPUT_B", K::PushButton, "出力", 108, 168, 36, 12, kTabStop, "ポート B 出力", 0},
    {IDC_OUTPUT_C, "IDC_OUTPUT_C", K::PushButton, "出力", 108, 186, 36, 12, kTabStop, "ポート C 出力", 0},
    {IDC_INPUT_C, "IDC_INPUT_C", K::PushButton, "入力", 168, 186, 36, 12, kTabStop, "ポート C 入力", 0},
    {IDC_INPUT_B, "IDC_INPUT_B", K::PushButton, "入力", 168, 168, 36, 12, kTabStop, "ポート B 入力", 0},
    {IDC_INPUT_A, "IDC_INPUT_A", K::PushButton, "入力", 168, 150, 36, 12, kTabStop, "ポート A 入力", 0},
    {IDC_IN_A, "IDC_IN_A", K::Edit, "", 216, 150, 18, 12, kReadOnlyEditStyle, "ポート A 入力値", 0},
    {IDC_IN_B, "IDC_IN_B", K::Edit, "", 216, 168, 18, 12, kReadOnlyEditStyle, "ポート B 入力値", 0},
    {IDC_IN_C, "IDC_IN_C", K::Edit, "", 216, 186, 18, 12, kReadOnlyEditStyle, "ポート C 入力値", 0},
    {IDC_LCD_GROUP, "IDC_LCD_GROUP", K::GroupBox, "STN 液晶表示", 18, 264, 234, 60, kCentered, nullptr, 0},
    {-1, "", K::StaticText, "コマンド", 18, 334, 24, 8, kCentered, nullptr, 0},
    {-1, "", K::StaticText, "応答", 174, 334, 18, 8, kCentered, nullptr, 0},
    {IDC_COMMAND, "IDC_COMMAND", K::StaticText, "スタティック", 48, 332, 120, 12, kSunken, "コマンド", 0},
    {IDC_RESPONSE, "IDC_RESPONSE", K::StaticText, "スタティック", 198, 332, 54, 12, kSunken, "応答", 0},
    {IDC_START_ADDR_LABEL, "IDC_START_ADDR_LABEL", K::StaticText, "開始アドレス（10進)", 30, 282, 54, 8, kCentered,
     nullptr, 0},
    {IDC_START_ADDR, "IDC_START_ADDR", K::Edit, "", 90, 278, 18, 12, kEditStyle, "開始アドレス（10進)", 0},
    {IDC_SEND_TEXT_LABEL, "IDC_SEND_TEXT_LABEL", K::StaticText, "送信文字列", 30, 300, 36, 8, kCentered, nullptr, 0},
    {IDC_SEND_TEXT, "IDC_SEND_TEXT", K::Edit, "", 72, 298, 168, 12, kEditStyle, "送信文字列", 0},
    {IDC_LCD_SEND, "IDC_LCD_SEND", K::PushButton, "送信", 204, 282, 36, 12, kTabStop, nullptr, 0},
    {IDC_AD_GROUP, "IDC_AD_GROUP", K::GroupBox, "A/D コンバータ入力", 18, 216, 234, 42, kCentered, nullptr, 0},
    {IDC_CHANNEL_LABEL, "IDC_CHANNEL_LABEL", K::StaticText, "チャンネル", 36, 236, 27, 8, kCentered, nullptr, 0},
    {IDC_AD_INPUT, "IDC_AD_INPUT", K::PushButton, "入力", 168, 234, 36, 12, kTabStop, "A/D 入力", 0},
    {IDC_AD_VALUE, "IDC_AD_VALUE", K::Edit, "", 216, 234, 18, 12, kReadOnlyEditStyle, "A/D 値", 0},
    {IDC_CHECKSUM, "IDC_CHECKSUM", K::AutoCheckBox, "チェックサム", 114, 18, 42, 12, kTabStop, nullptr, 0},
    {IDC_NO_RESPONSE, "IDC_NO_RESPONSE", K::AutoCheckBox, "レスポンス不要", 192, 18, 54, 12, kTabStop, nullptr, 0},
    {IDC_CHANNEL, "IDC_CHANNEL", K::DropDownList, "", 78, 234, 30, 96, kTabStop, "チャンネル", 0},
    {-1, "", K::StaticText, "( Hex )", 77, 140, 24, 8, 0, nullptr, 0},
    {-1, "", K::StaticText, "( Decimal )", 210, 222, 36, 8, 0, nullptr, 0},
};

// The icon row's last column must name an id listed in kIcons; the other rows carry 0 there. The
// icon has no caption, so its accessible name is given in words. OK ends at 178 + 50 = 228, which
// leaves 7 units to the dialog's right edge at 235, the same as the gap above it.
const ControlTemplate kAboutControls[] = {
    {-1, "", K::IconStatic, "", 11, 17, 20, 20, 0, "QuorvelTest", IDR_MAINFRAME},
    {-1, "", K::StaticText, "QuorvelTest Version 1.0", 40, 10, 119, 8, 0, nullptr, 0},
    {IDOK, "IDOK", K::DefPushButton, "OK", 178, 7, 50, 16, kTabStop, nullptr, 0},
};

// The sizes must enclose the control rows: the console's lowest control, IDOK, ends at 358 + 16 =
// 374 of 389, and its group boxes end at 252 of 275. A row added further down needs a larger
// height here. Because positions are in units of the font, changing a template's font rescales its
// whole layout.
const platform::DialogTemplate kDialogs[] = {
    {IDD_ABOUTBOX, "バージョン情報 QuorvelTest", 235, 55, "MS UI Gothic", 9, platform::kSystemMenu, kAboutControls},
    {IDD_QUORVELTEST_DIALOG, "Quorvel Test for Windows", 275, 389, "MS UI Gothic", 9,
     platform::kSystemMenu | platform::kMinimizeBox | platform::kAppWindow, kConsoleControls},
};

// In a menu item, the & makes A the access key and is not itself displayed; write && for a literal
// ampersand.
const platform::StringResource kStrings[] = {
    {IDS_ABOUTBOX, "バージョン情報 QuorvelTest(&A)..."},
};

// One id stands for a set of images, passed as a pointer with its count, so the two must come from
// the same array.
const platform::IconResource kIcons[] = {
    {IDR_MAINFRAME, {kMainIconImages, kMainIconImageCount}},
};

// The initializers go by position: dialogs, strings, icons. A new dialog, string or icon becomes
// part of the module by a row in its table, with no change here.
const platform::ResourceModule kModule{kDialogs, kStrings, kIcons};

}  // namespace

// The tables above have internal linkage, so other files reach them through this reference, which
// stays valid until the program exits.
const platform::ResourceModule& ConsoleResources() { return kModule; }

}  // namespace resources
