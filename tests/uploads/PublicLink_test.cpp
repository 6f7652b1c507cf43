#include "uploads/PublicLink.h"

#include <QRandomGenerator>
#include <QStringList>
#include <QUrl>

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/uset.h>

#include <algorithm>
#include <string>
#include <vector>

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

// RFC 3492's encoder: a name as an "xn--" label carries it after the prefix.
QString punycode(const std::u32string& name)
{
    constexpr char32_t base = 36, tMin = 1, tMax = 26;
    const auto adapt = [](char32_t delta, char32_t points, bool first) {
        delta = first ? delta / 700 : delta / 2;
        delta += delta / points;
        char32_t k = 0;
        for (; delta > ((base - tMin) * tMax) / 2; k += base)
            delta /= base - tMin;
        return k + (base - tMin + 1) * delta / (delta + 38);
    };
    const auto digit = [](char32_t d) { return QChar(d < 26 ? u'a' + d : u'0' + d - 26); };
    QString out;
    for (const char32_t c : name)
        if (c < 0x80)
            out += QChar(c);
    const auto basic = static_cast<char32_t>(out.size());
    if (basic > 0)
        out += QLatin1Char('-');
    char32_t n = 0x80, delta = 0, bias = 72;
    for (char32_t handled = basic; handled < name.size(); ++delta, ++n) {
        char32_t next = 0x10ffff;
        for (const char32_t c : name)
            if (c >= n)
                next = std::min(next, c);
        delta += (next - n) * (handled + 1);
        n = next;
        for (const char32_t c : name) {
            if (c < n)
                ++delta;
            if (c != n)
                continue;
            char32_t q = delta;
            for (char32_t k = base;; k += base) {
                const char32_t t = k <= bias ? tMin : k >= bias + tMax ? tMax : k - bias;
                if (q < t)
                    break;
                out += digit(t + (q - t) % (base - t));
                q = (q - t) / (base - t);
            }
            out += digit(q);
            bias = adapt(delta, handled + 1, handled == basic);
            delta = 0;
            ++handled;
        }
    }
    return out;
}

// `text` percent-encoded `times` over.
QString encodedTimes(const QString& text, int times)
{
    QString out = text;
    for (int i = 0; i < times; ++i)
        out = QString::fromLatin1(QUrl::toPercentEncoding(out));
    return out;
}

// Every code point Unicode's own data marks as Default_Ignorable_Code_Point, as ICU holds it.
QList<char32_t> defaultIgnorables()
{
    UErrorCode status = U_ZERO_ERROR;
    USet* set = uset_openEmpty();
    uset_applyIntPropertyValue(set, UCHAR_DEFAULT_IGNORABLE_CODE_POINT, 1, &status);
    QList<char32_t> out;
    for (int32_t range = 0; U_SUCCESS(status) && range < uset_getRangeCount(set); ++range) {
        UChar32 first = 0;
        UChar32 last = 0;
        uset_getItem(set, range, &first, &last, nullptr, 0, &status);
        for (UChar32 c = first; c <= last; ++c)
            out << static_cast<char32_t>(c);
    }
    uset_close(set);
    return out;
}

// A link that is a shape a service may send and one hidden character put into it.
struct Placement {
    const char* where;
    QString (*link)(char32_t c);
};

const Placement placements[] = {
    {"in an xn-- host label", [](char32_t c) { return "https://xn--" + punycode(U"pay" + std::u32string(1, c) + U"pal") + ".com/"; }},
    {"raw in the host", [](char32_t c) { return "https://pay" + character(c) + "pal.com/"; }},
    {"raw in the path", [](char32_t c) { return "https://cdn.example/d/shot" + character(c) + ".png"; }},
    {"percent-encoded in the path",
     [](char32_t c) { return "https://cdn.example/d/shot" + QString::fromLatin1(QUrl::toPercentEncoding(character(c))) + ".png"; }},
};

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
        {"IDN host, Cyrillic", "https://xn--80ak6aa92e.com/", true},
        {"IDN host, Latin with an umlaut", "https://xn--bcher-kva.example/buch", true},
        {"IDN host in upper case", "https://XN--BCHER-KVA.EXAMPLE/buch", true},
        {"IDN label below a plain one", "https://cdn.xn--bcher-kva.example/x", true},
        {"IDN host, Hangul", "https://xn--bj0bj06e.example/", true},
        {"IDN host with a port", "https://xn--bcher-kva.example:8443/x", true},
        {"Hangul in the path", QString::fromUtf8("https://cdn.example/한글.png"), true},
        {"Braille in the path", QString::fromUtf8("https://cdn.example/⠁⠃.txt"), true},
        {"encoded ordinary text", "https://cdn.example/%D0%BE%D1%82%D1%87%D1%91%D1%82%202024.png", true},
        {"an encoded percent sign", "https://cdn.example/100%25.png", true},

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

        // Hosts as a browser may show them: an "xn--" label decoded.
        {"xn-- label hiding U+202E right-to-left override", "https://xn--ab-g4t.example/", false},
        {"xn-- label hiding U+200B zero-width space", "https://xn--ab-g1t.example/", false},
        {"xn-- label hiding U+00AD soft hyphen", "https://xn--ab-6da.example/", false},
        {"xn-- label hiding U+200D zero-width joiner", "https://xn--ab-n1t.example/", false},
        {"xn-- label hiding NEL", "https://xn--ab-ra.example/", false},
        {"xn-- label hiding U+E0041 tag character", "https://xn--ab-4106t.example/", false},
        {"xn-- label hiding a line separator in a real name", "https://xn--bcher-kva8796c.example/", false},
        {"xn-- label hiding a thin space", "https://xn--ab-b1t.example/", false},
        {"xn-- label hiding a no-break space", "https://xn--ab-2ca.example/", false},
        {"xn-- label hiding an ideographic space", "https://xn--ab-m13a.example/", false},
        {"xn-- label hiding U+115F Hangul choseong filler", "https://xn--ab-juk.example/", false},
        {"xn-- label hiding U+1160 Hangul jungseong filler", "https://xn--ab-muk.example/", false},
        {"xn-- label hiding U+3164 Hangul filler", "https://xn--ab-4w4a.example/", false},
        {"xn-- label hiding U+FFA0 halfwidth Hangul filler", "https://xn--ab-i73n.example/", false},
        {"xn-- label hiding U+2800 Braille pattern blank", "https://xn--ab-20y.example/", false},
        {"xn-- label hiding a character, in upper case", "https://XN--AB-G4T.example/", false},
        {"xn-- label hiding a character, prefix in mixed case", "https://Xn--ab-g4t.example/", false},
        {"xn-- label hiding a character, below a plain label", "https://cdn.xn--ab-g4t.example/x", false},
        {"xn-- label hiding a character, as the top label", "https://cdn.example.xn--ab-g4t/x", false},
        {"xn-- label hiding a character, before a port", "https://xn--ab-g4t.example:8443/x", false},
        {"xn-- label of a surrogate code point", "https://xn--ab-0d9k.example/", false},
        {"xn-- label of a code point beyond Unicode", "https://xn--ab-oe24y.example/", false},
        {"xn-- label whose last number never ends", "https://xn--bcher-kva9.example/", false},
        {"xn-- label with a number too large to count", "https://xn--ab-99999999999999.example/", false},
        {"xn-- label of nothing", "https://xn--.example/", false},
        {"xn-- label of ASCII alone", "https://xn--abc-.example/", false},
        {"xn-- label opening with its delimiter", "https://xn---abc.example/", false},

        // The fillers that show as nothing, wherever they stand.
        {"U+115F Hangul choseong filler", withChar("https://yadi.sk/d/", 0x115f, "x"), false},
        {"U+1160 Hangul jungseong filler", withChar("https://yadi.sk/d/", 0x1160, "x"), false},
        {"U+3164 Hangul filler", withChar("https://yadi.sk/d/", 0x3164, "x"), false},
        {"U+FFA0 halfwidth Hangul filler", withChar("https://yadi.sk/d/", 0xffa0, "x"), false},
        {"U+2800 Braille pattern blank", withChar("https://yadi.sk/d/", 0x2800, "x"), false},
        {"U+3164 Hangul filler in the host", withChar("https://yadi", 0x3164, ".sk/d/x"), false},
        {"encoded U+3164 Hangul filler", "https://yadi.sk/d/%E3%85%A4x", false},
        {"encoded U+115F Hangul choseong filler in the query", "https://yadi.sk/d/x?a=%E1%85%9F", false},
        {"twice-encoded U+2800 Braille pattern blank", "https://yadi.sk/d/%25E2%25A0%2580x", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PublicLink::accepts(c.link), c.accepted) << c.what;
}

// Every hidden character, and every filler that shows as nothing, put anywhere in a link that is
// taken, makes it refused: raw, and (for the ones a browser would show decoded) percent-encoded.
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
    hidden << 0x115f << 0x1160 << 0x3164 << 0xffa0 << 0x2800;
    for (char32_t c = 0x200b; c <= 0x200f; ++c)
        hidden << c;
    for (char32_t c = 0x202a; c <= 0x202e; ++c)
        hidden << c;
    for (char32_t c = 0x2060; c <= 0x206f; ++c)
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

// The check's work has bounds: a link longer than a web server takes, a host longer than a name
// may be, or more layers of percent-encoding than a service puts on, are refused whatever they
// hold; up to the bounds, links are taken.
TEST(PublicLink, LengthAndPercentLayersAreBounded)
{
    const QString head = QStringLiteral("https://cdn.example/f/");
    const auto filled = [&](const QString& unit, qsizetype size) {
        const QString units = unit.repeated((size - head.size()) / unit.size());
        return head + units + QString(size - head.size() - units.size(), QLatin1Char('a'));
    };
    struct Case {
        std::string what;
        QString link;
        bool accepted;
    };
    const QString reasonable = QStringLiteral("https://xn--80ak6aa92e.com/d/")
                               + encodedTimes(QString::fromUtf8("отчёт за 2024 год, часть ").repeated(16), 1)
                               + QStringLiteral("?token=") + QStringLiteral("Ab3x").repeated(64);
    ASSERT_GT(reasonable.size(), 2000);
    const QString longestHost = QStringList(3, QString(63, QLatin1Char('h'))).join('.') + '.' + QString(61, QLatin1Char('h'));
    ASSERT_EQ(longestHost.size(), 253);
    ASSERT_LE(reasonable.size(), PublicLink::maxLength);
    std::vector<Case> cases = {
        {"plain, as long as a link may be", filled(QStringLiteral("a"), PublicLink::maxLength), true},
        {"plain, one character longer", filled(QStringLiteral("a"), PublicLink::maxLength + 1), false},
        {"encoded Cyrillic, as long as a link may be", filled(QStringLiteral("%D1%84"), PublicLink::maxLength), true},
        {"encoded Cyrillic, one character longer", filled(QStringLiteral("%D1%84"), PublicLink::maxLength + 1), false},
        {"a long but reasonable link", reasonable, true},
        {"a host as long as a name may be", "https://" + longestHost + "/x", true},
        {"a host one character longer", "https://" + longestHost + "h/x", false},
        {"8 KiB of IDN host labels", "https://" + QStringLiteral("xn--80ak6aa92e.").repeated(540) + "com/", false},
        {"200 KB of nested percent layers", QStringLiteral("https://a.b/x%") + QStringLiteral("25").repeated(100000) + QStringLiteral("41"), false},
        {"nested percent layers, as long as a link may be",
         head + QStringLiteral("x%") + QStringLiteral("25").repeated((PublicLink::maxLength - head.size() - 4) / 2) + QStringLiteral("41"), false},
        {"a Hangul filler behind 8 KiB", filled(QStringLiteral("a"), PublicLink::maxLength) + character(0x3164), false},
    };
    for (int layers = 1; layers <= PublicLink::maxPercentLayers + 2; ++layers) {
        const bool taken = layers <= PublicLink::maxPercentLayers;
        const std::string times = std::to_string(layers) + " times";
        cases.push_back({"a name encoded " + times, head + encodedTimes(QString::fromUtf8("отчёт 2024.png"), layers), taken});
        cases.push_back({"a letter encoded " + times, head + QStringLiteral("x%") + QStringLiteral("25").repeated(layers - 1) + QStringLiteral("41"), taken});
        // Hidden only below the bound: beyond it a link is refused whatever it holds.
        cases.push_back({"a zero-width space encoded " + times, head + encodedTimes(character(0x200b), layers), false});
    }
    for (const Case& c : cases)
        EXPECT_EQ(PublicLink::accepts(c.link), c.accepted) << c.what << " (" << c.link.size() << " characters)";
}

// Internationalised host names of the letters of several scripts are taken as a service spells
// them (raw, or as "xn--" labels with the prefix in any case); the same names with a hidden
// character, a blank or a filler anywhere, or with their last number cut short, are not.
TEST(PublicLink, InternationalHostsAreTakenUnlessTheirNamesHideSomething)
{
    const struct {
        QString letters;
        // A right-to-left label holds no Latin letter and opens with no digit (the bidi rule).
        bool withAscii;
    } scripts[] = {
        {QString::fromUtf8("абвгдежзийклмнопрстуфхцчшщъыьэюяё"), true},
        {QString::fromUtf8("αβγδεζηθικλμνξοπρστυφχψω"), true},
        {QString::fromUtf8("äöüéèñçåøæœ"), true},
        {QString::fromUtf8("가나다라마바사아자차카타파하한글"), true},
        {QString::fromUtf8("日本語中文字漢東京"), true},
        {QString::fromUtf8("ابتثجحخدذرزسشصضطظعغفقكلمنهوي"), false},
        {QString::fromUtf8("אבגדהוזחטיכלמנסעפצקרשת"), false},
    };
    const QString ascii = QStringLiteral("abcdefghijklmnopqrstuvwxyz0123456789");
    QList<char32_t> hidden;
    for (char32_t c = 0x7f; c <= 0x9f; ++c)
        hidden << c;
    hidden << 0xad << 0x061c << 0x180e << 0x200b << 0x200c << 0x200d << 0x200e << 0x200f << 0x2028 << 0x2029 << 0x202a
           << 0x202e << 0x2060 << 0x2066 << 0xfeff << 0xe0001 << 0xe0041;
    hidden << 0xa0 << 0x1680 << 0x2000 << 0x2009 << 0x200a << 0x202f << 0x205f << 0x3000;
    hidden << 0x115f << 0x1160 << 0x3164 << 0xffa0 << 0x2800;
    const QStringList prefixes = {"xn--", "XN--", "Xn--", "xN--"};

    QRandomGenerator random(33104);
    const auto pick = [&](const QString& from) { return from[random.bounded(static_cast<int>(from.size()))]; };
    for (int round = 0; round < 3000; ++round) {
        const auto& script = scripts[random.bounded(static_cast<int>(std::size(scripts)))];
        const QString& letters = script.letters;
        QString name;
        const int length = 1 + random.bounded(10);
        for (int i = 0; i < length; ++i)
            name += script.withAscii && random.bounded(4) == 0 ? pick(ascii) : pick(letters);
        if (name.front().unicode() < 0x80)
            name.front() = pick(letters);
        const std::u32string points = name.toStdU32String();
        const QString encoded = punycode(points);
        // The spelling a service would send, as Qt makes it too.
        ASSERT_EQ(QUrl::toAce(name), ("xn--" + encoded).toLatin1()) << name.toStdString();

        const QString prefix = prefixes[random.bounded(static_cast<int>(prefixes.size()))];
        const QString before = random.bounded(2) ? QStringLiteral("cdn.") : QString();
        const QString after = random.bounded(3) ? QStringLiteral(".example") : QStringLiteral(".xn--p1ai");
        const QString tail = QStringLiteral("/d/") + pick(ascii) + pick(ascii);
        const auto link = [&](const QString& label) { return QStringLiteral("https://") + before + prefix + label + after + tail; };
        const QString taken = link(random.bounded(4) ? encoded : encoded.toUpper());
        EXPECT_TRUE(PublicLink::accepts(taken)) << name.toStdString() << " " << taken.toStdString();
        const QString raw = QStringLiteral("https://") + before + name + after + tail;
        EXPECT_TRUE(PublicLink::accepts(raw)) << raw.toStdString();

        std::u32string hiding = points;
        const char32_t c = hidden[random.bounded(static_cast<int>(hidden.size()))];
        hiding.insert(hiding.begin() + random.bounded(static_cast<int>(hiding.size()) + 1), c);
        const QString refused = link(punycode(hiding));
        EXPECT_FALSE(PublicLink::accepts(refused)) << refused.toStdString() << " U+" << std::hex << static_cast<unsigned>(c);
        // A digit that goes on past the end: the last number never ends.
        const QString cut = link(encoded + pick(QStringLiteral("9876")));
        EXPECT_FALSE(PublicLink::accepts(cut)) << cut.toStdString();
    }
}

// Characters Unicode marks as invisible but that are no control or format character (a combining
// grapheme joiner, variation selectors, a Mongolian one, code points kept for more such marks) are
// refused wherever they stand: "pay\u034Fpal.com" reads as "paypal.com".
TEST(PublicLink, CharactersUnicodeMarksAsInvisibleAreRefused)
{
    ASSERT_EQ(punycode(U"pay\u034Fpal"), "paypal-5de");
    for (const Placement& p : placements)
        ASSERT_TRUE(PublicLink::accepts(p.link(U'\u00FC'))) << p.where;
    for (const char32_t c : {0x034f, 0xfe0f, 0x2065, 0xe0100, 0x180b, 0xfff0}) {
        for (const Placement& p : placements) {
            const QString link = p.link(c);
            EXPECT_FALSE(PublicLink::accepts(link)) << "U+" << std::hex << static_cast<unsigned>(c) << " " << p.where << ": " << link.toStdString();
        }
    }
    EXPECT_FALSE(PublicLink::accepts("https://xn--paypal-5de.com/"));
}

// A host is read as IDNA reads it: names in any script, spelt raw or as "xn--" labels, are taken,
// and so are the ordinary links services send; a name IDNA refuses is refused.
TEST(PublicLink, HostsAreJudgedAsIdnaReadsThem)
{
    const QString presigned = QStringLiteral("https://kestrova-uploads.s3.eu-central-1.amazonaws.com/shots%2F2026%2F12%2Fa1b2c3.png"
                                             "?X-Amz-Algorithm=AWS4-HMAC-SHA256"
                                             "&X-Amz-Credential=ASIAEXAMPLEKEY0000000%2F20261212%2Feu-central-1%2Fs3%2Faws4_request"
                                             "&X-Amz-Date=20261212T101500Z&X-Amz-Expires=3600&X-Amz-Security-Token=")
                              + QStringLiteral("IQoJb3JpZ2luX2VjEPr%2F%2F%2F8aDGV1LWNlbnRyYWwtMSJHMEUCIQD%2Bx9y%3D").repeated(27)
                              + QStringLiteral("&X-Amz-SignedHeaders=host&X-Amz-Signature=") + QStringLiteral("0f3a9c").repeated(10) + QStringLiteral("0f3a");
    ASSERT_GE(presigned.size(), 2000);
    ASSERT_LE(presigned.size(), 2200);
    const struct {
        const char* what;
        QString link;
        bool accepted;
    } cases[] = {
        {"Cyrillic host", QString::fromUtf8("https://пример.рф/d/x"), true},
        {"Cyrillic host as xn--", "https://xn--e1afmkfd.xn--p1ai/d/x", true},
        {"German host", QString::fromUtf8("https://bücher.example/buch"), true},
        {"German host as xn--", "https://xn--bcher-kva.example/buch", true},
        {"German host with sharp s, kept as itself", QString::fromUtf8("https://straße.example/"), true},
        {"German host with sharp s as xn--", "https://xn--strae-oqa.example/", true},
        {"Japanese host", QString::fromUtf8("https://日本語.jp/ファイル"), true},
        {"Japanese host as xn--", "https://xn--wgv71a119e.jp/x", true},
        {"Arabic host", QString::fromUtf8("https://مثال.إختبار/"), true},
        {"Arabic host as xn--", "https://xn--mgbh0fb.xn--kgbechtv/", true},
        {"Greek host with a final sigma, kept as itself, as xn--", "https://xn--hxarsa0b.example/", true},
        {"emoji in the path", QString::fromUtf8("https://cdn.example/😀🎉.png"), true},
        {"IPv6 literal with a port", "https://[2001:db8::1]:8443/f/x", true},
        {"IPv6 loopback without a port", "http://[::1]/f/x", true},
        {"2 KB presigned-style link with %2F", presigned, true},
        {"hyphens in the third and fourth place", "https://r3---sn-4g5e6nez.googlevideo.com/videoplayback", true},
        {"a host with its final dot", "https://yadi.sk./d/x", true},

        {"a right-to-left label that opens with a Latin letter", QString::fromUtf8("https://aمثال.example/"), false},
        {"a left-to-right label opening with a digit beside a right-to-left one", QString::fromUtf8("https://1abc.مثال/"), false},
        {"a Katakana middle dot with no Japanese beside it", "https://xn--" + punycode(U"ab\u30FB") + ".example/", false},
        {"a letter and its accent apart (not NFC) as xn--", "https://xn--" + punycode(U"ab\u03B1\u0301") + ".example/", false},
        {"an unassigned code point as xn--", "https://xn--" + punycode(U"ab\u0378") + ".example/", false},
        {"an upper-case letter as xn--", "https://xn--" + punycode(U"ab\u00DC") + ".example/", false},
        {"a fullwidth solidus in the host", QString::fromUtf8("https://yadi.sk／d.evil.example/"), false},
        {"an underscore in the host", "https://ex_ample.com/", false},
        {"a percent-encoded letter in the host", "https://ex%61mple.com/", false},
        {"an empty label", "https://a..example/", false},
        {"a label longer than 63", "https://" + QString(64, QLatin1Char('a')) + ".example/", false},
        {"a Unicode label too long once spelt for the DNS", "https://" + QString::fromUtf8("я").repeated(60) + ".example/", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PublicLink::accepts(c.link), c.accepted) << c.what << ": " << c.link.left(200).toStdString();
}

// Every code point Unicode marks as Default_Ignorable, put where a service's link may carry it,
// makes the link refused.
TEST(PublicLink, EveryDefaultIgnorableIsRefusedWhereverItStands)
{
    const QList<char32_t> ignorables = defaultIgnorables();
    // The blocks the property covers: joiners and bidi controls, variation selectors, tags.
    ASSERT_GT(ignorables.size(), 4000);
    for (const Placement& p : placements)
        ASSERT_TRUE(PublicLink::accepts(p.link(U'\u00FC'))) << p.where;
    int taken = 0;
    for (const char32_t c : ignorables) {
        for (const Placement& p : placements) {
            const QString link = p.link(c);
            if (PublicLink::accepts(link) && ++taken <= 20)
                ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned>(c) << " " << p.where << ": " << link.toStdString();
        }
    }
    EXPECT_EQ(taken, 0);
}

// Symbols and punctuation that IDNA's mapping keeps as they are, but that no registry lets a name
// hold, are refused in a host, raw or as an "xn--" label: "yadi.sk∕evil.example" reads as a yadi.sk
// link and leads under .example. In the path they are words like any other.
TEST(PublicLink, AHostHoldsOnlyWhatARegistryAllows)
{
    const char32_t lookalikes[] = {
        0x2215, // DIVISION SLASH
        0x2044, // FRACTION SLASH
        0x29F8, // BIG SOLIDUS
        0x2571, // BOX DRAWINGS LIGHT DIAGONAL UPPER RIGHT TO LOWER LEFT
        0x2216, // SET MINUS
        0x2236, // RATIO
        0x0589, // ARMENIAN FULL STOP
        0x2027, // HYPHENATION POINT
        0x2E2E, // REVERSED QUESTION MARK
        0x1735, // PHILIPPINE SINGLE PUNCTUATION
    };
    for (const char32_t c : lookalikes) {
        SCOPED_TRACE("U+" + QString::number(c, 16).toUpper().toStdString());
        const QString raw = "https://yadi.sk" + character(c) + "evil.example/f7";
        const QString ace = "https://yadi.xn--" + punycode(U"sk" + std::u32string(1, c) + U"evil") + ".example/f7";
        const QString alone = "https://xn--" + punycode(U"yadi" + std::u32string(1, c) + U"sk") + "/f7";
        for (const QString& link : {raw, ace, alone})
            EXPECT_FALSE(PublicLink::accepts(link)) << link.toStdString();
        const QString inPath = "https://yadi.sk/d/a" + character(c) + "b";
        EXPECT_TRUE(PublicLink::accepts(inPath)) << inPath.toStdString();
        const QString encodedInPath = "https://yadi.sk/d/a" + QString::fromLatin1(QUrl::toPercentEncoding(character(c))) + "b";
        EXPECT_TRUE(PublicLink::accepts(encodedInPath)) << encodedInPath.toStdString();
    }
}
