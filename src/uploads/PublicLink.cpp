#include "uploads/PublicLink.h"

#include "platform/Idna.h"
#include "platform/UnicodeFolding.h"

#include <QChar>
#include <QUrl>

#include <algorithm>
#include <optional>

namespace {

// The longest host name (RFC 1035): a longer host is no name, and reading one is the costliest step
// here.
constexpr qsizetype maxHostLength = 253;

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

// Whether `c` is of a hidden category or the blank Braille pattern, a symbol drawn as nothing that
// no property marks; or, when `blanks` is set, white space of any kind.
bool isHidden(char32_t c, bool blanks)
{
    const QChar::Category category = QChar::category(c);
    return isHiddenCategory(category) || c == 0x2800 || (blanks && category == QChar::Separator_Space);
}

// Whether `text` holds a hidden character (see isHidden) or one Unicode marks as drawn as nothing
// where it is not supported (variation selectors, the Hangul fillers, tags, and the code points
// kept for more of them). Characters beyond the Basic Multilingual Plane (the tag characters
// U+E0001..U+E007F are format characters) are judged whole.
bool holdsHidden(QStringView text, bool blanks)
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
    return platform::UnicodeFolding::holdsDefaultIgnorable(text);
}

// The host as it stands in `text`, an address QUrl has read as "scheme://host[:port]...": what the
// clipboard will hold and a browser will be handed, before Qt's reading maps or mends any of it
// (Qt drops a character IDNA maps to nothing). An IP literal keeps its brackets.
QStringView hostAsWritten(const QString& text)
{
    const qsizetype scheme = text.indexOf(u"://");
    if (scheme < 0)
        return {};
    QStringView authority = QStringView(text).mid(scheme + 3);
    const auto end = std::find_if(authority.begin(), authority.end(), [](QChar c) { return c == u'/' || c == u'?' || c == u'#'; });
    authority = authority.first(end - authority.begin());
    if (authority.startsWith(u'['))
        return authority.first(authority.indexOf(u']') + 1);
    const qsizetype port = authority.lastIndexOf(u':');
    return port < 0 ? authority : authority.first(port);
}

// Whether IDNA takes `host` as written, and it reads with no hidden character once its "xn--"
// labels are decoded: a browser or the history may show it so.
bool isShownPlainly(QStringView host)
{
    if (host.startsWith(u'['))
        return true;
    const std::optional<QString> shown = platform::Idna::toUnicode(host);
    return shown && !holdsHidden(*shown, true);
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
    if (!isShownPlainly(hostAsWritten(text)))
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
