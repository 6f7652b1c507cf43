#pragma once

#include <QString>

// The test of a link a service hands back for the user (a Yandex Disk public_url, the cloud's link
// to an upload): such a link goes to the clipboard and the capture history as received and may be
// opened in the browser, so only a plain web address is taken.
class PublicLink {
public:
    // Web servers commonly take at most 8 KiB in a request line, so a longer link would not open;
    // the links services hand back are a hundred characters or so. Beyond this nothing is looked at.
    static constexpr qsizetype maxLength = 8192;
    // Layers of percent-encoding undone at most: a service encodes a name once, and a link that
    // still changes after that many passes is refused whatever it holds.
    static constexpr int maxPercentLayers = 3;

    // Whether `text` is, exactly as it stands, a valid http or https address (the scheme in any
    // case) with a host and without user name or password, holding no control character, no line
    // or paragraph separator, no white space, no invisible format character (bidirectional
    // controls, zero-width characters, the byte order mark, soft hyphen ...), no character Unicode
    // marks as drawn as nothing (Default_Ignorable_Code_Point: variation selectors, the Hangul
    // fillers, tags ...) and not the blank Braille pattern. These are refused percent-encoded as
    // well, and in the name an "xn--" host label spells: a browser or the history may show the
    // address decoded. The host is taken only as IDNA (UTS #46) takes it, so an "xn--" label that
    // spells no name, or a name no registry would hold, is refused. The work is bounded by
    // `maxLength` and `maxPercentLayers`.
    static bool accepts(const QString& text);
};
