#include "app/SecretMask.h"

#include <gtest/gtest.h>

#include <ostream>

inline void PrintTo(const QString& value, std::ostream* out)
{
    *out << '"' << value.toStdString() << '"';
}

namespace {

const QString M = SecretMask::mask;

} // namespace

TEST(SecretMask, EverySpellingOfASecretIsMasked)
{
    // One password with every character the spellings treat differently.
    const SecretMask mask({QStringLiteral("Pa\"ss&w <ö>'/x")});
    struct Case {
        const char* spelling;
        QString text;
    };
    const std::vector<Case> cases = {
        {"as it is", QStringLiteral("Pa\"ss&w <ö>'/x")},
        {"JSON", QStringLiteral("Pa\\\"ss&w <ö>'/x")},
        {"JSON, slashes escaped", QStringLiteral("Pa\\\"ss&w <ö>'\\/x")},
        {"JSON, ASCII only (Python)", QStringLiteral("Pa\\\"ss&w <\\u00f6>'/x")},
        {"JSON, slashes and ASCII only (PHP)", QStringLiteral("Pa\\\"ss&w <\\u00f6>'\\/x")},
        {"JSON, markup characters escaped (Go)", QStringLiteral("Pa\\\"ss\\u0026w \\u003cö\\u003e'/x")},
        {"HTML, PHP", QStringLiteral("Pa&quot;ss&amp;w &lt;ö&gt;&#039;/x")},
        {"HTML, Python", QStringLiteral("Pa&quot;ss&amp;w &lt;ö&gt;&#x27;/x")},
        {"HTML, numeric", QStringLiteral("Pa&#34;ss&amp;w &lt;ö&gt;&#39;/x")},
        {"HTML over JSON (a debug page showing the JSON body)", QStringLiteral("Pa\\&quot;ss&amp;w &lt;ö&gt;&#039;/x")},
        {"HTML over PHP's JSON", QStringLiteral("Pa\\&quot;ss&amp;w &lt;\\u00f6&gt;&#039;\\/x")},
        {"URL, %20", QStringLiteral("Pa%22ss%26w%20%3C%C3%B6%3E%27%2Fx")},
        {"URL, +", QStringLiteral("Pa%22ss%26w+%3C%C3%B6%3E%27%2Fx")},
        {"URL, lower-case hex", QStringLiteral("Pa%22ss%26w%20%3c%c3%b6%3e%27%2fx")},
        {"URL, encodeURIComponent", QStringLiteral("Pa%22ss%26w%20%3C%C3%B6%3E'%2Fx")},
        {"URL over JSON (an echoed JSON body)", QStringLiteral("Pa%5C%22ss%26w%20%3C%C3%B6%3E%27%2Fx")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mask.masked("[" + c.text + "]"), "[" + M + "]") << c.spelling;
        EXPECT_EQ(mask.masked(c.text + " and " + c.text), M + " and " + M) << c.spelling;
    }
}

TEST(SecretMask, WhatIsNoSecretStays)
{
    SecretMask none;
    EXPECT_TRUE(none.isEmpty());
    EXPECT_EQ(none.masked(QStringLiteral("text")), "text");
    EXPECT_EQ(none.masked(QStringLiteral("text"), 2), "te");
    none.add(QString());
    EXPECT_TRUE(none.isEmpty()) << "an empty secret would match everywhere";

    const SecretMask mask({QStringLiteral("tok-1"), QStringLiteral("tok-1-longer")});
    EXPECT_EQ(mask.masked(QStringLiteral("tok-1-longer tok-1 tok-")), M + " " + M + " tok-")
        << "the longer secret is masked whole, a part of one stays";
}

TEST(SecretMask, ASpellingThatBeginsBeforeTheLimitIsMaskedWhole)
{
    const SecretMask mask({QStringLiteral("s3cr3t value")});
    EXPECT_EQ(mask.longestSpelling(), QStringLiteral("s3cr3t%20value").size());
    const QString text = QStringLiteral("ab s3cr3t%20value cd");
    EXPECT_EQ(mask.masked(text, 4), "ab " + M);
    EXPECT_EQ(mask.masked(text, 3), "ab ");
    EXPECT_EQ(mask.masked(text, 100), "ab " + M + " cd");
}
