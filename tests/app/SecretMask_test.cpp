#include "app/SecretMask.h"

#include <QRandomGenerator>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

// The ways a service spells a text, written here as the services' own libraries write them.
QString unitEscape(char16_t unit, bool upper)
{
    const QString digits = QString::number(unit, 16).rightJustified(4, QLatin1Char('0'));
    return QStringLiteral("\\u") + (upper ? digits.toUpper() : digits);
}

// JSON: quotes and backslashes escaped, and the characters `escaped` picks as "\uXXXX".
QString json(const QString& text, const std::function<bool(QChar)>& escaped = {}, bool upper = false)
{
    QString out;
    for (const QChar c : text) {
        if (escaped && escaped(c))
            out += unitEscape(c.unicode(), upper);
        else if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
            out += QLatin1Char('\\') + c;
        else
            out += c;
    }
    return out;
}
bool beyondAscii(QChar c) { return c.unicode() > 0x7e; }
// .NET's and Java's escapes.
bool markupOrBeyondAscii(QChar c) { return QStringLiteral("\"'&<>\\").contains(c) || beyondAscii(c); }
bool everyUnit(QChar) { return true; }

QString html(const QString& text, const char* style)
{
    QString out;
    const QString style_ = QLatin1String(style);
    for (const QChar c : text) {
        const bool special = QStringLiteral("\"'&<>").contains(c);
        if (style_ == "named" && special) {
            const char* names[] = {"&quot;", "&apos;", "&amp;", "&lt;", "&gt;"};
            out += QLatin1String(names[QStringLiteral("\"'&<>").indexOf(c)]);
        } else if (style_ == "decimal" && (special || beyondAscii(c))) {
            out += QStringLiteral("&#%1;").arg(c.unicode());
        } else if (style_ == "hex" && (special || beyondAscii(c))) {
            out += QStringLiteral("&#x%1;").arg(c.unicode(), 0, 16);
        } else {
            out += c;
        }
    }
    // Characters past the first plane as one entity, as browsers and Python write them.
    if (style_ != "named")
        for (qsizetype i = 0; i + 1 < text.size(); ++i)
            if (text.at(i).isHighSurrogate()) {
                const char32_t code = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
                const QString pair = (style_ == "decimal" ? QStringLiteral("&#%1;&#%2;") : QStringLiteral("&#x%1;&#x%2;"))
                                         .arg(text.at(i).unicode(), 0, style_ == "decimal" ? 10 : 16)
                                         .arg(text.at(i + 1).unicode(), 0, style_ == "decimal" ? 10 : 16);
                out.replace(pair, (style_ == "decimal" ? QStringLiteral("&#%1;") : QStringLiteral("&#x%1;"))
                                      .arg(static_cast<uint>(code), 0, style_ == "decimal" ? 10 : 16));
            }
    return out;
}

QString percent(const QString& text, const QByteArray& keep = {}, bool plus = false)
{
    QString out = QString::fromLatin1(QUrl::toPercentEncoding(text, keep));
    if (plus)
        out.replace(QLatin1String("%20"), QLatin1String("+"));
    return out;
}

QString base64(const QString& text, bool urlSafe = false)
{
    return QString::fromLatin1(
        text.toUtf8().toBase64(urlSafe ? QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals
                                       : QByteArray::Base64Encoding));
}

// The leading part of a secret that still counts as it: half, at least 6 characters.
QString leadingPart(const QString& secret)
{
    qsizetype length = std::max<qsizetype>(secret.size() / 2, 6);
    if (length < secret.size() && secret.at(length - 1).isHighSurrogate())
        ++length;
    return secret.left(length);
}

const QString password = QStringLiteral("K3y \"q&'a\\b/Пароль 😀 z<>");

} // namespace

TEST(SecretMask, ThePasswordInEverySpellingAServiceUsesIsFound)
{
    const QString half1 = password.left(12);
    const QString half2 = password.mid(12);
    const QString email = QStringLiteral("user@example.com");
    const QString body = QStringLiteral("{\"email\":\"user@example.com\",\"password\":\"") + json(password) + "\"}";
    struct Case {
        const char* spelling;
        QString text;
    };
    const std::vector<Case> cases = {
        {"as it is", password},
        {"JSON", json(password)},
        {"JSON, ASCII only (Python)", json(password, beyondAscii)},
        {"the JSON body as a JSON string (two escape levels)",
         "Invalid payload: \"" + json(json(body, beyondAscii)) + "\""},
        {"the JSON body as a JSON string, three levels", json(json(json(body)))},
        {"\\uXXXX with upper-case hex", json(password, markupOrBeyondAscii, true)},
        {"every character \\u-escaped", json(password, everyUnit)},
        {"every character \\u-escaped, upper-case hex", json(password, everyUnit, true)},
        {"the first half escaped, the rest raw", json(half1, everyUnit) + half2},
        {"the first half raw, the rest escaped", half1 + json(half2, everyUnit)},
        {"HTML, &apos;", html(password, "named")},
        {"HTML, decimal entities (&#39;)", html(password, "decimal")},
        {"HTML, hex entities", html(password, "hex")},
        {"HTML over JSON", html(json(password), "named")},
        {"URL, %20", percent(password)},
        {"URL, +", percent(password, {}, true)},
        {"URL keeping / (Python's quote())", percent(password, "/")},
        {"URL, lower-case hex", percent(password).toLower()},
        {"URL over JSON", percent(json(password))},
        {"upper-cased", password.toUpper()},
        {"JSON, ASCII only, upper-cased whole (\\U041F)", json(password, beyondAscii).toUpper()},
        {"HTML, upper-cased whole (&QUOT;)", html(password, "named").toUpper()},
        {"HTML, &nbsp; for the spaces", html(password, "named").replace(" ", "&nbsp;")},
        {"lower-cased", password.toLower()},
        {"base64 of email:password", base64(email + ":" + password)},
        {"URL-safe base64 of email:password, no padding", base64(email + ":" + password, true)},
        {"base64 of the JSON body", base64(body)},
        {"base64 straight after a word", "Basic:" + base64(email + ":" + password)},
        {"its first 12 characters", password.left(12)},
        {"its first 12 characters, JSON-escaped", json(password.left(12), everyUnit)},
        {"base64 cut short", base64(email + ":" + password).left(40)},
    };
    const SecretMask mask({password});
    for (const Case& c : cases) {
        EXPECT_TRUE(mask.heldIn(c.text)) << c.spelling << ": " << c.text.toStdString();
        EXPECT_TRUE(mask.heldIn("The password " + c.text + " is invalid.")) << c.spelling << ", in a sentence";
    }
}

TEST(SecretMask, WhatIsNoSecretIsNotFound)
{
    SecretMask none;
    EXPECT_TRUE(none.isEmpty());
    EXPECT_FALSE(none.heldIn(QStringLiteral("text")));
    none.add(QString());
    EXPECT_TRUE(none.isEmpty()) << "an empty secret would match everywhere";

    const SecretMask mask({password});
    struct Case {
        const char* name;
        QString text;
    };
    const std::vector<Case> cases = {
        {"a service's own words", QStringLiteral("The given data was invalid. The password field is required.")},
        {"less than half of it", password.left(11)},
        {"less than half of its end", password.right(11)},
        {"less than half of its middle", password.mid(6, 11)},
        {"a page full of encodings", QStringLiteral("<p>a &amp; b</p> %41%42 \\u0041 QUJD dGVzdA== &#x41; + %2B")},
        {"empty", QString()},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(mask.heldIn(c.text)) << c.name;

    // A long secret counts from any run of half of it, never from less than 6 characters.
    const SecretMask eight({QStringLiteral("s3cr3tpw")});
    EXPECT_TRUE(eight.heldIn(QStringLiteral("S3CR3T")));
    EXPECT_TRUE(eight.heldIn(QStringLiteral("3cr3tp")));
    EXPECT_TRUE(eight.heldIn(QStringLiteral("cr3tpw")));
    EXPECT_FALSE(eight.heldIn(QStringLiteral("s3cr3")));
    EXPECT_FALSE(eight.heldIn(QStringLiteral("3tpw s3c")));
}

// Random passwords of the characters that spellings treat differently, each wrapped in a random
// stack of one to four spellings (and a sentence or a JSON body around each layer): every one is
// found. A failure names its seed, to run that case again.
TEST(SecretMask, ARandomStackOfSpellingsHidesNoPassword)
{
    const QStringList pool = {
        "a", "b", "c", "X", "Y", "Z", "0", "1", "9", " ", "\"", "'", "\\", "/", "&", "<", ">", "%", "+", "=", ":",
        "П", "а", "р", "ё", "Ж", "😀", "🔑", "\t",
    };
    struct Spelling {
        const char* name;
        std::function<QString(const QString&)> spell;
    };
    const std::vector<Spelling> spellings = {
        {"JSON", [](const QString& t) { return json(t); }},
        {"JSON, ASCII only", [](const QString& t) { return json(t, beyondAscii); }},
        {"JSON, upper-case hex", [](const QString& t) { return json(t, markupOrBeyondAscii, true); }},
        {"JSON, every character", [](const QString& t) { return json(t, everyUnit); }},
        {"JSON string literal", [](const QString& t) { return "\"" + json(t) + "\""; }},
        {"HTML, named", [](const QString& t) { return html(t, "named"); }},
        {"HTML, decimal", [](const QString& t) { return html(t, "decimal"); }},
        {"HTML, hex", [](const QString& t) { return html(t, "hex"); }},
        {"URL, %20", [](const QString& t) { return percent(t); }},
        {"URL, +", [](const QString& t) { return percent(t, {}, true); }},
        {"URL keeping /", [](const QString& t) { return percent(t, "/"); }},
        {"base64", [](const QString& t) { return base64(t); }},
        {"base64, URL-safe", [](const QString& t) { return base64(t, true); }},
        {"upper-cased", [](const QString& t) { return t.toUpper(); }},
    };
    const QStringList wrappers = {"%1", "Invalid input: %1.", "{\"password\":\"%1\"}", "<pre>%1</pre>", "auth %1 refused"};
    for (quint32 seed = 1; seed <= 2000; ++seed) {
        QRandomGenerator random(seed);
        QString secret;
        const int length = random.bounded(6, 24);
        for (int i = 0; i < length; ++i)
            secret += pool.at(random.bounded(pool.size()));
        // What the service starts from: the password, upper-cased, cut to its leading part, or with
        // its first half "\u"-escaped and the rest raw (a split by position, which only the value
        // itself can take: split so, the escapes of a layer below could not be told from raw text).
        QString text = secret;
        QStringList stack;
        switch (random.bounded(5)) {
        case 0: text = text.toUpper(); stack << "upper-cased"; break;
        case 1: text = leadingPart(secret); stack << "cut"; break;
        case 2: {
            qsizetype half = text.size() / 2;
            if (half > 0 && text.at(half - 1).isHighSurrogate())
                ++half; // a character, not half of one
            text = json(text.left(half), everyUnit) + text.mid(half);
            stack << "the first half escaped, the rest raw";
            break;
        }
        default: break;
        }
        const int layers = random.bounded(1, 5);
        for (int layer = 0; layer < layers; ++layer) {
            const Spelling* chosen = &spellings.at(random.bounded(static_cast<int>(spellings.size())));
            // Upper-casing base64 loses it: no service would be read through that.
            while (QLatin1String(chosen->name) == "upper-cased" && stack.join(' ').contains("base64"))
                chosen = &spellings.at(random.bounded(static_cast<int>(spellings.size())));
            const Spelling& spelling = *chosen;
            text = wrappers.at(random.bounded(wrappers.size())).arg(spelling.spell(text));
            stack << QString::fromLatin1(spelling.name);
        }
        const SecretMask mask({secret});
        EXPECT_TRUE(mask.heldIn(text)) << "seed " << seed << ", password " << secret.toStdString() << ", spelt "
                                       << stack.join(" > ").toStdString() << ": " << text.toStdString();
    }
}

TEST(SecretMask, AnAnswerBuiltToOutgrowTheSearchCountsAsHoldingASecret)
{
    // Every layer again and again: more decodings than are worth making. What cannot be searched
    // is not shown.
    QString text = QStringLiteral("%41&amp;\\u0041+");
    for (int i = 0; i < 12; ++i)
        text = percent(html(json(text), "named")) + " " + text;
    const SecretMask mask({QStringLiteral("unrelated-secret")});
    EXPECT_TRUE(mask.heldIn(text.left(64 * 1024)));
}

namespace {

// Base64 as MIME and PEM write it: lines of 76 characters.
QString wrapped(const QString& encoded, const QString& lineEnd)
{
    QStringList lines;
    for (qsizetype at = 0; at < encoded.size(); at += 76)
        lines << encoded.mid(at, 76);
    return lines.join(lineEnd);
}

QString insertedEvery(const QString& text, qsizetype step, QChar filler)
{
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (i > 0 && i % step == 0)
            out += filler;
        out += text.at(i);
    }
    return out;
}

} // namespace

TEST(SecretMask, AnyLongEnoughRunOfASecretIsFoundInTheFormsATextCanTake)
{
    const QString longPassword = QStringLiteral("Vq8#mL2$zR5!pX7@nT4&wK9s"); // 24 characters
    const QString token = QStringLiteral("7|Xq4Lm9Zt2Wv8Rp3Ns6Kd1Hf5Jb0Gc7Yx4Qe9Ua2");
    const QString yandexToken = QStringLiteral("y0_AgAAAABkT3Rz9QAMxXwAAAAD7Hq2LmN8pWvX4sJzR1tK6yFbC0eQ");
    const QString straße = QStringLiteral("Straße-Wörter-Paßwort");
    const QString email = QStringLiteral("someone.with.a.long.address@mail.example.org");
    // The password crosses a line break of the wrapped base64.
    const QString basic = wrapped(base64(email + ":" + longPassword + " and some more words"), "\r\n");
    ASSERT_TRUE(basic.contains("\r\n"));
    struct Case {
        const char* form;
        QString secret;
        QString text;
    };
    const std::vector<Case> cases = {
        {"without its first character", longPassword, "Invalid password: " + longPassword.mid(1)},
        {"its last 13 characters", longPassword, longPassword.right(13)},
        {"its middle half", longPassword, "…" + longPassword.mid(6, 12) + "…"},
        {"a token without its id prefix", token, "Bad token " + token.mid(2)},
        {"the second half of a Yandex token", yandexToken, "Bad OAuth " + yandexToken.mid(yandexToken.size() / 2)},
        {"upper-cased with ß as SS", straße, "Unknown user " + straße.toUpper()},
        {"decomposed (NFD)", straße, straße.normalized(QString::NormalizationForm_D)},
        {"in full-width forms", QStringLiteral("secret123"), QString::fromUtf8("ｓｅｃｒｅｔ１２３")},
        {"base64 of email:password wrapped at 76 with CRLF", longPassword, "Authorization: Basic " + basic},
        {"the same with LF", longPassword, QString(basic).replace("\r\n", "\n")},
        {"a zero-width space inside", longPassword, insertedEvery(longPassword, 5, QChar(0x200B))},
        {"a soft hyphen inside", longPassword, insertedEvery(longPassword, 3, QChar(0x00AD))},
        {"joiners and word joiners inside", longPassword,
         insertedEvery(insertedEvery(longPassword, 4, QChar(0x200D)), 7, QChar(0x2060))},
        {"a byte order mark inside", longPassword, insertedEvery(longPassword, 8, QChar(0xFEFF))},
        {"soft hyphens percent-encoded", longPassword, percent(insertedEvery(longPassword, 3, QChar(0x00AD)))},
        {"the end, JSON-escaped", longPassword, json(longPassword.right(12), everyUnit)},
    };
    for (const Case& c : cases) {
        const SecretMask mask({c.secret});
        EXPECT_TRUE(mask.heldIn(c.text)) << c.form << ": " << c.text.toStdString();
    }
}

TEST(SecretMask, AShortSecretCountsOnlyWhereItStandsAlone)
{
    struct Case {
        const char* secret;
        const char* text;
        bool held;
    };
    const std::vector<Case> cases = {
        // Hidden: the whole secret, on its own.
        {"ab", "Invalid password: ab", true},
        {"ab", "The password \"ab\" is too short.", true},
        {"ab", "(ab)", true},
        {"AB", "password=ab&x=1", true},
        {"1", "consent=1", true},
        {"x9", "X9", true},
        {"12345", "PIN 12345 refused", true},
        {"a-b", "a-b", true},
        // Shown: inside a longer run of letters or digits.
        {"en", "The file may not be greater than 10240 kilobytes.", false},
        {"en", "Login failed: these credentials do not match our records.", false},
        {"1", "The file may not be greater than 10240 kilobytes.", false},
        {"1", "HTTP 413", false},
        {"ab", "about", false},
        {"ab", "tab", false},
        {"ab", "ab1", false},
        {"ab", "1ab", false},
        {"abc", "xABCx", false},
        {"12", "Error 412", false},
        {"Пар", "Пароль", false},
    };
    for (const Case& c : cases) {
        const SecretMask mask({QString::fromUtf8(c.secret)});
        EXPECT_EQ(mask.heldIn(QString::fromUtf8(c.text)), c.held) << c.secret << " in " << c.text;
    }
}

// Random secrets, and a random run of each from a random start: a run as long as the rule's length
// is found in every spelling; one character shorter, it is not. Short secrets: found standing
// alone, not inside a longer word. A failure names its seed.
TEST(SecretMask, ARandomRunIsFoundFromItsLengthOnAndNotBelow)
{
    // The secrets' characters; what surrounds a run is of others, so it cannot lengthen the run.
    const QStringList pool = {"a", "b", "c", "X", "Y", "Z", "0", "1", "9", "\"", "'", "\\", "/", "&", "<",
                              ">", "%", "+", "=", ":", "П", "а", "р", "ё", "Ж", "😀", "🔑"};
    struct Spelling {
        const char* name;
        std::function<QString(const QString&)> spell;
    };
    const std::vector<Spelling> spellings = {
        {"as it is", [](const QString& t) { return t; }},
        {"JSON", [](const QString& t) { return json(t); }},
        {"JSON, every character", [](const QString& t) { return json(t, everyUnit); }},
        {"HTML, decimal", [](const QString& t) { return html(t, "decimal"); }},
        {"URL", [](const QString& t) { return percent(t); }},
        {"upper-cased", [](const QString& t) { return t.toUpper(); }},
        {"decomposed", [](const QString& t) { return t.normalized(QString::NormalizationForm_D); }},
        {"zero-width spaces", [](const QString& t) { return insertedEvery(t, 2, QChar(0x200B)); }},
        {"base64 wrapped at 76", [](const QString& t) { return wrapped(base64("identity;" + t), "\n"); }},
    };
    for (quint32 seed = 1; seed <= 1500; ++seed) {
        QRandomGenerator random(seed);
        QString secret;
        const int length = random.bounded(6, 40);
        while (secret.size() < length)
            secret += pool.at(random.bounded(pool.size()));
        const qsizetype run = std::max<qsizetype>(secret.size() / 2, 6);
        qsizetype start = random.bounded(static_cast<int>(secret.size() - run + 1));
        qsizetype size = run + random.bounded(static_cast<int>(secret.size() - start - run + 1));
        // Whole characters: a run never starts or ends inside a pair of units.
        if (start > 0 && secret.at(start).isLowSurrogate())
            --start, ++size;
        if (start + size < secret.size() && secret.at(start + size).isLowSurrogate())
            ++size;
        const QString part = secret.mid(start, size);
        const Spelling& spelling = spellings.at(random.bounded(static_cast<int>(spellings.size())));
        const SecretMask mask({secret});
        EXPECT_TRUE(mask.heldIn("Invalid input: " + spelling.spell(part) + " (try again)"))
            << "seed " << seed << ", secret " << secret.toStdString() << ", run " << part.toStdString() << ", "
            << spelling.name;
        // One unit short of the rule's length, at the run's start or end.
        QString shorter = secret.mid(start, run - 1);
        if (!shorter.isEmpty() && shorter.back().isHighSurrogate())
            shorter.chop(1);
        EXPECT_FALSE(mask.heldIn("Invalid input: " + spelling.spell(shorter) + " (try again)"))
            << "seed " << seed << ", secret " << secret.toStdString() << ", shorter run " << shorter.toStdString()
            << ", " << spelling.name;
    }
    const QString letters = QStringLiteral("abcdefghijklmnopqrstuvwxyz0123456789");
    for (quint32 seed = 1; seed <= 1500; ++seed) {
        QRandomGenerator random(seed);
        QString secret;
        const int length = random.bounded(1, 6);
        while (secret.size() < length)
            secret += letters.at(random.bounded(static_cast<int>(letters.size())));
        const auto word = [&](int least) {
            QString text;
            const int count = random.bounded(least, 4);
            while (text.size() < count)
                text += QChar('0' + random.bounded(10));
            return text;
        };
        const SecretMask mask({secret.toUpper()});
        const QString before = word(0);
        const QString after = word(before.isEmpty() ? 1 : 0);
        EXPECT_FALSE(mask.heldIn("Refused value: " + before + secret + after + "."))
            << "seed " << seed << ", secret " << secret.toStdString() << " inside " << (before + secret + after).toStdString();
        const QString sides[] = {" ", "\"", "(", "=", "-", "\n"};
        const QString& side = sides[random.bounded(6)];
        EXPECT_TRUE(mask.heldIn("Refused value:" + side + secret + side + "."))
            << "seed " << seed << ", secret " << secret.toStdString() << " alone";
    }
}

// HTML as a browser renders it: every entity the parser knows, references with any number of
// leading zeros, tags and comments gone from between the characters.
TEST(SecretMask, AnHtmlTextIsSearchedAsABrowserShowsIt)
{
    const QString umlauts = QStringLiteral("Müller-Größe-Straße");
    const QString token = QStringLiteral("TOKEN-SECRET-abc123");
    struct Case {
        const char* form;
        QString secret;
        QString text;
    };
    const std::vector<Case> hidden = {
        {"named entities of a non-ASCII password", umlauts, "Unknown user M&uuml;ller-Gr&ouml;&szlig;e-Stra&szlig;e"},
        {"named entities without their \";\"", umlauts, "<p>M&uumlller-Gr&oumlsse</p>"},
        {"names only HTML5 knows", QStringLiteral("Пароль-Секрет"), "&Pcy;&acy;&rcy;&ocy;&lcy;&softcy;-&Scy;&iecy;&kcy;"},
        {"numeric references of 9 digits", QStringLiteral("TOKEN"), "&#000000084;&#000000079;&#000000075;&#000000069;&#000000078;"},
        {"hex references zero-padded", token, "&#x000000054;&#x00004F;KEN-SECRET"},
        {"empty tags inside a token", token, "Bad token TOKEN-SE<b></b>CRET-abc<b></b>123"},
        {"a comment inside a token", token, "<div>TO<!-- x -->KEN-SEC<span class=\"a\"></span>RET</div>"},
        {"the token in an attribute's value", token, "<input value=\"TOKEN-SE&#67;RET\">"},
        {"a page longer than a parser's piece", token,
         QStringLiteral("<ul><li>").repeated(400) + "TOKEN-SE<i></i>CRET-a<i></i>bc" + QStringLiteral("<li>").repeated(400)},
    };
    for (const Case& c : hidden) {
        const SecretMask mask({c.secret});
        EXPECT_TRUE(mask.heldIn(c.text)) << c.form << ": " << c.text.left(200).toStdString();
    }
    // Ordinary pages keep their words.
    const SecretMask mask({token, umlauts});
    for (const QString& text : {
             QStringLiteral("<p>Too many attempts.</p> Please try again in 1&nbsp;minute."),
             QStringLiteral("<h1>Server Error</h1><p>M&uuml;ller &amp; S&ouml;hne: the file is too large.</p>"),
             QStringLiteral("<b>TOKEN</b> <i>SECRET</i> &#000000065;"),
         })
        EXPECT_FALSE(mask.heldIn(text)) << text.toStdString();
}

// Many secrets of every length in one mask: each is found as it would be alone, a long one from a
// run as long as half of it and not from one character less, a short one only standing alone.
TEST(SecretMask, ManySecretsAreEachFoundAsAloneInOneMask)
{
    // Short secrets of a few digits, which the words around a run, the long secrets' runs and the
    // decodings of those never hold (a lone digit may well come out of some base64 run).
    const QString letters = QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ%-_.");
    const QString digits = QStringLiteral("0123456789");
    for (quint32 seed = 1; seed <= 300; ++seed) {
        QRandomGenerator random(seed);
        QStringList secrets;
        const int count = random.bounded(2, 120);
        for (int n = 0; n < count; ++n) {
            const bool isShort = random.bounded(100) < 10;
            const QString& pool = isShort ? digits : letters;
            const int length = isShort ? random.bounded(3, 6) : random.bounded(6, 600);
            QString secret;
            while (secret.size() < length)
                secret += pool.at(random.bounded(static_cast<int>(pool.size())));
            secrets << secret;
        }
        const SecretMask mask(secrets);
        const QString& secret = secrets.at(random.bounded(static_cast<int>(secrets.size())));
        const QString trace = QStringLiteral("seed %1, %2 secrets, secret of %3").arg(seed).arg(count).arg(secret.size());
        if (secret.size() < SecretMask::shortestPartial) {
            EXPECT_TRUE(mask.heldIn("Refused: " + secret + ".")) << trace.toStdString();
            EXPECT_FALSE(mask.heldIn("Refused: x" + secret + "x.")) << trace.toStdString();
            continue;
        }
        const qsizetype run = std::max<qsizetype>(secret.size() / 2, SecretMask::shortestPartial);
        const qsizetype start = random.bounded(static_cast<int>(secret.size() - run + 1));
        EXPECT_TRUE(mask.heldIn("Refused: " + secret.mid(start, run) + " (try again)")) << trace.toStdString();
        EXPECT_FALSE(mask.heldIn("Refused: " + secret.mid(start, run - 1) + " (try again)")) << trace.toStdString();
        EXPECT_FALSE(mask.heldIn("Refused: " + secret.mid(start + 1, run - 1) + " (try again)")) << trace.toStdString();
    }
}

// A text built to make the secrets' runs match over and over without ever holding one costs a
// bounded search, and counts as holding one; an ordinary text beside the same secret does not.
TEST(SecretMask, AnAnswerBuiltToMatchEverywhereCountsAsHoldingASecret)
{
    const QString periodic = QStringLiteral("ab").repeated(2000);
    const SecretMask mask({periodic, QStringLiteral("short-password")});
    EXPECT_TRUE(mask.heldIn((periodic.left(1999) + " ").repeated(30)));
    EXPECT_FALSE(mask.heldIn(QStringLiteral("The upload is too large: ab ab ababab.")));
}
