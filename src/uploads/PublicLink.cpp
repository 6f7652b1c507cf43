#include "uploads/PublicLink.h"

#include "uploads/Punycode.h"

#include <QChar>
#include <QUrl>

#include <algorithm>

namespace {

// The longest host name and the longest label one may hold (RFC 1035): a longer host is no name,
// and reading one (by Qt, label by label, and by the decoding below) is the costliest step here.
constexpr qsizetype maxHostLength = 253;
constexpr qsizetype maxLabelLength = 63;

// Control characters (C0, DEL, C1 with NEL), format characters, line and paragraph separators, and
// halves of a surrogate pair that stand alone: none is visible, yet each changes what the text
// looks like or where it ends.
bool isHiddenCategory(QChar::Category category)
{
    switch (category) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return false;
    }
}

// Letters and a symbol that are drawn as nothing at all, so they pass for a gap or for no
// character: the Hangul fillers and the blank Braille pattern.
bool isFiller(char32_t c)
{
    return c == 0x115f || c == 0x1160 || c == 0x3164 || c == 0xffa0 || c == 0x2800;
}

// Whether `c` is a hidden character or a filler, or, when `blanks` is set, white space of any kind.
bool isHidden(char32_t c, bool blanks)
{
    const QChar::Category category = QChar::category(c);
    return isHiddenCategory(category) || isFiller(c) || (blanks && category == QChar::Separator_Space);
}

// Whether `text` holds a hidden character (see isHidden). Characters beyond the Basic Multilingual
// Plane (the tag characters U+E0001..U+E007F are format characters) are judged whole.
bool holdsHidden(const QString& text, bool blanks)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text[i].unicode();
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            ++i;
        }
        if (isHidden(c, blanks))
            return true;
    }
    return false;
}

// The host as it stands in `text`, an address QUrl has read as "scheme://host[:port]...": what the
// clipboard will hold and a browser will be handed, before Qt's reading maps or mends any of it
// (Qt takes an "xn--" label whose last number never ends as if it ended). Empty for an IP literal.
QStringView hostAsWritten(const QString& text)
{
    const qsizetype scheme = text.indexOf(u"://");
    if (scheme < 0)
        return {};
    QStringView authority = QStringView(text).mid(scheme + 3);
    const auto end = std::find_if(authority.begin(), authority.end(), [](QChar c) { return c == u'/' || c == u'?' || c == u'#'; });
    authority = authority.first(end - authority.begin());
    if (authority.startsWith(u'['))
        return {};
    const qsizetype port = authority.lastIndexOf(u':');
    return port < 0 ? authority : authority.first(port);
}

// Whether an "xn--" label of `host` is no name a browser would show, or shows a character the
// address itself may not hold. Qt declines to decode such labels and hands them back as they are,
// so they are decoded here. IDNA takes an "xn--" label only as the spelling of a name with a
// character beyond ASCII.
bool holdsHiddenName(QStringView host)
{
    for (const QStringView label : host.split(u'.')) {
        if (!label.startsWith(u"xn--", Qt::CaseInsensitive))
            continue;
        if (label.size() > maxLabelLength)
            return true;
        const std::optional<std::u32string> name = Punycode::decode(label.mid(4));
        if (!name || std::all_of(name->begin(), name->end(), [](char32_t c) { return c < 0x80; }))
            return true;
        if (std::any_of(name->begin(), name->end(), [](char32_t c) { return isHidden(c, true); }))
            return true;
    }
    return false;
}

} // namespace

bool PublicLink::accepts(const QString& text)
{
    // Bounded before anything else looks at the text.
    if (text.size() > maxLength || hostAsWritten(text).size() > maxHostLength || holdsHidden(text, true))
        return false;
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http")) || url.host().isEmpty())
        return false;
    // "https://trusted.example@elsewhere.example/" leads elsewhere than it reads; an empty user part
    // ("https://@host/") is refused alike.
    if (url.authority(QUrl::FullyEncoded).contains(QLatin1Char('@')))
        return false;
    // The host as a browser may show it, and the text with its percent-encoding undone, layer by
    // layer: "%E2%80%AE" is U+202E once decoded, "%25E2%2580%25AE" twice. A text that still
    // changes after the last layer looked at is refused.
    if (holdsHiddenName(hostAsWritten(text)) || holdsHiddenName(url.host(QUrl::FullyEncoded)))
        return false;
    QByteArray encoded = text.toUtf8();
    for (int layer = 1;; ++layer) {
        const QByteArray decoded = QByteArray::fromPercentEncoding(encoded);
        if (decoded == encoded)
            return true;
        if (layer > maxPercentLayers || holdsHidden(QString::fromUtf8(decoded), false))
            return false;
        encoded = decoded;
    }
}
