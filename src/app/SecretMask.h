#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <memory>

// The secrets of one request (a password, a token, the values of the cookies that grant access)
// and the one test of a service's text against them: whether the text holds one, however the
// service spelt it. A text that does is never shown, printed or logged; its place shows its
// generic text instead.
//
// The text is decoded through every layer a service may wrap an echo in (JSON string escapes of
// any depth and either hex case, HTML entities, percent-encoding with and without "+" for a space,
// base64 runs, also wrapped over lines), each applied wherever it applies in the text, over and
// over until nothing changes, and read once as a browser renders HTML. The text and each decoding
// are compared as a reader sees them (platform::UnicodeFolding: compatibility forms, full case
// folding, no invisible characters). A long secret counts as held when any run of it as long as
// half of it, at least 6 characters, appears: a cut or a trimmed echo too. A shorter secret cannot
// be told from an ordinary word by a part of it: it counts only whole, and only standing alone,
// not inside a longer run of letters or digits.
//
// Each text is searched for all the secrets at once, in one pass, whatever their number. What the
// search needs of the secrets is made at the first search, not as they are added: most requests
// never search.
class SecretMask {
public:
    SecretMask() = default;
    explicit SecretMask(const QStringList& secrets);

    // An empty secret is no secret: it would match everywhere.
    void add(const QString& secret);
    bool isEmpty() const { return m_secrets.isEmpty(); }

    // Whether `text` or any of its decodings holds a secret. A text whose decodings grow past what
    // is worth decoding (a hostile answer built for it), or whose search would take more than a
    // few steps a character, counts as holding one: what cannot be searched is not shown.
    bool heldIn(QStringView text) const;

    // How far past a cut a text is read, so that a secret which begins before the cut is seen whole
    // in a spelling of a few layers (a character percent-encoded over a JSON escape takes 8).
    // Bounded whatever the secrets' lengths: of a secret longer than longestReached characters (a
    // session cookie may take kilobytes) what shows before the cut is searched, and what follows
    // only as far as that many of its characters.
    qsizetype reach() const { return 16 * m_longest; }

    // Secrets shorter than this count only whole and standing alone.
    static constexpr qsizetype shortestPartial = 6;
    static constexpr qsizetype longestReached = 256;
    // The most characters the decodings of one text may add up to: a multiple of its length, and
    // never less than enough for a short text in many layers. It bounds the time a hostile answer
    // takes.
    static constexpr qsizetype decodingGrowth = 4;
    static constexpr qsizetype leastDecodedCharacters = 64 * 1024;

private:
    class Index;
    struct Prepared;
    QStringList m_secrets; // as compared, each once
    qsizetype m_longest = 0; // at most longestReached
    // Made at the first search; shared by the copies of the mask until one of them adds a secret.
    std::shared_ptr<Prepared> m_prepared;
};
