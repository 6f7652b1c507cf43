#include "app/AnswerExcerpt.h"

#include <QStringView>

#include <algorithm>

namespace {

bool isWordCharacter(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_');
}

// How a tag between two words is read: as a space, as the excerpt shows it, or as nothing, as a
// browser draws an element inside a word ("SE<b></b>CRET").
enum class Tags { spaces, removed };

// The words of `text`: the blocks of script and style taken out, every other tag made a space (or
// taken out, as `tags` says), runs of white space one space, and no white space at either end; at
// most `enough` characters of them.
// One pass: each search for an end is remembered, so that a page of openings that never close costs
// no more than one search each.
QString wordsOf(QStringView text, qsizetype enough, Tags tags = Tags::spaces)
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
            if (text.mid(after, block.name.size()).compare(block.name, Qt::CaseInsensitive) != 0)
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

    QString words;
    words.reserve(std::min(size, enough + 1));
    bool pendingSpace = false;
    qsizetype i = 0;
    while (i < size && words.size() < enough) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('<')) {
            bool removed = false;
            for (Block& block : blocks) {
                const qsizetype nameEnd = i + 1 + block.name.size();
                if (text.mid(i + 1, block.name.size()).compare(block.name, Qt::CaseInsensitive) != 0
                    || (nameEnd < size && isWordCharacter(text.at(nameEnd))))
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
                pendingSpace = pendingSpace || tags == Tags::spaces;
                i = end + 1;
                continue;
            }
        }
        if (c.isSpace()) {
            pendingSpace = true;
        } else {
            if (pendingSpace && !words.isEmpty())
                words += QLatin1Char(' ');
            pendingSpace = false;
            words += c;
        }
        ++i;
    }
    return words;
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
    QString words = wordsOf(QStringView(shown).left(scannedCharacters), maxCharacters + 1);
    if (!secrets.isEmpty()) {
        const QStringView reached = QStringView(shown).left(scannedCharacters + secrets.reach());
        const qsizetype enough = maxCharacters + 1 + secrets.reach();
        if (secrets.heldIn(words) || secrets.heldIn(wordsOf(reached, enough))
            || secrets.heldIn(wordsOf(reached, enough, Tags::removed)))
            return std::nullopt;
    }
    if (words.size() <= maxCharacters)
        return words;
    qsizetype cut = maxCharacters;
    if (words.at(cut - 1).isHighSurrogate())
        --cut;
    return words.left(cut) + QStringLiteral("…");
}
