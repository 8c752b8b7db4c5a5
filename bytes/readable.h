// Bytes of the board's code page (CP932) made readable. The board's frames
// and replies are text in that code page ending in a carriage return, so
// each rendering decodes CP932 (a byte that is not CP932 as U+FFFD) and
// differs only in how it shows the control characters, as its place needs:
//
// - EscapedText, for one line of a terminal, a log or a message: a carriage
//   return as \r, a line feed as \n, a tab as \t, a backslash as \\, any
//   other control character (C0 and DEL) as \xNN: "PI013C\r" becomes
//   "PI013C\\r". Nothing in it can move a terminal's cursor.
// - PictureText, for a window: each control character as one visible
//   character, the carriage return as "↵" (U+21B5, which common fonts have),
//   the other C0 characters as their control pictures U+2400-U+241F and DEL
//   as U+2421; ControlOfPicture takes a picture back.
// - AsciiColumn, for the character column of a hex dump, one cell per byte:
//   printable ASCII as it is, every other byte as '.', undecoded.
//
// Pure; safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace bytes {

std::string EscapedText(std::string_view cp932);

// UTF-8.
std::string PictureText(std::string_view cp932);
// Whether `c` is one of PictureText's pictures.
bool IsControlPicture(char32_t c);
// The control character a picture stands for; any other character as it is.
char32_t ControlOfPicture(char32_t c);

std::string AsciiColumn(std::string_view bytes);

// A text given as UTF-8 (whatever the locale says) as the board's code page
// (CP932), for a frame. Fails, with the reason in `why`, on bytes that are
// not UTF-8, a character CP932 cannot hold, or a control character (which
// would cut or corrupt the frame); the reason never repeats a control
// character.
bool Utf8ToCp932(const std::string& text, std::string& out, std::string& why);

// A person's text as safe to show on a terminal in a message or a result:
// control characters (C0, DEL, C1) and bytes that are not UTF-8 as \xNN,
// and, past `limit` characters, cut with "... (N bytes)".
inline constexpr std::size_t kEchoLimit = 60;
std::string Echo(const std::string& text, std::size_t limit = kEchoLimit);

}  // namespace bytes
