// Names and other texts from outside as the command line prints them: what
// could move the cursor, end a line or stand for something else on a terminal
// or in a log is shown as an escape instead.
//
// Escaped are the control characters C0 (U+0000 to U+001F), DEL and C1 (U+0080
// to U+009F) and the bidirectional formatting characters (U+061C, U+200E,
// U+200F, U+202A to U+202E, U+2066 to U+2069), each of their bytes as \ and
// three octal digits ("\033"), and in
// the same way each byte that is no character: of UTF-8 in a UTF-8 or C
// locale, of the locale's character set in any other. On Windows the text is
// UTF-8 and a lone surrogate of a name is shown as \u and four hex digits
// ("\uD800").
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace taviencrypt::cli {

// A text with its escapes, measured in terminal columns (a double-width
// character takes two, a combining one none).
class ShownText {
  public:
    ShownText() = default;
    explicit ShownText(std::string_view text);

    const std::string& text() const { return m_text; }
    std::size_t columns() const { return m_columns; }

    // The end of the text, at most columns wide; characters and escapes stay whole.
    ShownText lastColumns(std::size_t columns) const;
    void append(const ShownText& other);

  private:
    // One character or one escape: where it ends in m_text, and its width.
    struct Piece {
        std::size_t end;
        std::size_t columns;
    };

    std::string m_text;
    std::vector<Piece> m_pieces;
    std::size_t m_columns = 0;
};

// The text with its escapes: ShownText(text).text().
std::string Printable(std::string_view text);

}  // namespace taviencrypt::cli
