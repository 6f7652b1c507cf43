#include "video/VideoFileUses.h"

#include <algorithm>

namespace {

struct Words {
    VideoFileUses::Kind kind;
    const char* text;   // shown in the window
    const char* reason; // for the log
};

// In the order they are named: what needs the user first.
constexpr Words kWords[] = {
    {VideoFileUses::Kind::savePanel, "Готово — после закрытия окна сохранения", "the save panel is open"},
    {VideoFileUses::Kind::saving, "Готово — после сохранения", "a save is being written"},
    {VideoFileUses::Kind::upload, "Готово — после окончания загрузки", "an upload runs"},
};

} // namespace

VideoFileUses::Token VideoFileUses::begin(Kind kind)
{
    const Token token = m_next++;
    m_uses.emplace(token, kind);
    return token;
}

void VideoFileUses::end(Token token)
{
    m_uses.erase(token);
}

bool VideoFileUses::contains(Kind kind) const
{
    return std::any_of(m_uses.begin(), m_uses.end(), [kind](const auto& use) { return use.second == kind; });
}

QString VideoFileUses::waitingText() const
{
    for (const Words& words : kWords)
        if (contains(words.kind))
            return QString::fromUtf8(words.text);
    return QString();
}

QString VideoFileUses::waitingReason() const
{
    for (const Words& words : kWords)
        if (contains(words.kind))
            return QString::fromLatin1(words.reason);
    return QString();
}
