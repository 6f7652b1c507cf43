#pragma once

#include <QString>

#include <map>

// What still uses the file of a video preview: save panels open, saves being written, uploads from
// the first read of the file to their end. "Done" removes a new recording only once none is left;
// until then it waits, and the window says what it waits for.
class VideoFileUses {
public:
    enum class Kind { savePanel, saving, upload };
    using Token = unsigned long long;

    // A use of `kind` begins; it lasts until end() with the token returned.
    Token begin(Kind kind);
    // The use ends; a token ended already, or never given, changes nothing.
    void end(Token token);
    bool isEmpty() const { return m_uses.empty(); }
    bool contains(Kind kind) const;

    // What "done" waits for, in the user's words: the open save panel before a save being written,
    // before an upload (the one the user acts on first). Empty when nothing is left.
    QString waitingText() const;
    // The same for the log: "the save panel is open", "a save is being written", "an upload runs".
    QString waitingReason() const;

private:
    std::map<Token, Kind> m_uses;
    Token m_next = 1;
};
