#include "app/SecretMask.h"

#include "platform/HtmlText.h"
#include "platform/UnicodeFolding.h"

#include <QHash>
#include <QRandomGenerator>

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>
#include <tuple>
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

// What the search needs of the secrets. Each long secret (a run of `run` characters or more counts)
// gives the hashes of a few of its runs of one length, `window`, shared by all the secrets: the
// shortest run any of them needs, at most windowCap. Runs taken every run - window + 1 characters
// suffice: any run of `run` characters of the secret holds one of them whole. A text is rolled
// over once; where one of its windows has such a hash, the characters around it are compared with
// the secret's around that run. A short secret gives its own hash, under its length.
class SecretMask::Index {
public:
    explicit Index(const QStringList& secrets)
    {
        m_filter.assign(filterBits / 64, 0);
        for (const QString& secret : secrets) {
            Needle needle;
            needle.text = secret;
            needle.run = secret.size() >= shortestPartial ? std::max<qsizetype>(secret.size() / 2, shortestPartial)
                                                          : secret.size();
            needle.startsWord = letterOrDigitAt(secret, 0, false);
            needle.endsWord = letterOrDigitAt(secret, secret.size() - 1, true);
            if (needle.run >= shortestPartial)
                m_window = m_window == 0 ? needle.run : std::min(m_window, needle.run);
            m_needles.push_back(std::move(needle));
        }
        m_window = std::min(m_window, windowCap);
        for (int i = 0; i < static_cast<int>(m_needles.size()); ++i) {
            const Needle& needle = m_needles[static_cast<size_t>(i)];
            if (needle.run < shortestPartial) {
                addEntry(hashOf(needle.text), needle.text.size(), i, 0);
                continue;
            }
            const qsizetype step = needle.run - m_window + 1;
            for (qsizetype at = 0; at + m_window <= needle.text.size(); at += step)
                addEntry(hashOf(QStringView(needle.text).mid(at, m_window)), m_window, i, at);
        }
        std::sort(m_entries.begin(), m_entries.end(), byHash);
        for (const Entry& entry : m_entries)
            if (entry.length != m_window && std::find(m_lengths.begin(), m_lengths.end(), entry.length) == m_lengths.end())
                m_lengths.push_back(entry.length);
        if (m_window > 0)
            m_lengths.push_back(m_window);
    }

    // Whether `text`, as compared, holds a secret; also when its search takes more than
    // workPerCharacter steps a character.
    bool heldIn(QStringView text) const
    {
        const qsizetype size = text.size();
        if (size == 0 || m_lengths.empty())
            return false;
        qsizetype work = workPerCharacter * size + leastWork;
        const quint64 base = hashBase();
        struct Roller {
            qsizetype length;
            quint64 highest; // base^(length - 1)
            quint64 hash = 0;
        };
        std::vector<Roller> rollers;
        for (const qsizetype length : m_lengths) {
            quint64 highest = 1;
            for (qsizetype i = 1; i < length; ++i)
                highest = multiplied(highest, base);
            rollers.push_back({length, highest});
        }
        const char16_t* units = text.utf16();
        for (qsizetype i = 0; i < size; ++i) {
            for (Roller& roller : rollers) {
                if (i >= roller.length)
                    roller.hash = added(roller.hash, hashModulus - multiplied(units[i - roller.length], roller.highest));
                roller.hash = added(multiplied(roller.hash, base), units[i]);
                if (i + 1 < roller.length || !mayHold(roller.hash, roller.length))
                    continue;
                const Entry key{roller.hash, roller.length, 0, 0};
                const auto [first, last] = std::equal_range(m_entries.begin(), m_entries.end(), key, byHash);
                for (auto entry = first; entry != last; ++entry)
                    if (found(text, i + 1 - roller.length, *entry, work) || work < 0)
                        return true;
            }
        }
        return false;
    }

private:
    struct Needle {
        QString text;
        qsizetype run = 0;
        bool startsWord = false;
        bool endsWord = false;
    };
    struct Entry {
        quint64 hash;
        qsizetype length; // of the hashed run: the window, or a short secret's length
        int needle;
        qsizetype at; // where the run starts in the secret
    };

    static bool byHash(const Entry& a, const Entry& b) { return std::tie(a.hash, a.length) < std::tie(b.hash, b.length); }
    static quint64 hashOf(QStringView run)
    {
        const quint64 base = hashBase();
        quint64 hash = 0;
        for (const QChar c : run)
            hash = added(multiplied(hash, base), c.unicode());
        return hash;
    }
    static qsizetype slot(quint64 hash, qsizetype length)
    {
        return static_cast<qsizetype>((hash ^ (static_cast<quint64>(length) * 0x9E3779B97F4A7C15ull)) % filterBits);
    }
    void addEntry(quint64 hash, qsizetype length, int needle, qsizetype at)
    {
        const qsizetype bit = slot(hash, length);
        m_filter[static_cast<size_t>(bit / 64)] |= quint64(1) << (bit % 64);
        m_entries.push_back({hash, length, needle, at});
    }
    bool mayHold(quint64 hash, qsizetype length) const
    {
        const qsizetype bit = slot(hash, length);
        return m_filter[static_cast<size_t>(bit / 64)] & (quint64(1) << (bit % 64));
    }

    // Whether the run of `text` at `start` that hashes as `entry` is where a secret shows: a short
    // secret whole and standing alone; of a long one, a run of `run` characters around it. Each
    // character compared is taken from `work`.
    bool found(QStringView text, qsizetype start, const Entry& entry, qsizetype& work) const
    {
        const Needle& needle = m_needles[static_cast<size_t>(entry.needle)];
        const QStringView secret(needle.text);
        if (needle.run < shortestPartial) {
            work -= entry.length;
            if (text.mid(start, entry.length) != secret)
                return false;
            return !(needle.startsWord && letterOrDigitAt(text, start - 1, true))
                   && !(needle.endsWord && letterOrDigitAt(text, start + entry.length, false));
        }
        // The run must reach this far past the window, before and after it together.
        const qsizetype spare = needle.run - m_window;
        const qsizetype after = start + m_window;
        const qsizetype mostAfter = std::min({text.size() - after, secret.size() - entry.at - m_window, spare});
        qsizetype before = 0;
        const qsizetype mostBefore = std::min({start, entry.at, spare});
        if (mostBefore + mostAfter < spare)
            return false;
        while (before < mostBefore && text[start - before - 1] == secret[entry.at - before - 1])
            ++before;
        qsizetype beyond = 0;
        while (before + beyond < spare && beyond < mostAfter && text[after + beyond] == secret[entry.at + m_window + beyond])
            ++beyond;
        work -= before + beyond + 1;
        return before + beyond >= spare && text.mid(start, m_window) == secret.mid(entry.at, m_window);
    }

    // A bit per hash value class: most of a text's runs are passed over without a table look-up.
    static constexpr quint64 filterBits = 1 << 16;
    // A longer window would add nothing: a run this long of a secret is no chance match.
    static constexpr qsizetype windowCap = 16;
    // The comparisons a search may take: a text that makes its windows match the secrets' over and
    // over without holding one (a secret of one character repeated, a text of its runs cut short)
    // was built for it.
    static constexpr qsizetype workPerCharacter = 8;
    static constexpr qsizetype leastWork = 64 * 1024;

    std::vector<Needle> m_needles;
    std::vector<Entry> m_entries;
    std::vector<qsizetype> m_lengths; // of the rolled windows: the short secrets' and the window
    std::vector<quint64> m_filter;
    qsizetype m_window = 0; // 0: no long secret
};

struct SecretMask::Prepared {
    std::once_flag once;
    std::unique_ptr<const Index> index;
};

SecretMask::SecretMask(const QStringList& secrets)
{
    for (const QString& secret : secrets)
        add(secret);
}

void SecretMask::add(const QString& secret)
{
    QString comparable = platform::UnicodeFolding::comparable(secret);
    if (comparable.isEmpty() || m_secrets.contains(comparable))
        return;
    m_longest = std::max(m_longest, std::min(comparable.size(), longestReached));
    m_secrets << std::move(comparable);
    m_prepared = std::make_shared<Prepared>();
}

bool SecretMask::heldIn(QStringView text) const
{
    if (isEmpty() || text.isEmpty())
        return false;
    std::call_once(m_prepared->once, [this] { m_prepared->index = std::make_unique<const Index>(m_secrets); });
    const Index& index = *m_prepared->index;
    const auto holds = [&index](const QString& decoding) {
        return index.heldIn(platform::UnicodeFolding::comparable(decoding));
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
