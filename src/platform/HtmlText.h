#pragma once

#include <QString>
#include <QStringView>

namespace platform {

// What a browser shows of an HTML text, read by an HTML5 parser (gumbo): every named and numeric
// character reference decoded, tags and comments gone, the text of the elements run together as
// the page draws it ("SE<b></b>CRET" is "SECRET"). The values of the attributes follow, each set
// apart by U+FFFD, as a page shows some of them too (a field's value, a title, an image's text).
class HtmlText {
public:
    static QString rendered(QStringView html);

    // The parser's work grows with the depth of the elements left open times their number: a text
    // is parsed in pieces of about this many characters, each cut before a "<", so that a page of
    // countless openings that never close costs as much as a few ordinary pages, not the square of
    // its length. Text runs on across a cut as it does across a tag.
    static constexpr qsizetype pieceCharacters = 1024;
};

} // namespace platform
