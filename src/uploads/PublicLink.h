#pragma once

#include <QString>

// The test of a link a service hands back for the user (a Yandex Disk public_url, the cloud's link
// to an upload): such a link goes to the clipboard and the capture history as received and may be
// opened in the browser, so only a plain web address is taken.
class PublicLink {
public:
    // Whether `text` is, exactly as it stands, a valid http or https address (the scheme in any
    // case) with a host and without user name or password, holding no control character, no line
    // or paragraph separator, no white space and no invisible format character (bidirectional
    // controls, zero-width characters, the byte order mark, soft hyphen ...). Control and format
    // characters are refused percent-encoded as well: a browser or the history may show the
    // address decoded.
    static bool accepts(const QString& text);
};
