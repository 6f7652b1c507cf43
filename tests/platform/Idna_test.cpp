#include "platform/Idna.h"

#include <QRandomGenerator>
#include <QStringList>

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/uidna.h>

#include <cstdio>
#include <optional>

using platform::Idna;

namespace {

// Whether ICU's own conversion to the name the DNS is asked for reports no error but a hyphen's.
bool dnsTakes(const QString& name)
{
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* idna = uidna_openUTS46(UIDNA_USE_STD3_RULES | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_CHECK_CONTEXTO
                                      | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                  &status);
    UChar out[1024];
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    uidna_nameToASCII(idna, reinterpret_cast<const UChar*>(name.utf16()), static_cast<int32_t>(name.size()), out, 1024, &info, &status);
    uidna_close(idna);
    const uint32_t hyphens = UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    return U_SUCCESS(status) && (info.errors & ~hyphens) == 0;
}

} // namespace

// A name is shown decoded and mapped; one IDNA refuses is not shown at all.
TEST(Idna, ShowsNamesAsTheyReadAndRefusesWhatIdnaRefuses)
{
    const struct {
        const char* name;
        std::optional<QString> shown;
    } cases[] = {
        {"yadi.sk", QStringLiteral("yadi.sk")},
        {"Disk.Yandex.RU", QStringLiteral("disk.yandex.ru")},
        {"xn--e1afmkfd.xn--p1ai", QString::fromUtf8("пример.рф")},
        {"XN--BCHER-KVA.example.", QString::fromUtf8("bücher.example.")},
        {"пример.рф", QString::fromUtf8("пример.рф")},
        {"r3---sn-4g5e6nez.googlevideo.com", QStringLiteral("r3---sn-4g5e6nez.googlevideo.com")},
        {"127.0.0.1", QStringLiteral("127.0.0.1")},

        {"xn--paypal-5de.com", std::nullopt},
        {"xn--abc-.example", std::nullopt},
        {"xn--bcher-kva9.example", std::nullopt},
        {"ex_ample.com", std::nullopt},
        {"a..example", std::nullopt},
        {"", std::nullopt},
        {"::1", std::nullopt},
    };
    for (const auto& c : cases) {
        const std::optional<QString> shown = Idna::toUnicode(QString::fromUtf8(c.name));
        EXPECT_EQ(shown.has_value(), c.shown.has_value()) << c.name;
        if (shown && c.shown) {
            EXPECT_EQ(shown->toStdString(), c.shown->toStdString()) << c.name;
        }
    }
}

// Names of letters, digits and hyphens around the longest a label and a name may be, with a final
// dot or without, in ASCII or not, are taken exactly when ICU's conversion for the DNS takes them.
TEST(Idna, LengthsAreTheOnesTheDnsTakes)
{
    QRandomGenerator random(5891);
    const QString ascii = QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
    const QString unicode = QString::fromUtf8("абвгдежзийклмнопрстуфхцчшщыэюяäöüß");
    int taken = 0;
    for (int round = 0; round < 2000; ++round) {
        const bool international = random.bounded(3) == 0;
        QStringList labels;
        for (int i = 0, count = 1 + random.bounded(5); i < count; ++i) {
            const int length = random.bounded(2) ? 58 + random.bounded(8) : 1 + random.bounded(64);
            QString label;
            for (int j = 0; j < length; ++j)
                label += international && random.bounded(8) == 0 ? unicode[random.bounded(static_cast<int>(unicode.size()))]
                                                                 : ascii[random.bounded(static_cast<int>(ascii.size()))];
            labels << label;
        }
        QString name = labels.join('.');
        if (random.bounded(2))
            name += '.';
        const bool expected = dnsTakes(name);
        taken += expected;
        EXPECT_EQ(Idna::toUnicode(name).has_value(), expected) << name.toStdString();
    }
    // Both sides of the bounds came up.
    EXPECT_GT(taken, 200);
    EXPECT_LT(taken, 1800);
}

namespace {

QString character(char32_t c)
{
    return QChar::requiresSurrogates(c) ? QString(QChar(QChar::highSurrogate(c))) + QChar(QChar::lowSurrogate(c))
                                        : QString(QChar(static_cast<char16_t>(c)));
}

// Whether a label may hold `c` as a letter, a mark or a digit: the general categories IDNA2008
// builds on (as ICU's Unicode data has them), the hyphen, and the code points RFC 5892 names one by
// one or lets stand in context.
bool isLetterMarkOrDigit(char32_t c)
{
    constexpr uint32_t letterMarkOrDigit = U_GC_LL_MASK | U_GC_LU_MASK | U_GC_LO_MASK | U_GC_LM_MASK | U_GC_ND_MASK | U_GC_MN_MASK
                                           | U_GC_MC_MASK;
    if (U_GET_GC_MASK(static_cast<UChar32>(c)) & letterMarkOrDigit)
        return true;
    return c == u'-' || c == 0xB7 || c == 0x375 || c == 0x5F3 || c == 0x5F4 || c == 0x30FB || c == 0x200C || c == 0x200D
           || c == 0xF0B || c == 0x3007;
}

} // namespace

// Names in the scripts registries hold, with the characters IDNA2008 lets stand only in their
// context, are shown; symbols and punctuation UTS #46 keeps but IDNA2008 disallows are not.
TEST(Idna, NamesHoldOnlyWhatRegistriesAllow)
{
    const struct {
        const char* what;
        QString name;
        bool shown;
    } cases[] = {
        {"Cyrillic", QString::fromUtf8("пример.рф"), true},
        {"German with a sharp s", QString::fromUtf8("straße.example"), true},
        {"Greek with a final sigma", QString::fromUtf8("ελληνικάς.example"), true},
        {"Japanese with an iteration mark and a long vowel", QString::fromUtf8("人々のデーター.jp"), true},
        {"a Katakana middle dot among Katakana", QString::fromUtf8("ハロー・ワールド.jp"), true},
        {"Arabic", QString::fromUtf8("مثال.إختبار"), true},
        {"Arabic with Arabic-Indic digits", QString::fromUtf8("مثال١٢٣.example"), true},
        {"Hebrew with a geresh", QString::fromUtf8("צ׳יפס.example"), true},
        {"Catalan with a middle dot between two l", QString::fromUtf8("col·lecció.example"), true},
        {"Persian with a zero-width non-joiner", QString::fromUtf8("می\u200cخواهم.example"), true},
        {"Devanagari", QString::fromUtf8("उदाहरण.भारत"), true},

        {"a division slash", QString::fromUtf8("yadi.sk∕evil.example"), false},
        {"a fraction slash", QString::fromUtf8("yadi.sk⁄evil.example"), false},
        {"an Armenian full stop", QString::fromUtf8("yadi.sk։evil.example"), false},
        {"a hyphenation point as xn--", "xn--yadisk-zk0c.example", false},
        {"a set minus", QString::fromUtf8("a∖b.example"), false},
        {"a ratio", QString::fromUtf8("a∶b.example"), false},
        {"a box drawing", QString::fromUtf8("a╱b.example"), false},
        {"a big solidus", QString::fromUtf8("a⧸b.example"), false},
        {"a reversed question mark", QString::fromUtf8("a⸮b.example"), false},
        {"a Philippine punctuation", QString::fromUtf8("a᜵b.example"), false},
        {"an emoji", QString::fromUtf8("i❤.ws"), false},
        {"an Arabic tatweel", QString::fromUtf8("مثـال.example"), false},
        {"an old Hangul jamo", QString::fromUtf8("a\u1100b.example"), false},
        {"a musical symbol", QString::fromUtf8("a\U0001D15Fb.example"), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Idna::toUnicode(c.name).has_value(), c.shown) << c.what << ": " << c.name.toStdString();
    // The refused symbols are ones UTS #46 alone takes.
    for (const char* kept : {"yadi.sk∕evil.example", "yadi.sk։evil.example", "a⸮b.example", "a᜵b.example"})
        EXPECT_TRUE(dnsTakes(QString::fromUtf8(kept))) << kept;
}

// Every code point between two letters: a name shown holds only letters, marks, digits and the
// characters IDNA2008 names one by one. Thousands of symbols and marks of punctuation UTS #46 takes
// are refused.
TEST(Idna, EveryCodePointShownInANameIsALetterAMarkOrADigit)
{
    int refusedButTakenByUts46 = 0;
    int shown = 0;
    for (char32_t c = 0x21; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        const QString name = "a" + character(c) + "b.example";
        const std::optional<QString> read = Idna::toUnicode(name);
        if (!read) {
            refusedButTakenByUts46 += !isLetterMarkOrDigit(c) && u_charType(static_cast<UChar32>(c)) != U_UNASSIGNED && dnsTakes(name);
            continue;
        }
        ++shown;
        for (const char32_t d : read->toStdU32String()) {
            if (d != u'.')
                ASSERT_TRUE(isLetterMarkOrDigit(d)) << "U+" << std::hex << static_cast<unsigned>(c) << " is shown as U+"
                                                    << static_cast<unsigned>(d);
        }
    }
    std::printf("names shown: %d; refused though UTS #46 takes them: %d\n", shown, refusedButTakenByUts46);
    EXPECT_GT(shown, 100000);
    EXPECT_GT(refusedButTakenByUts46, 1000);
}
