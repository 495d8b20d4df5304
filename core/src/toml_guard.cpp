/*
 * Scans TOML text for non-ASCII characters where the reader must not meet them, and returns a
 * message for the first one found. first_refusal() walks the text once: comments and strings are
 * skipped as units, bare values are scanned to their end, and other characters go to
 * follow_structure(). That method tracks whether a key or a value comes next, which decides
 * whether a quote opens a string. Malformed TOML is not reported as such: plain ASCII text gets no
 * refusal, whatever its syntax.
 */
#include "toml_guard.h"

#include <algorithm>

#include <fmt/format.h>

namespace vellomar {

namespace {

class TomlReaderGuard {
 public:
  explicit TomlReaderGuard(std::string_view text) : text_(text) {
    if (text_.starts_with("\xEF\xBB\xBF")) pos_ = 3;  // the reader skips a leading byte-order mark
  }

  // The reader's kind of message for the first text it must not see, if any.
  std::optional<std::string> first_refusal() {
    // refuse() leaves pos_ on the offending character, so the loop has to stop on refusal_ as
    // well.
    while (pos_ < text_.size() && !refusal_) {
      const char c = text_[pos_];
      if (c == '#') {
        skip_comment();
      } else if (!is_ascii(c)) {
        refuse("non-ASCII character outside a string or comment");
      } else if ((c == '"' || c == '\'') && (in_key_ || value_starts_)) {
        skip_string(c);
        // in_key_ stays as it was, so a dotted key such as "a"."b" can go on to its next quoted
        // part until "=" comes.
        value_starts_ = false;
      } else if (!in_key_ && value_starts_ && !is_blank_or_line_end(c) && c != '[' && c != '{' && c != ']') {
        // Brackets do not come here because follow_structure() must count them, nor do blanks and
        // line ends, after which the value may still follow.
        skip_bare_value();
      } else {
        follow_structure(c);
        ++pos_;
      }
    }
    return refusal_;
  }

 private:
  static bool is_ascii(char c) { return static_cast<unsigned char>(c) < 0x80; }
  static bool is_blank(char c) { return c == ' ' || c == '\t'; }
  static bool is_blank_or_line_end(char c) { return is_blank(c) || c == '\n' || c == '\r'; }

  bool at(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
  bool at_non_ascii() const { return pos_ < text_.size() && !is_ascii(text_[pos_]); }

  std::size_t run_of(char c) const {
    std::size_t end = pos_;
    while (end < text_.size() && text_[end] == c) ++end;
    return end - pos_;
  }

  // Keys: a line outside arrays, and an inline table after "{" or ",".
  // Values: after "=", and in an array after "[" or ",".
  void follow_structure(char c) {
    // For a = [{b = 1}, 2], "=" makes a value due, "[" and "{" make nesting_ "[{" with a key due,
    // and "}" takes it back to "[". The comma then makes a value due again, so 2 is read as a bare
    // value, and "]" empties nesting_.
    const char open = nesting_.empty() ? '\0' : nesting_.back();
    if (c == '\n' && nesting_.empty()) {
      in_key_ = true;
    } else if (c == '=' && in_key_) {
      in_key_ = false;
      value_starts_ = true;
    } else if ((c == '[' || c == '{') && value_starts_) {
      // The "[" of a table header comes while a key is due and no value is, so it adds no nesting
      // and the header's name is scanned as a key.
      nesting_ += c;
      in_key_ = c == '{';
    } else if (c == ',' && !in_key_) {
      in_key_ = open == '{';
      value_starts_ = open == '[';
    } else if ((c == ']' && open == '[') || (c == '}' && open == '{')) {
      nesting_.pop_back();
      in_key_ = false;
      value_starts_ = false;
    }
  }

  void skip_bare_value() {
    value_starts_ = false;
    for (; pos_ < text_.size(); ++pos_) {
      const char c = text_[pos_];
      // The ending character is not consumed: first_refusal() must still see a comma or bracket to
      // update the nesting, and "#" to skip the comment.
      if (is_blank_or_line_end(c) || c == ',' || c == ']' || c == '}' || c == '#') return;
      if (!is_ascii(c)) return refuse("non-ASCII character outside a string or comment");
    }
  }

  void skip_comment() {
    skip_while([](char c) { return c != '\n'; });
  }

  void skip_string(char quote) {
    // An empty "" is a run of two, so it takes the single-line way and closes at its second quote.
    if (run_of(quote) >= 3) {
      pos_ += 3;
      skip_multi_line(quote);
    } else {
      ++pos_;
      skip_single_line(quote);
    }
  }

  void skip_single_line(char quote) {
    // An unclosed string ends before the line end, which is left for follow_structure() so that,
    // outside arrays, the next line starts as a key.
    while (pos_ < text_.size() && text_[pos_] != '\n') {
      const char c = text_[pos_++];
      if (c == quote) return;
      // Skipping the escaped character keeps \" from closing the string. In single quotes a
      // backslash is plain text, so 'C:\' ends at its last quote.
      if (c == '\\' && quote == '"' && pos_ < text_.size()) ++pos_;
    }
  }

  // A run of three to five quotes closes the string, the extra ones being
  // its last characters; shorter runs are text.
  void skip_multi_line(char quote) {
    while (pos_ < text_.size() && !refusal_) {
      if (at(quote)) {
        const std::size_t run = run_of(quote);
        pos_ += std::min<std::size_t>(run, 5);
        if (run >= 3) return;
      } else if (quote == '"' && at('\\')) {
        ++pos_;
        skip_escape();
      } else {
        ++pos_;
      }
    }
  }

  void skip_while(bool (*skipped)(char)) {
    while (pos_ < text_.size() && skipped(text_[pos_])) ++pos_;
  }

  void skip_escape() {
    static constexpr std::string_view kAfterBackslash = "non-ASCII character after a backslash";
    if (pos_ == text_.size()) return;
    if (!is_ascii(text_[pos_])) return refuse(kAfterBackslash);
    if (!is_blank_or_line_end(text_[pos_])) {
      ++pos_;
      return;
    }
    // A blank or line end here means a continued line. The skip has two stages so that a non-ASCII
    // character still on the backslash's line gets a different message from one that opens the
    // continued text.
    skip_while(is_blank);
    if (at_non_ascii()) return refuse(kAfterBackslash);
    skip_while(is_blank_or_line_end);
    if (at_non_ascii()) {
      refuse("non-ASCII character first on a line continued by a backslash; write it as a \\u escape");
    }
  }

  void refuse(std::string_view what) {
    // With "é" and a space before the refused character, before holds five bytes but four
    // characters, so the column is 5.
    const std::string_view before = text_.substr(0, pos_);
    const auto line_start = before.rfind('\n');
    const std::string_view line = line_start == std::string_view::npos ? before : before.substr(line_start + 1);
    // Columns count characters, as the reader's do: UTF-8 continuation bytes are not counted.
    const auto column = 1 + std::count_if(line.begin(), line.end(), [](char c) { return (c & 0xC0) != 0x80; });
    const auto line_number = 1 + std::count(before.begin(), before.end(), '\n');
    refusal_ = fmt::format("{} (line {}, column {})", what, line_number, column);
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  bool in_key_ = true;
  bool value_starts_ = false;
  std::string nesting_;  // the arrays ("[") and inline tables ("{") around pos_
  std::optional<std::string> refusal_;
};


}  // namespace

std::optional<std::string> toml_reader_refusal(std::string_view text) {
  return TomlReaderGuard(text).first_refusal();
}

}  // namespace vellomar
