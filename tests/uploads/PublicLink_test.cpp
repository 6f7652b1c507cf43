#include "uploads/PublicLink.h"

#include <QRandomGenerator>
#include <QStringList>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

// One character as text; QString::fromUcs4 would drop a byte order mark.
QString character(char32_t c)
{
    if (QChar::requiresSurrogates(c))
        return QString(QChar(QChar::highSurrogate(c))) + QChar(QChar::lowSurrogate(c));
    return QString(QChar(static_cast<char16_t>(c)));
}

QString withChar(const char* before, char32_t c, const char* after)
{
    return QString::fromUtf8(before) + character(c) + QString::fromUtf8(after);
}

} // namespace

TEST(PublicLink, OnlyPlainWebAddressesAreTaken)
{
    const struct {
        const char* what;
        QString link;
        bool accepted;
    } cases[] = {
        {"https", "https://yadi.sk/d/Ab3xYz", true},
        {"http", "http://127.0.0.1:8080/f/f100", true},
        {"upper-case scheme", "HTTPS://Disk.Yandex.RU/i/abc", true},
        {"mixed-case scheme", "hTtP://example.com/", true},
        {"IDN host", QString::fromUtf8("https://пример.рф/d/файл"), true},
        {"punycode host", "https://xn--e1afmkfd.xn--p1ai/d/x", true},
        {"IPv6 host", "https://[::1]:8443/x", true},
        {"query and fragment", "https://disk.example/d/Ab%2Fc?x=1&y=2#top", true},
        {"encoded space in a name", "https://cdn.example/my%20shot.png", true},
        {"encoded Cyrillic", "https://cdn.example/%D1%84.png", true},
        {"emoji in the path", QString::fromUtf8("https://cdn.example/😀.png"), true},

        {"javascript:", "javascript:alert(1)", false},
        {"javascript: with a host-like part", "javascript://example.com/%0Aalert(1)", false},
        {"data:", "data:text/html,<script>alert(1)</script>", false},
        {"file:", "file:///etc/passwd", false},
        {"ftp:", "ftp://example.com/x.png", false},
        {"no scheme", "//example.com/x", false},
        {"relative", "/f/f100", false},
        {"empty", "", false},
        {"http without a host", "http:example.com", false},
        {"empty host", "https:///x", false},
        {"invalid port", "https://example.com:99999/", false},
        {"space", "https://example.com/a b", false},
        {"leading space", " https://example.com/", false},
        {"no-break space", withChar("https://example.com/a", 0xa0, "b"), false},
        {"ideographic space", withChar("https://example.com/a", 0x3000, "b"), false},
        {"backslash before @", "https://trusted.example\\@evil.example/", false},
        {"user info", "https://trusted.example@evil.example/", false},
        {"user and password", "https://user:pw@example.com/", false},
        {"empty user info", "https://@example.com/", false},
        {"newline", "https://example.com/a\nb", false},
        {"carriage return", "https://example.com/a\r", false},
        {"tab", "https://example.com/a\tb", false},
        {"NUL", withChar("https://example.com/a", 0, "b"), false},
        {"DEL", "https://example.com/a\x7f", false},
        {"NEL", withChar("https://example.com/a", 0x85, ""), false},
        {"line separator", withChar("https://example.com/a", 0x2028, "b"), false},
        {"paragraph separator", withChar("https://example.com/a", 0x2029, "b"), false},
        {"U+202E right-to-left override", withChar("https://yadi.sk/d/", 0x202e, "gnp.exe"), false},
        {"U+202A left-to-right embedding", withChar("https://yadi.sk/d/", 0x202a, "x"), false},
        {"U+200E left-to-right mark", withChar("https://yadi.sk/d/x", 0x200e, ""), false},
        {"U+200F right-to-left mark", withChar("https://yadi.sk/", 0x200f, "d/x"), false},
        {"U+2066 left-to-right isolate", withChar("https://yadi.sk/d/", 0x2066, "x"), false},
        {"U+2069 pop directional isolate", withChar("https://yadi.sk/d/x", 0x2069, ""), false},
        {"U+061C Arabic letter mark", withChar("https://yadi.sk/d/", 0x061c, "x"), false},
        {"U+200B zero-width space", withChar("https://yadi.sk/d/", 0x200b, "x"), false},
        {"U+200D zero-width joiner", withChar("https://yadi.sk/d/", 0x200d, "x"), false},
        {"U+2060 word joiner", withChar("https://yadi.sk/d/", 0x2060, "x"), false},
        {"U+FEFF byte order mark", withChar("", 0xfeff, "https://yadi.sk/d/x"), false},
        {"U+00AD soft hyphen", withChar("https://yadi.sk/d/", 0xad, "x"), false},
        {"U+E0041 tag character", withChar("https://yadi.sk/d/", 0xe0041, "x"), false},
        {"lone high surrogate", withChar("https://yadi.sk/d/", 0xd83d, "x"), false},
        {"bidi control in the host", withChar("https://ex", 0x202e, "ample.com/"), false},
        {"encoded U+202E", "https://yadi.sk/d/%E2%80%AEgnp.exe", false},
        {"encoded U+202E, lower-case hex", "https://yadi.sk/d/%e2%80%aegnp.exe", false},
        {"twice-encoded U+202E", "https://yadi.sk/d/%25E2%2580%25AEgnp.exe", false},
        {"encoded U+200B in the query", "https://yadi.sk/d/x?a=%E2%80%8B", false},
        {"encoded newline", "https://yadi.sk/d/x%0Ay", false},
        {"encoded NUL", "https://yadi.sk/d/x%00", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PublicLink::accepts(c.link), c.accepted) << c.what;
}

// Every hidden character, put anywhere in a link that is taken, makes it refused: raw, and (for the
// ones a browser would show decoded) percent-encoded.
TEST(PublicLink, AHiddenCharacterAnywhereIsRefused)
{
    const QStringList links = {
        "https://yadi.sk/d/Ab3xYz",
        "http://127.0.0.1:8080/f/f100",
        "HTTPS://disk.yandex.ru/i/abc?x=1#frag",
        QString::fromUtf8("https://пример.рф/d/файл"),
    };
    QList<char32_t> hidden;
    for (char32_t c = 0; c < 0x20; ++c)
        hidden << c;
    for (char32_t c = 0x7f; c <= 0x9f; ++c)
        hidden << c;
    hidden << 0xad << 0x061c << 0x180e << 0x2028 << 0x2029 << 0xfeff << 0xfff9 << 0xfffb << 0xe0001 << 0xe007f;
    for (char32_t c = 0x200b; c <= 0x200f; ++c)
        hidden << c;
    for (char32_t c = 0x202a; c <= 0x202e; ++c)
        hidden << c;
    for (char32_t c = 0x2060; c <= 0x2064; ++c)
        hidden << c;
    for (char32_t c = 0x2066; c <= 0x206f; ++c)
        hidden << c;
    for (const QString& link : links)
        ASSERT_TRUE(PublicLink::accepts(link)) << link.toStdString();

    QRandomGenerator random(20261212);
    for (int round = 0; round < 4000; ++round) {
        const QString& link = links[random.bounded(static_cast<int>(links.size()))];
        const char32_t c = hidden[random.bounded(static_cast<int>(hidden.size()))];
        const qsizetype at = random.bounded(static_cast<int>(link.size()) + 1);
        const QString raw = link.left(at) + character(c) + link.mid(at);
        EXPECT_FALSE(PublicLink::accepts(raw)) << raw.toStdString() << " U+" << std::hex << static_cast<unsigned>(c);
        // Encoded in the path, where a name may carry it.
        const QString path = link.section('/', 0, 2) + '/';
        const QString encoded = path + QString::fromLatin1(QUrl::toPercentEncoding(character(c))) + link.section('/', 3);
        EXPECT_FALSE(PublicLink::accepts(encoded)) << encoded.toStdString();
    }
}

// Random web addresses built from what a service's link is made of are all taken; with another
// scheme, or without a host, none is.
TEST(PublicLink, RandomWebAddressesAreTakenAndOtherSchemesAreNot)
{
    QRandomGenerator random(1212);
    const QString letters = QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~");
    // Single UTF-16 units: a word is made of them one by one.
    const QString unicode = QString::fromUtf8("яблокоПРИМЕРäöüßñ日本語");
    const auto word = [&](const QString& from, int least) {
        QString out;
        const int length = least + random.bounded(12);
        for (int i = 0; i < length; ++i)
            out += from[random.bounded(static_cast<int>(from.size()))];
        return out;
    };
    const QStringList schemes = {"http", "https", "HTTP", "Https"};
    const QStringList others = {"javascript", "data", "file", "ftp", "ftps", "sftp", "mailto", "blob", "about", "httpx"};
    for (int round = 0; round < 3000; ++round) {
        QString host = word(QStringLiteral("abcdefghijklmnopqrstuvwxyz0123456789"), 1);
        if (random.bounded(4) == 0)
            host = word(QString::fromUtf8("абвгдежзиклмнопрст"), 1) + QStringLiteral(".рф");
        else
            host += QStringLiteral(".example");
        QString rest = QStringLiteral("/") + word(letters, 0);
        if (random.bounded(2))
            rest += QLatin1Char('/') + word(letters + unicode, 1);
        if (random.bounded(3) == 0)
            rest += QString::fromLatin1(QUrl::toPercentEncoding(word(unicode + QStringLiteral(" #?/"), 1)));
        if (random.bounded(3) == 0)
            rest += QStringLiteral("?") + word(letters, 1) + QLatin1Char('=') + word(letters, 0);
        const QString port = random.bounded(3) == 0 ? QStringLiteral(":%1").arg(1 + random.bounded(65535)) : QString();
        const QString authority = host + port;
        const QString link = schemes[random.bounded(static_cast<int>(schemes.size()))] + QStringLiteral("://") + authority + rest;
        EXPECT_TRUE(PublicLink::accepts(link)) << link.toStdString();
        const QString other = others[random.bounded(static_cast<int>(others.size()))] + QStringLiteral("://") + authority + rest;
        EXPECT_FALSE(PublicLink::accepts(other)) << other.toStdString();
        const QString hostless = schemes[random.bounded(static_cast<int>(schemes.size()))] + QStringLiteral(":///") + authority + rest;
        EXPECT_FALSE(PublicLink::accepts(hostless)) << hostless.toStdString();
    }
}
