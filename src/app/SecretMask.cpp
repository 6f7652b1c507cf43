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
    auto tree = m_tree ? std::make_shared<std::vector<Node>>(*m_tree) : std::make_shared<std::vector<Node>>(1);
    for (const QString& spelling : std::as_const(spellings)) {
        qint32 node = 0;
        for (const QChar c : spelling) {
            qint32 child = (*tree)[node].firstChild;
            while (child >= 0 && (*tree)[child].character != c.unicode())
                child = (*tree)[child].nextSibling;
            if (child < 0) {
                child = static_cast<qint32>(tree->size());
                tree->push_back({c.unicode(), -1, (*tree)[node].firstChild, 0});
                (*tree)[node].firstChild = child;
            }
            node = child;
        }
        (*tree)[node].ends = static_cast<qint32>(spelling.size());
        m_longest = std::max(m_longest, spelling.size());
    }
    m_tree = std::move(tree);
}

QString SecretMask::masked(const QString& text, qsizetype limit) const
{
    limit = std::clamp<qsizetype>(limit, 0, text.size());
    if (isEmpty())
        return text.left(limit);
    const std::vector<Node>& tree = *m_tree;
    QString out;
    out.reserve(limit);
    qsizetype i = 0;
    while (i < limit) {
        // The longest spelling that starts here.
        qsizetype longest = 0;
        qint32 node = 0;
        for (qsizetype j = i; j < text.size(); ++j) {
            qint32 child = tree[node].firstChild;
            while (child >= 0 && tree[child].character != text.at(j).unicode())
                child = tree[child].nextSibling;
            if (child < 0)
                break;
            node = child;
            if (tree[node].ends > 0)
                longest = tree[node].ends;
        }
        if (longest > 0) {
            out += mask;
            i += longest;
        } else {
            out += text.at(i);
            ++i;
        }
    }
    return out;
}
