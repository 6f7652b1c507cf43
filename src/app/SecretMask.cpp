#include "app/SecretMask.h"

#include "platform/HtmlText.h"
#include "platform/UnicodeFolding.h"

#include <QHash>
#include <QRandomGenerator>

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

namespace {

int hexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

// Which JSON escapes are decoded. Only "\uXXXX" reads a text in which some characters are escaped
// that way and the rest stand raw: a raw backslash of the secret ("a\b" whose "\b" is no backspace),
// or the escapes of a layer below, whose "\\" stays a pair.
enum class JsonEscapes { all, unicodeOnly, unicodeOnlyKeepingPairs };

// JSON string escapes decoded wherever they stand: "\uXXXX" in either case of hex (and of the
// "u", as an upper-cased text has it), surrogate pairs falling together as two units, and the
// escapes of one character as `which` says.
QString jsonUnescaped(const QString& text, JsonEscapes which)
{
    const bool unicodeOnly = which != JsonEscapes::all;
    qsizetype i = text.indexOf(QLatin1Char('\\'));
    if (i < 0)
        return text;
    const qsizetype size = text.size();
    QString out;
    out.reserve(size);
    out.append(QStringView(text).left(i));
    while (i < size) {
        const QChar c = text.at(i);
        if (c != QLatin1Char('\\') || i + 1 >= size) {
            out += c;
            ++i;
            continue;
        }
        const char16_t e = text.at(i + 1).unicode();
        if ((e == 'u' || e == 'U') && i + 5 < size) {
            int value = 0;
            bool valid = true;
            for (qsizetype k = i + 2; k < i + 6 && valid; ++k) {
                const int digit = hexValue(text.at(k));
                valid = digit >= 0;
                value = value * 16 + digit;
            }
            if (valid) {
                out += QChar(static_cast<char16_t>(value));
                i += 6;
                continue;
            }
        }
        if (which == JsonEscapes::unicodeOnlyKeepingPairs && e == '\\') {
            out += c;
            out += c;
            i += 2;
            continue;
        }
        if (!unicodeOnly) {
            char16_t single = 0;
            switch (e) {
            case '"': case '\\': case '/': case '\'': single = e; break;
            case 'b': case 'B': single = '\b'; break;
            case 'f': case 'F': single = '\f'; break;
            case 'n': case 'N': single = '\n'; break;
            case 'r': case 'R': single = '\r'; break;
            case 't': case 'T': single = '\t'; break;
            default: break;
            }
            if (single != 0) {
                out += QChar(single);
                i += 2;
                continue;
            }
        }
        out += c;
        ++i;
    }
    return out;
}

struct Entity {
    const char* name;
    char16_t character;
    bool bare; // also without its ";", as browsers read it
};
constexpr std::array entities{
    Entity{"amp", '&', true},    Entity{"lt", '<', true},      Entity{"gt", '>', true},     Entity{"quot", '"', true},
    Entity{"nbsp", 0x00A0, true}, Entity{"apos", '\'', false}, Entity{"sol", '/', false},   Entity{"bsol", '\\', false},
    Entity{"colon", ':', false}, Entity{"semi", ';', false},   Entity{"equals", '=', false}, Entity{"excl", '!', false},
    Entity{"num", '#', false},   Entity{"dollar", '$', false}, Entity{"percnt", '%', false}, Entity{"lpar", '(', false},
    Entity{"rpar", ')', false},  Entity{"ast", '*', false},    Entity{"plus", '+', false},  Entity{"comma", ',', false},
    Entity{"period", '.', false}, Entity{"quest", '?', false}, Entity{"commat", '@', false}, Entity{"lsqb", '[', false},
    Entity{"rsqb", ']', false},  Entity{"lowbar", '_', false}, Entity{"grave", '`', false}, Entity{"lcub", '{', false},
    Entity{"rcub", '}', false},  Entity{"verbar", '|', false}, Entity{"hat", '^', false},   Entity{"tilde", '~', false},
    Entity{"tab", '\t', false},  Entity{"newline", '\n', false},
};

// The entity at `at` (its "&"): what it stands for and its length; none when it is no entity.
std::optional<std::pair<QString, qsizetype>> entityAt(const QString& text, qsizetype at)
{
    const qsizetype size = text.size();
    qsizetype i = at + 1;
    if (i < size && text.at(i) == QLatin1Char('#')) {
        ++i;
        const bool hex = i < size && (text.at(i) == QLatin1Char('x') || text.at(i) == QLatin1Char('X'));
        if (hex)
            ++i;
        const qsizetype digits = i;
        char32_t value = 0;
        while (i < size && i - digits < 8) {
            const int digit = hex ? hexValue(text.at(i)) : (text.at(i).isDigit() && text.at(i).unicode() < 128 ? text.at(i).unicode() - '0' : -1);
            if (digit < 0)
                break;
            value = value * (hex ? 16 : 10) + static_cast<char32_t>(digit);
            ++i;
        }
        if (i == digits || value == 0 || value > 0x10FFFF)
            return std::nullopt;
        if (i < size && text.at(i) == QLatin1Char(';'))
            ++i;
        return std::pair{QString::fromUcs4(&value, 1), i - at};
    }
    qsizetype end = i;
    while (end < size && end - i < 8 && text.at(end).unicode() < 128 && text.at(end).isLetter())
        ++end;
    const QStringView name = QStringView(text).mid(i, end - i);
    const bool closed = end < size && text.at(end) == QLatin1Char(';');
    for (const Entity& entity : entities)
        if (name.compare(QLatin1String(entity.name), Qt::CaseInsensitive) == 0 && (closed || entity.bare))
            return std::pair{QString(QChar(entity.character)), end - at + (closed ? 1 : 0)};
    return std::nullopt;
}

// HTML entities, named, decimal and hex, decoded wherever they stand.
QString htmlUnescaped(const QString& text)
{
    qsizetype i = text.indexOf(QLatin1Char('&'));
    if (i < 0)
        return text;
    QString out;
    out.reserve(text.size());
    out.append(QStringView(text).left(i));
    while (i < text.size()) {
        if (text.at(i) == QLatin1Char('&')) {
            if (const auto entity = entityAt(text, i)) {
                out += entity->first;
                i += entity->second;
                continue;
            }
        }
        out += text.at(i);
        ++i;
    }
    return out;
}

// Whether `text` may read otherwise in a browser: it holds what may open a tag or a comment ("<"
// and a letter, "/", "!" or "?") or a character reference ("&" and a letter or "#").
bool mayBeMarkup(const QString& text)
{
    const qsizetype size = text.size();
    for (qsizetype i = text.indexOf(QLatin1Char('<')); i >= 0 && i + 1 < size; i = text.indexOf(QLatin1Char('<'), i + 1)) {
        const char16_t next = text.at(i + 1).unicode();
        if (next == '/' || next == '!' || next == '?' || (next < 128 && QChar(next).isLetter()))
            return true;
    }
    for (qsizetype i = text.indexOf(QLatin1Char('&')); i >= 0 && i + 1 < size; i = text.indexOf(QLatin1Char('&'), i + 1)) {
        const char16_t next = text.at(i + 1).unicode();
        if (next == '#' || (next < 128 && QChar(next).isLetter()))
            return true;
    }
    return false;
}

// HTML as a browser shows it; a text that holds no markup stays as it is.
QString rendered(const QString& text)
{
    return mayBeMarkup(text) ? platform::HtmlText::rendered(text) : text;
}

// Percent-escapes decoded wherever they stand, the bytes read as UTF-8 (a byte that is none
// becomes U+FFFD); with `plusIsSpace` a "+" is a space, as form encoding writes one.
QString percentDecoded(const QString& text, bool plusIsSpace)
{
    if (!text.contains(QLatin1Char('%')) && !(plusIsSpace && text.contains(QLatin1Char('+'))))
        return text;
    QByteArray bytes;
    bytes.reserve(text.size() * 2);
    const qsizetype size = text.size();
    qsizetype plain = 0; // the start of the characters not yet taken over
    const auto takePlain = [&](qsizetype upTo) {
        if (upTo > plain)
            bytes += QStringView(text).mid(plain, upTo - plain).toUtf8();
    };
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('%') && i + 2 < size) {
            const int high = hexValue(text.at(i + 1));
            const int low = hexValue(text.at(i + 2));
            if (high >= 0 && low >= 0) {
                takePlain(i);
                bytes += static_cast<char>(high * 16 + low);
                i += 2;
                plain = i + 1;
            }
        } else if (plusIsSpace && c == QLatin1Char('+')) {
            takePlain(i);
            bytes += ' ';
            plain = i + 1;
        }
    }
    takePlain(size);
    return QString::fromUtf8(bytes);
}

int base64Value(char16_t c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+' || c == '-')
        return 62;
    if (c == '/' || c == '_')
        return 63;
    return -1;
}

// Whether `bytes` are UTF-8 text: valid sequences (a last one cut short allowed, as a cut run
// ends in one) and no control characters but tab and line ends. What random bytes decode to is
// rarely that, which keeps the decodings of ordinary words out of the search.
qsizetype textLength(const QByteArray& bytes)
{
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype size = bytes.size();
    qsizetype i = 0;
    while (i < size) {
        const unsigned char b = data[i];
        if (b < 0x80) {
            if ((b < 0x20 && b != '\t' && b != '\n' && b != '\r') || b == 0x7F)
                return -1;
            ++i;
            continue;
        }
        const int more = b >= 0xF0 && b <= 0xF4 ? 3 : b >= 0xE0 ? 2 : b >= 0xC2 && b < 0xE0 ? 1 : -1;
        if (more < 0 || b > 0xF4)
            return -1;
        for (int k = 1; k <= more; ++k) {
            if (i + k >= size)
                return i; // cut short at the end
            if ((data[i + k] & 0xC0) != 0x80)
                return -1;
        }
        i += more + 1;
    }
    return size;
}

bool isLineBreak(QChar c)
{
    return c == QLatin1Char('\n') || c == QLatin1Char('\r');
}

// The base64 runs of a text (standard or URL-safe alphabet), a run going on over line breaks as
// MIME and PEM wrap it, each decoded from each of its first four characters, as a run may begin
// with a few characters of something else, and kept where the bytes are text. The decodings stand
// alone, one after another: what surrounds a run is read in the other decodings.
QString base64Decoded(const QString& text)
{
    QString out;
    QByteArray bytes;
    std::vector<quint8> run;
    const qsizetype size = text.size();
    qsizetype i = 0;
    while (i < size) {
        if (base64Value(text.at(i).unicode()) < 0) {
            ++i;
            continue;
        }
        run.clear();
        qsizetype end = i;
        while (end < size) {
            const int value = base64Value(text.at(end).unicode());
            if (value >= 0) {
                run.push_back(static_cast<quint8>(value));
                ++end;
                continue;
            }
            qsizetype next = end;
            while (next < size && isLineBreak(text.at(next)))
                ++next;
            if (next == end || next >= size || base64Value(text.at(next).unicode()) < 0)
                break;
            end = next;
        }
        const qsizetype length = static_cast<qsizetype>(run.size());
        for (qsizetype start = 0; start < std::min<qsizetype>(4, length) && length - start >= 4; ++start) {
            bytes.clear();
            quint32 bits = 0;
            int count = 0;
            for (qsizetype k = start; k < length; ++k) {
                bits = (bits << 6) | run[static_cast<size_t>(k)];
                count += 6;
                if (count >= 8) {
                    count -= 8;
                    bytes += static_cast<char>((bits >> count) & 0xFF);
                }
            }
            const qsizetype textual = textLength(bytes);
            if (textual <= 0)
                continue;
            out += QChar(0xFFFD);
            out += QString::fromUtf8(bytes.constData(), textual);
        }
        i = end;
    }
    return out.isEmpty() ? text : out;
}

// Polynomial hashes of runs of characters, modulo the prime 2^61 - 1, with a base drawn once per
// process: a service cannot build an answer whose runs collide with a secret's.
constexpr quint64 hashModulus = (quint64(1) << 61) - 1;

quint64 multiplied(quint64 a, quint64 b)
{
    const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
    quint64 folded = static_cast<quint64>(product & hashModulus) + static_cast<quint64>(product >> 61);
    if (folded >= hashModulus)
        folded -= hashModulus;
    return folded;
}

quint64 added(quint64 a, quint64 b)
{
    const quint64 sum = a + b; // both below 2^61: no overflow
    return sum >= hashModulus ? sum - hashModulus : sum;
}

quint64 hashBase()
{
    static const quint64 base = (1u << 20) + QRandomGenerator::system()->bounded(quint64(1) << 40);
    return base;
}

// Rolls a window of `length` characters over `text`, calling `window(start, hash)` for each
// position until it returns true; returns whether one did.
template <typename Window>
bool rollHashes(QStringView text, qsizetype length, Window window)
{
    if (length <= 0 || text.size() < length)
        return false;
    const quint64 base = hashBase();
    quint64 highest = 1; // base^(length - 1)
    for (qsizetype i = 1; i < length; ++i)
        highest = multiplied(highest, base);
    const char16_t* units = text.utf16();
    quint64 hash = 0;
    for (qsizetype i = 0; i < length; ++i)
        hash = added(multiplied(hash, base), units[i]);
    if (window(0, hash))
        return true;
    for (qsizetype i = length; i < text.size(); ++i) {
        hash = added(hash, hashModulus - multiplied(units[i - length], highest));
        hash = added(multiplied(hash, base), units[i]);
        if (window(i - length + 1, hash))
            return true;
    }
    return false;
}

// Whether `c`, the character before or after `at`, continues a run of letters or digits.
bool letterOrDigitAt(QStringView text, qsizetype at, bool before)
{
    if (at < 0 || at >= text.size())
        return false;
    char32_t c = text[at].unicode();
    if (before && text[at].isLowSurrogate() && at > 0 && text[at - 1].isHighSurrogate())
        c = QChar::surrogateToUcs4(text[at - 1], text[at]);
    else if (!before && text[at].isHighSurrogate() && at + 1 < text.size() && text[at + 1].isLowSurrogate())
        c = QChar::surrogateToUcs4(text[at], text[at + 1]);
    return QChar::isLetterOrNumber(c);
}

} // namespace

// One secret as it is compared. A long one keeps the hash of each of its runs of `run` characters;
// a text holds it where one of its own runs has such a hash and the same characters.
class SecretMask::Needle {
public:
    explicit Needle(QString comparable)
        : m_text(std::move(comparable))
    {
        m_partial = m_text.size() >= shortestPartial;
        m_run = m_partial ? std::max<qsizetype>(m_text.size() / 2, shortestPartial) : m_text.size();
        m_run = std::min(m_run, m_text.size());
        if (!m_partial)
            return;
        m_filter.assign(filterBits / 64, 0);
        m_runs.reserve(m_text.size() - m_run + 1);
        rollHashes(m_text, m_run, [this](qsizetype start, quint64 hash) {
            m_filter[(hash % filterBits) / 64] |= quint64(1) << (hash % 64);
            m_runs.insert(hash, start);
            return false;
        });
    }

    const QString& text() const { return m_text; }
    qsizetype run() const { return m_run; }

    bool foundIn(QStringView text) const
    {
        if (!m_partial) {
            // Whole, and not inside a longer run of letters or digits.
            const bool startsWord = letterOrDigitAt(m_text, 0, false);
            const bool endsWord = letterOrDigitAt(m_text, m_text.size() - 1, true);
            for (qsizetype at = text.indexOf(m_text); at >= 0; at = text.indexOf(m_text, at + 1)) {
                if (startsWord && letterOrDigitAt(text, at - 1, true))
                    continue;
                if (endsWord && letterOrDigitAt(text, at + m_text.size(), false))
                    continue;
                return true;
            }
            return false;
        }
        return rollHashes(text, m_run, [&](qsizetype start, quint64 hash) {
            if (!(m_filter[(hash % filterBits) / 64] & (quint64(1) << (hash % 64))))
                return false;
            const auto found = m_runs.constFind(hash);
            return found != m_runs.cend() && text.mid(start, m_run) == QStringView(m_text).mid(found.value(), m_run);
        });
    }

private:
    // A bit per hash value class: most of a text's runs are passed over without a table look-up.
    static constexpr quint64 filterBits = 1 << 16;
    QString m_text;
    qsizetype m_run = 0;
    bool m_partial = false;
    std::vector<quint64> m_filter;
    QHash<quint64, qsizetype> m_runs;
};

SecretMask::SecretMask(const QStringList& secrets)
{
    for (const QString& secret : secrets)
        add(secret);
}

void SecretMask::add(const QString& secret)
{
    QString comparable = platform::UnicodeFolding::comparable(secret);
    if (comparable.isEmpty())
        return;
    for (const auto& needle : std::as_const(m_needles))
        if (needle->text() == comparable)
            return;
    auto needle = std::make_shared<const Needle>(std::move(comparable));
    m_longest = std::max(m_longest, std::min(needle->text().size(), longestReached));
    m_needles << std::move(needle);
}

bool SecretMask::heldIn(QStringView text) const
{
    if (isEmpty() || text.isEmpty())
        return false;
    const auto holds = [this](const QString& decoding) {
        const QString comparable = platform::UnicodeFolding::comparable(decoding);
        return std::any_of(m_needles.cbegin(), m_needles.cend(),
                           [&](const auto& needle) { return needle->foundIn(comparable); });
    };
    QString raw = text.toString();
    if (holds(raw))
        return true;
    // Every decoding once, each decoded further in turn; the total grows by at most the budget. A
    // page is shown rendered once: what its rendering and the decodings of that show as markup
    // (a tag inside a script, "&lt;b&gt;") a browser shows as it is, and is not rendered again.
    struct Decoding {
        QString text;
        bool rendered;
    };
    qsizetype budget = std::max(decodingGrowth * text.size(), leastDecodedCharacters);
    QHash<QString, bool> seen{{raw, false}}; // each text met, and whether only as rendered
    QList<Decoding> pending{{std::move(raw), false}};
    while (!pending.isEmpty()) {
        const Decoding current = pending.takeLast();
        const QString& was = current.text;
        const Decoding decodings[] = {
            {jsonUnescaped(was, JsonEscapes::all), current.rendered},
            {jsonUnescaped(was, JsonEscapes::unicodeOnly), current.rendered},
            {jsonUnescaped(was, JsonEscapes::unicodeOnlyKeepingPairs), current.rendered},
            {htmlUnescaped(was), current.rendered},
            {current.rendered ? was : rendered(was), true},
            {percentDecoded(was, false), current.rendered},
            {percentDecoded(was, true), current.rendered},
            {base64Decoded(was), current.rendered},
        };
        for (const Decoding& decoding : decodings) {
            if (decoding.text == was)
                continue;
            // A text met as rendered is met again where it may still be rendered.
            const auto met = seen.constFind(decoding.text);
            if (met != seen.cend() && (!met.value() || decoding.rendered))
                continue;
            budget -= decoding.text.size();
            if (budget < 0)
                return true;
            if (holds(decoding.text))
                return true;
            seen.insert(decoding.text, decoding.rendered);
            pending << decoding;
        }
    }
    return false;
}
