#include "platform/Idna.h"

#include <QRandomGenerator>
#include <QStringList>

#include <gtest/gtest.h>
#include <unicode/uidna.h>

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
