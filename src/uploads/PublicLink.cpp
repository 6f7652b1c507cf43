#include "uploads/PublicLink.h"

#include <QChar>
#include <QUrl>

namespace {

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

// Whether `text` holds a hidden character, or, when `blanks` is set, white space of any kind.
// Characters beyond the Basic Multilingual Plane (the tag characters U+E0001..U+E007F are format
// characters) are judged whole.
bool holdsHidden(const QString& text, bool blanks)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text[i].unicode();
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            ++i;
        }
        const QChar::Category category = QChar::category(c);
        if (isHiddenCategory(category) || (blanks && category == QChar::Separator_Space))
            return true;
    }
    return false;
}

} // namespace

bool PublicLink::accepts(const QString& text)
{
    if (holdsHidden(text, true))
        return false;
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http")) || url.host().isEmpty())
        return false;
    // "https://trusted.example@elsewhere.example/" leads elsewhere than it reads; an empty user part
    // ("https://@host/") is refused alike.
    if (url.authority(QUrl::FullyEncoded).contains(QLatin1Char('@')))
        return false;
    // The host as a browser may show it (an "xn--" name decoded), and the text with its
    // percent-encoding undone, layer by layer: "%E2%80%AE" is U+202E once decoded, "%25E2%2580%25AE" twice.
    if (holdsHidden(QUrl::fromAce(url.host(QUrl::FullyEncoded).toLatin1()), false))
        return false;
    QByteArray encoded = text.toUtf8();
    for (;;) {
        const QByteArray decoded = QByteArray::fromPercentEncoding(encoded);
        if (decoded == encoded)
            return true;
        if (holdsHidden(QString::fromUtf8(decoded), false))
            return false;
        encoded = decoded;
    }
}
