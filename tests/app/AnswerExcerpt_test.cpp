#include "app/AnswerExcerpt.h"

#include <gtest/gtest.h>

#include <ostream>

inline void PrintTo(const QString& value, std::ostream* out)
{
    *out << '"' << value.toStdString() << '"';
}

namespace {

const QString words = QStringLiteral("word ").repeated(60).trimmed(); // 299 characters
const QString excerpt = words.left(AnswerExcerpt::maxCharacters) + QStringLiteral("…");

} // namespace

TEST(AnswerExcerpt, ALongAnswerIsCutToTheStartOfItsWords)
{
    struct Case {
        const char* name;
        QString text;
        QString expected;
    };
    const std::vector<Case> cases = {
        {"short: as it is, markup and all", "<b>  short </b>", "<b>  short </b>"},
        {"200 characters", QString(200, 'a'), QString(200, 'a')},
        {"201 characters", QString(201, 'a'), QString(200, 'a') + "…"},
        {"a page", "<html><head><title>Oops</title></head>\n<body>\t<p>" + words + "</p></body></html>",
         ("Oops " + words).left(200) + "…"},
        {"script and style blocks go whole", "<script type=x>var a = '<b>' + words;</script ><STYLE>p { }</style\n>" + words,
         excerpt},
        {"a block that never closes: its tag goes, its text stays", "<script>" + words, excerpt},
        {"a name that only begins like script", "<scripts>" + words + "</scripts>", excerpt},
        {"a close of the other block does not end one", "<style>a</script>b</style>" + words, excerpt},
        {"a tag that never closes stays", "<b " + words, ("<b " + words).left(200) + "…"},
        {"a lone < stays", "< " + words, ("< " + words).left(200) + "…"},
        {"white space runs", " \n\t" + QString(words).replace(' ', "  \r\n "), excerpt},
        {"a cut that would split a character of two units",
         QString(199, 'a') + QString::fromUtf8("\xF0\x9F\x93\xB7 more"), QString(199, 'a') + "…"},
        {"words only past what is looked at", QString(AnswerExcerpt::scannedCharacters, ' ') + words, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AnswerExcerpt::of(c.text, SecretMask()), c.expected) << c.name;
}

TEST(AnswerExcerpt, AnAnswerThatRepeatsASecretGivesNoExcerpt)
{
    const SecretMask secrets({QStringLiteral("p\"w s3cret")});
    EXPECT_EQ(AnswerExcerpt::of(QStringLiteral("bad p\\\"w s3cret"), secrets), std::nullopt);
    // In a page, and where a spelling reaches past the part looked at.
    EXPECT_EQ(AnswerExcerpt::of("<p><i>p&quot;w s3cret</i> " + words + "</p>", secrets), std::nullopt);
    const QString far = QString(AnswerExcerpt::scannedCharacters - 3, ' ') + QStringLiteral("p%22w+s3cret");
    EXPECT_EQ(AnswerExcerpt::of(far, secrets), std::nullopt);
    // Split by markup that the excerpt of a page takes out.
    EXPECT_EQ(AnswerExcerpt::of("<p>bad p\"w<b> </b>s3cret " + words + "</p>", secrets), std::nullopt);
    // A page without it keeps its excerpt.
    EXPECT_EQ(AnswerExcerpt::of("<p>" + words + "</p>", secrets), words.left(200) + "…");
}

// A page whose excerpt shows a secret in pieces where a browser draws it whole, empty elements
// between its characters, gives none; one whose elements stand between words keeps its excerpt.
TEST(AnswerExcerpt, ASecretThatABrowserDrawsWholeGivesNoExcerpt)
{
    const QString token = QStringLiteral("tok-1-63a71056");
    const SecretMask secrets({token});
    EXPECT_EQ(AnswerExcerpt::of("<p>Bearer tok<b></b>-1-<b></b>63a<b></b>710<b></b>56 " + words + "</p>", secrets),
              std::nullopt);
    EXPECT_EQ(AnswerExcerpt::of("<p>Bearer <i>tok</i>-1-&#x36;3a71056 " + words + "</p>", secrets), std::nullopt);
    const QString page = "<p>Bearer <b>tok</b> <b>-1-</b> <b>63a</b> " + words + "</p>";
    const auto excerpt = AnswerExcerpt::of(page, secrets);
    ASSERT_TRUE(excerpt);
    EXPECT_TRUE(excerpt->startsWith("Bearer tok -1- 63a " + words.left(20))) << excerpt->toStdString();
}
