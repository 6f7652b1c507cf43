#include "uploads/Punycode.h"

#include <QString>

#include <gtest/gtest.h>

#include <optional>
#include <string>

// The sample strings of RFC 3492 and names from real hosts decode to their code points, digits in
// either case; what no encoder makes does not decode.
TEST(Punycode, DecodesWhatAnEncoderMakesAndNothingElse)
{
    const struct {
        const char* what;
        const char16_t* encoded;
        std::optional<std::u32string> name;
    } cases[] = {
        {"Arabic (Egyptian)", u"egbpdaj6bu4bxfgehfvwxn",
         U"\u0644\u064A\u0647\u0645\u0627\u0628\u062A\u0643\u0644\u0645\u0648\u0634\u0639\u0631\u0628\u064A\u061F"},
        {"Chinese (simplified)", u"ihqwcrb4cv8a8dqg056pqjye", U"\u4ED6\u4EEC\u4E3A\u4EC0\u4E48\u4E0D\u8BF4\u4E2D\u6587"},
        {"Japanese with ASCII, mixed case", u"3B-ww4c5e180e575a65lsy2b", U"3\u5E74B\u7D44\u91D1\u516B\u5148\u751F"},
        {"Japanese", u"d9juau41awczczp", U"\u305D\u306E\u30B9\u30D4\u30FC\u30C9\u3067"},
        {"ASCII with hyphens", u"-> $1.00 <--", U"-> $1.00 <-"},
        {"digits in upper case", u"D9JUAU41AWCZCZP", U"\u305D\u306E\u30B9\u30D4\u30FC\u30C9\u3067"},
        {"a Latin name", u"bcher-kva", U"b\u00FCcher"},
        {"a Cyrillic name", u"e1afmkfd", U"\u043F\u0440\u0438\u043C\u0435\u0440"},
        {"a character beyond the BMP", u"ab-4106t", U"ab\U000E0041"},
        {"nothing", u"", U""},
        {"ASCII alone", u"abc-", U"abc"},

        {"a number that ends with the text", u"bcher-kva9", std::nullopt},
        {"a character that is no digit", u"bcher-k_a", std::nullopt},
        {"a non-ASCII character before the delimiter", u"b\u00FCcher-kva", std::nullopt},
        {"a non-ASCII character as a digit", u"bcher-kv\u00E4", std::nullopt},
        {"a delimiter in front", u"-abc", std::nullopt},
        {"a value beyond Unicode", u"ab-oe24y", std::nullopt},
        {"a number that goes on past the end", u"ab-99999999999999", std::nullopt},
        {"a number too large to count", u"ab-999999999999a", std::nullopt},
        {"a number's weight too large to count", u"ab-9999999999999999999999a", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<std::u32string> name = Punycode::decode(QStringView(c.encoded));
        EXPECT_EQ(name.has_value(), c.name.has_value());
        if (name && c.name) {
            EXPECT_EQ(QString::fromStdU32String(*name).toStdString(), QString::fromStdU32String(*c.name).toStdString());
        }
    }
}
