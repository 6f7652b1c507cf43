#include "app/AnswerExcerpt.h"

#include <QStringView>

#include <algorithm>

namespace {

bool isWordCharacter(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_');
}

// Whether `text` holds `name` (lower-case ASCII) at `at`, in either case. Most texts are ASCII
// there, which compares without folding.
bool namedAt(QStringView text, qsizetype at, QLatin1String name)
{
    const QStringView written = text.mid(at, name.size());
    if (written.size() != name.size())
        return false;
    for (qsizetype k = 0; k < written.size(); ++k) {
        const char16_t c = written[k].unicode();
        if (c >= 0x80)
            return written.compare(name, Qt::CaseInsensitive) == 0;
        if ((c >= 'A' && c <= 'Z' ? c | 0x20 : c) != static_cast<char16_t>(name[k].unicode()))
            return false;
    }
    return true;
}

// The words of a text, read two ways: a tag between two words as a space, as the excerpt shows it,
// and as nothing, as a browser draws an element inside a word ("SE<b></b>CRET").
struct Words {
    QString spaced;
    QString joined; // only where asked for
};

// The words of `text`: the blocks of script and style taken out, every other tag made a space (or
// taken out), runs of white space one space, and no white space at either end; at most `enough`
// characters of them.
// One pass, for both readings: each search for an end is remembered, so that a page of openings
// that never close costs no more than one search each.
Words wordsOf(QStringView text, qsizetype enough, bool alsoJoined = false)
{
    const qsizetype size = text.size();
    // A search and what it found: `found` is the first match at or past `from` (-1: none). The
    // positions asked about only grow, so a search is done again only past what it found.
    struct Search {
        qsizetype from = -1;
        qsizetype found = -1;
        bool answers(qsizetype at) const { return from >= 0 && at >= from && (found < 0 || found >= at); }
    };
    Search tagEnd;
    const auto nextTagEnd = [&](qsizetype from) {
        if (!tagEnd.answers(from))
            tagEnd = {from, text.indexOf(QLatin1Char('>'), from)};
        return tagEnd.found;
    };
    // The closing tag of a block: its "</name", then white space and ">".
    struct Block {
        QLatin1String name;
        Search close;
        qsizetype end = -1; // past the ">" of `close.found`
    };
    Block blocks[] = {{QLatin1String("script"), {}}, {QLatin1String("style"), {}}};
    const auto blockEnd = [&](Block& block, qsizetype from) -> qsizetype {
        if (block.close.answers(from))
            return block.close.found < 0 ? -1 : block.end;
        block.close = {from, -1};
        for (qsizetype at = from; (at = text.indexOf(QLatin1String("</"), at)) >= 0; at += 2) {
            qsizetype after = at + 2;
            if (!namedAt(text, after, block.name))
                continue;
            after += block.name.size();
            while (after < size && text.at(after).isSpace())
                ++after;
            if (after < size && text.at(after) == QLatin1Char('>')) {
                block.close.found = at;
                block.end = after + 1;
                break;
            }
        }
        return block.close.found < 0 ? -1 : block.end;
    };

    // One reading's words as they are put together.
    struct Reading {
        QString words;
        bool pendingSpace = false;
        void take(QChar c)
        {
            if (c.isSpace()) {
                pendingSpace = true;
                return;
            }
            if (pendingSpace && !words.isEmpty())
                words += QLatin1Char(' ');
            pendingSpace = false;
            words += c;
        }
    };
    Reading spaced;
    Reading joined;
    spaced.words.reserve(std::min(size, enough + 1));
    if (alsoJoined)
        joined.words.reserve(std::min(size, enough + 1));
    qsizetype i = 0;
    while (i < size && (spaced.words.size() < enough || (alsoJoined && joined.words.size() < enough))) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('<')) {
            bool removed = false;
            for (Block& block : blocks) {
                const qsizetype nameEnd = i + 1 + block.name.size();
                if (!namedAt(text, i + 1, block.name) || (nameEnd < size && isWordCharacter(text.at(nameEnd))))
                    continue;
                const qsizetype end = blockEnd(block, nameEnd);
                if (end >= 0) {
                    i = end;
                    removed = true;
                }
                break;
            }
            if (removed)
                continue;
            const qsizetype end = nextTagEnd(i + 1);
            if (end >= 0) {
                spaced.pendingSpace = true;
                i = end + 1;
                continue;
            }
        }
        if (spaced.words.size() < enough)
            spaced.take(c);
        if (alsoJoined && joined.words.size() < enough)
            joined.take(c);
        ++i;
    }
    return {std::move(spaced.words), std::move(joined.words)};
}

} // namespace

std::optional<QString> AnswerExcerpt::of(const QString& shown, const SecretMask& secrets)
{
    if (shown.size() <= maxCharacters)
        return secrets.heldIn(shown) ? std::nullopt : std::optional<QString>(shown);
    // Only the start of a long answer is looked at. What is searched for the secrets is what is
    // shown, the words, and a little past their cut and past the part looked at, so that a secret
    // which begins before either is seen whole; the markup is not shown and needs no search. The
    // words are searched as a browser draws them too, with nothing where a tag was: a secret with
    // empty elements between its characters shows whole there, and in pieces in the excerpt.
    QString words = wordsOf(QStringView(shown).left(scannedCharacters), maxCharacters + 1).spaced;
    if (!secrets.isEmpty()) {
        if (secrets.heldIn(words))
            return std::nullopt;
        const QStringView reached = QStringView(shown).left(scannedCharacters + secrets.reach());
        const Words further = wordsOf(reached, maxCharacters + 1 + secrets.reach(), true);
        // A page without tags between its words, or shorter than the cut, reads the same more than
        // once: each text is searched once.
        if ((further.spaced != words && secrets.heldIn(further.spaced))
            || (further.joined != further.spaced && further.joined != words && secrets.heldIn(further.joined)))
            return std::nullopt;
    }
    if (words.size() <= maxCharacters)
        return words;
    qsizetype cut = maxCharacters;
    if (words.at(cut - 1).isHighSurrogate())
        --cut;
    return words.left(cut) + QStringLiteral("…");
}
