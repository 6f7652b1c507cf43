#include "platform/HtmlText.h"

#include <gtest/gtest.h>

#include <vector>

using platform::HtmlText;

TEST(HtmlText, WhatABrowserShowsOfAPage)
{
    struct Case {
        const char* what;
        QString html;
        QString shown;
    };
    const std::vector<Case> cases = {
        {"plain text", "Too many attempts.", "Too many attempts."},
        {"named entities", "M&uuml;ller-Gr&ouml;&szlig;e-Stra&szlig;e", QStringLiteral("Müller-Größe-Straße")},
        {"legacy names without \";\"", "caf&eacute &amp co", QStringLiteral("café & co")},
        {"names only HTML5 knows", "&Pcy;&acy;&bsol;&NewLine;&fjlig;", QStringLiteral("Па\\\nfj")},
        {"decimal with leading zeros", "&#000000084;&#0000000000079;K", "TOK"},
        {"hex with leading zeros", "&#x000000054;&#X00004f;", "TO"},
        {"references past the last character and of nothing", "a&#0;b&#x110000;c", QStringLiteral("a\uFFFDb\uFFFDc")},
        {"empty elements inside a word", "TOKEN-SE<b></b>CRET-abc<b></b>123", "TOKEN-SECRET-abc123"},
        {"comments and markup", "<html><body><p>TO<!-- not shown -->KEN</p></body></html>", "TOKEN"},
        {"an unclosed tag at the end", "TOKEN<b class=", "TOKEN"},
        {"a < that opens no tag", "a < b &lt;c&gt;", "a < b <c>"},
        {"attributes' values after the text", "<input value=\"S&#69;CRET\" title='t'>shown",
         QStringLiteral("shown\uFFFDSECRET\uFFFDt")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HtmlText::rendered(c.html), c.shown) << c.what;
}

// Text runs on across the cuts between the parser's pieces as it does across a tag, and the pieces
// keep a page of openings that never close from costing the square of its length.
TEST(HtmlText, APageLongerThanAPieceRunsOnAcrossItsCuts)
{
    const QString nested = QStringLiteral("<ul><li>x").repeated(2000);
    ASSERT_GT(nested.size(), 8 * HtmlText::pieceCharacters);
    EXPECT_EQ(HtmlText::rendered(nested), QStringLiteral("x").repeated(2000));

    QString page;
    for (int i = 0; i < 3000; ++i)
        page += QStringLiteral("ab<i>cd</i>");
    EXPECT_EQ(HtmlText::rendered(page), QStringLiteral("abcd").repeated(3000));

    const QString text = QStringLiteral("&amp;").repeated(3000);
    EXPECT_EQ(HtmlText::rendered(text), QStringLiteral("&").repeated(3000));
}
