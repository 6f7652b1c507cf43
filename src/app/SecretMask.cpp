#include "app/SecretMask.h"

#include <QUrl>

#include <algorithm>
#include <cctype>

namespace {

struct JsonStyle {
    bool slash = false;      // "/" as "\/" (PHP's default)
    bool ascii = false;      // all but ASCII as "\uXXXX" (PHP's and Python's default)
    bool htmlChars = false;  // "<", ">", "&" as "\uXXXX" (Go's default)
};

QString hex4(char16_t unit)
{
    return QStringLiteral("\\u%1").arg(static_cast<uint>(unit), 4, 16, QLatin1Char('0'));
}

QString jsonEscaped(const QString& text, JsonStyle style)
{
    QString out;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        switch (u) {
        case '"': out += QLatin1String("\\\""); continue;
        case '\\': out += QLatin1String("\\\\"); continue;
        case '\b': out += QLatin1String("\\b"); continue;
        case '\f': out += QLatin1String("\\f"); continue;
        case '\n': out += QLatin1String("\\n"); continue;
        case '\r': out += QLatin1String("\\r"); continue;
        case '\t': out += QLatin1String("\\t"); continue;
        default: break;
        }
        if (u < 0x20 || (style.ascii && u > 0x7e)
            || (style.htmlChars && (u == '<' || u == '>' || u == '&')))
            out += hex4(u);
        else if (style.slash && u == '/')
            out += QLatin1String("\\/");
        else
            out += c;
    }
    return out;
}

// The ways of writing a quote and an apostrophe: PHP's, Python's, Go's.
enum class HtmlStyle { php, python, numeric };

QString htmlEscaped(const QString& text, HtmlStyle style)
{
    QString out;
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&': out += QLatin1String("&amp;"); break;
        case '<': out += QLatin1String("&lt;"); break;
        case '>': out += QLatin1String("&gt;"); break;
        case '"': out += style == HtmlStyle::numeric ? QLatin1String("&#34;") : QLatin1String("&quot;"); break;
        case '\'':
            out += style == HtmlStyle::php ? QLatin1String("&#039;")
                   : style == HtmlStyle::python ? QLatin1String("&#x27;") : QLatin1String("&#39;");
            break;
        default: out += c;
        }
    }
    return out;
}

QString urlEncoded(const QString& text, const QByteArray& exclude, const QByteArray& include, bool plus, bool lowerHex)
{
    QByteArray encoded = QUrl::toPercentEncoding(text, exclude, include);
    if (lowerHex)
        for (qsizetype i = 0; i + 2 < encoded.size(); ++i)
            if (encoded[i] == '%') {
                encoded[i + 1] = static_cast<char>(std::tolower(static_cast<unsigned char>(encoded[i + 1])));
                encoded[i + 2] = static_cast<char>(std::tolower(static_cast<unsigned char>(encoded[i + 2])));
                i += 2;
            }
    if (plus)
        encoded.replace("%20", "+");
    return QString::fromLatin1(encoded);
}

} // namespace

SecretMask::SecretMask(const QStringList& secrets)
{
    for (const QString& secret : secrets)
        add(secret);
}

void SecretMask::add(const QString& secret)
{
    if (secret.isEmpty())
        return;
    QStringList json{secret};
    for (const bool slash : {false, true})
        for (const bool ascii : {false, true})
            json << jsonEscaped(secret, {slash, ascii, false});
    json << jsonEscaped(secret, {false, false, true});
    QStringList spellings = json;
    for (const QString& text : json)
        for (const HtmlStyle style : {HtmlStyle::php, HtmlStyle::python, HtmlStyle::numeric})
            spellings << htmlEscaped(text, style);
    // RFC 3986 (only letters, digits and "-._~" stay), form encoding ("~" encoded too) and
    // JavaScript's encodeURIComponent ("!'()*" stay as well); of the secret and of its JSON forms,
    // as a JSON body is echoed encoded.
    const std::pair<QByteArray, QByteArray> sets[] = {{{}, {}}, {{}, "~"}, {"!'()*", {}}};
    for (const QString& text : json)
        for (const auto& [exclude, include] : sets)
            for (const bool plus : {false, true})
                for (const bool lowerHex : {false, true})
                    spellings << urlEncoded(text, exclude, include, plus, lowerHex);
    spellings.removeDuplicates();
    for (const QString& spelling : std::as_const(spellings)) {
        QStringList& sameStart = m_spellings[spelling.front().unicode()];
        if (!sameStart.contains(spelling))
            sameStart << spelling;
        m_longest = std::max(m_longest, spelling.size());
    }
    for (QStringList& sameStart : m_spellings)
        std::stable_sort(sameStart.begin(), sameStart.end(),
                         [](const QString& a, const QString& b) { return a.size() > b.size(); });
}

QString SecretMask::masked(const QString& text, qsizetype limit) const
{
    limit = std::clamp<qsizetype>(limit, 0, text.size());
    if (m_spellings.isEmpty())
        return text.left(limit);
    QString out;
    out.reserve(limit);
    const QStringView view(text);
    qsizetype i = 0;
    while (i < limit) {
        const QChar c = text.at(i);
        const auto sameStart = m_spellings.constFind(c.unicode());
        if (sameStart != m_spellings.cend()) {
            const QStringView rest = view.mid(i);
            const auto found = std::find_if(sameStart->cbegin(), sameStart->cend(),
                                            [&](const QString& spelling) { return rest.startsWith(spelling); });
            if (found != sameStart->cend()) {
                out += mask;
                i += found->size();
                continue;
            }
        }
        out += c;
        ++i;
    }
    return out;
}
