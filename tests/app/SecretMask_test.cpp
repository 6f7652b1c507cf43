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
        {"its end", password.mid(12)},
        {"a page full of encodings", QStringLiteral("<p>a &amp; b</p> %41%42 \\u0041 QUJD dGVzdA== &#x41; + %2B")},
        {"empty", QString()},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(mask.heldIn(c.text)) << c.name;

    // A short secret counts whole; a long one from half of it, never from less than 6 characters.
    const SecretMask shortOne({QStringLiteral("abc")});
    EXPECT_TRUE(shortOne.heldIn(QStringLiteral("xABCx")));
    EXPECT_FALSE(shortOne.heldIn(QStringLiteral("xabx")));
    const SecretMask eight({QStringLiteral("s3cr3tpw")});
    EXPECT_TRUE(eight.heldIn(QStringLiteral("S3CR3T")));
    EXPECT_FALSE(eight.heldIn(QStringLiteral("s3cr3")));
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
