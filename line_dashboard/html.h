// The dashboard's one way to write HTML (and the SVG inside it): markup is a
// type of its own, made only from literals of this program and from text that
// went through escaping, so a text from the store can never become markup.
// Every string given as content or as an attribute's value is escaped.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace line {

// `text` with & < > " ' as character references: safe as an element's content
// and as a quoted attribute's value.
std::string Escaped(std::string_view text);

// `text` as one segment of a URL's path or a query's value: every byte but
// letters, digits and -._~ percent-encoded.
std::string UrlPart(std::string_view text);

class Html {
 public:
  Html() = default;
  // Text, escaped.
  static Html Text(std::string_view text) { return Html(Escaped(text)); }
  // Markup written in this program: a string literal only.
  template <std::size_t N>
  static Html Markup(const char (&literal)[N]) {
    return Html(std::string(literal, N - 1));
  }

  Html& operator+=(const Html& more) {
    markup_ += more.markup_;
    return *this;
  }
  friend Html operator+(Html first, const Html& second) { return first += second; }
  const std::string& str() const { return markup_; }
  bool empty() const { return markup_.empty(); }

 private:
  friend Html Element(const char*, const std::vector<std::pair<const char*, std::string>>&, const Html&);
  friend Html Empty(const char*, const std::vector<std::pair<const char*, std::string>>&);
  explicit Html(std::string markup) : markup_(std::move(markup)) {}
  std::string markup_;
};

// Attribute names are literals of this program; their values are escaped.
using Attributes = std::vector<std::pair<const char*, std::string>>;

// <tag attributes...>content</tag>
Html Element(const char* tag, const Attributes& attributes, const Html& content);
inline Html Element(const char* tag, const Html& content) { return Element(tag, {}, content); }
inline Html Element(const char* tag, std::string_view text) { return Element(tag, {}, Html::Text(text)); }
// An element without content: <input ...>, <meta ...>, or <line ... /> in SVG.
Html Empty(const char* tag, const Attributes& attributes);

// A link to a path of this server made of fixed parts and encoded values.
inline Html Link(const std::string& href, const Html& content) { return Element("a", {{"href", href}}, content); }

}  // namespace line
