// The check of a link a service hands back (PublicLink::accepts), which runs on the GUI thread when
// an upload's answer arrives: the cloud's public_url, Yandex Disk's public_url, a recording's url.
//
// Target: every answer is judged in well under 1 ms, so the window keeps answering within 100 ms
// whatever the service sends.
#include "uploads/PublicLink.h"

#include <QCoreApplication>
#include <QString>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Figure {
    double ms;
    bool accepted;
};

// The best of as many runs as fit in about a second (one run when a single one takes longer).
Figure judged(const QString& link)
{
    Figure figure{1e12, false};
    const auto started = Clock::now();
    do {
        const auto start = Clock::now();
        figure.accepted = PublicLink::accepts(link);
        figure.ms = std::min(figure.ms, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    } while (Clock::now() - started < std::chrono::seconds(1));
    return figure;
}

// `unit` repeated until the link is `size` characters long, between `head` and `tail`.
QString filled(const QString& head, const QString& unit, const QString& tail, qsizetype size)
{
    const qsizetype room = std::max<qsizetype>(0, size - head.size() - tail.size());
    return head + unit.repeated(room / unit.size()) + tail;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const qsizetype kibi = 1024;
    const qsizetype longest = 8 * kibi;
    struct Case {
        const char* name;
        QString link;
    };
    const std::vector<Case> cases = {
        {"an ordinary link", QStringLiteral("https://yadi.sk/d/Ab3xYz")},
        {"2 KiB of encoded Cyrillic", filled(QStringLiteral("https://xn--bcher-kva.example/f/"), QStringLiteral("%D1%84"), {}, 2 * kibi)},
        {"8 KiB of encoded Cyrillic", filled(QStringLiteral("https://cdn.example/f/"), QStringLiteral("%D1%84"), {}, longest)},
        {"8 KiB of encoded Cyrillic, +1", filled(QStringLiteral("https://cdn.example/f/"), QStringLiteral("%D1%84"), QStringLiteral("x"), longest + 6)},
        {"8 KiB of nested percent layers", filled(QStringLiteral("https://a.b/x%"), QStringLiteral("25"), QStringLiteral("41"), longest)},
        {"8 KiB of xn-- host labels", filled(QStringLiteral("https://"), QStringLiteral("xn--80ak6aa92e."), QStringLiteral("com/"), longest)},
        {"8 KiB host of one xn-- label", filled(QStringLiteral("https://xn--"), QStringLiteral("ab"), QStringLiteral("-g4t.example/"), longest)},
        {"8 KiB of emoji", filled(QStringLiteral("https://cdn.example/"), QString::fromUtf8("😀"), {}, longest)},
        {"8 KiB with encoded U+200B at the end", filled(QStringLiteral("https://cdn.example/"), QStringLiteral("%D1%84"), QStringLiteral("%E2%80%8B"), longest)},
        {"a host of three longest xn-- labels",
         QStringLiteral("https://") + QStringList(3, QStringLiteral("xn--bcherbcherbcherbcherbcherbcherbcherbcherbcherb-t0efffffffff")).join('.')
             + QStringLiteral(".example/")},
        {"200 KB of nested percent layers", QStringLiteral("https://a.b/x%") + QStringLiteral("25").repeated(100000) + QStringLiteral("41")},
        {"1 MiB of encoded Cyrillic", filled(QStringLiteral("https://cdn.example/f/"), QStringLiteral("%D1%84"), {}, 1024 * kibi)},
    };
    std::printf("%-36s %10s %12s %10s\n", "link", "characters", "ms", "result");
    for (const Case& c : cases) {
        const Figure figure = judged(c.link);
        std::printf("%-36s %10lld %12.4f %10s\n", c.name, static_cast<long long>(c.link.size()), figure.ms,
                    figure.accepted ? "accepted" : "refused");
        std::fflush(stdout);
    }
    return 0;
}
