#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

// The secrets of one request (a password, a token, cookie values) and the one test of a service's
// text against them: whether the text holds one, however the service spelt it. A text that does is
// never shown, printed or logged; its place shows its generic text instead.
//
// The text is decoded through every layer a service may wrap an echo in (JSON string escapes of
// any depth and either hex case, HTML entities, percent-encoding with and without "+" for a space,
// base64 runs), each applied wherever it applies in the text, over and over until nothing changes;
// the text and each of its decodings are searched without regard to case. A cut echo counts too:
// what is searched for is a secret's leading part as long as half of it, at least 6 characters
// (the whole secret when it is shorter).
class SecretMask {
public:
    SecretMask() = default;
    explicit SecretMask(const QStringList& secrets);

    // An empty secret is no secret: it would match everywhere.
    void add(const QString& secret);
    bool isEmpty() const { return m_needles.isEmpty(); }

    // Whether `text` or any of its decodings holds a secret. A text whose decodings grow past what
    // is worth decoding (a hostile answer built for it) counts as holding one: what cannot be
    // searched is not shown.
    bool heldIn(QStringView text) const;

    // How far past a cut a text is read, so that a secret which begins before the cut is seen
    // whole in a spelling of a few layers (a character percent-encoded over a JSON escape takes 8).
    qsizetype reach() const { return 16 * m_longest; }

    // The most characters the decodings of one text may add up to: a multiple of its length, and
    // never less than enough for a short text in many layers. It bounds the time a hostile answer
    // takes.
    static constexpr qsizetype decodingGrowth = 4;
    static constexpr qsizetype leastDecodedCharacters = 64 * 1024;

private:
    QStringList m_needles; // case-folded
    qsizetype m_longest = 0;
};
