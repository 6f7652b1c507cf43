// The excerpt and the masking of hostile error answers, which run on the GUI thread.
//
// Target: every answer the clients accept (at most 1 MiB) is cut to its excerpt, after the search
// of all its decodings for the request's secrets, in at most 20 ms, so the GUI thread keeps answering within 100 ms with room to
// spare on a loaded machine.
#include "app/AnswerExcerpt.h"
#include "app/SecretMask.h"

#include <QCoreApplication>
#include <QRandomGenerator>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

QString repeated(const QString& unit, qsizetype size)
{
    return unit.repeated(size / unit.size());
}

// The best of a few runs, in milliseconds.
double best(const std::function<void()>& work)
{
    double result = 1e9;
    for (int run = 0; run < 5; ++run) {
        const auto start = Clock::now();
        work();
        result = std::min(result, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return result;
}

// The rows whose name holds the first argument, when one is given: a row measured alone, as under
// a profiler.
bool measured(const char* row)
{
    const QStringList arguments = QCoreApplication::arguments();
    return arguments.size() < 2 || QString::fromUtf8(row).contains(arguments.at(1));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const qsizetype mebibyte = 1024 * 1024;
    // A password, a token and a session cookie whose spellings share long starts.
    const QString password = QStringLiteral("Sekr3t\"Pa&ss <wörd>'/Zq9");
    const QString cookie = QStringLiteral("eyJpdiI6IkFhQmJDYy9EZEVlRmZHZytIaEhpST09IiwidmFsdWUiOiJ4eXoifQ%3D%3D");
    const SecretMask secrets({password, QStringLiteral("41|Wm9vYmFyQmF6UXV4UXV1eENvcmdlR3JhdWx0"), cookie});

    struct Case {
        const char* name;
        QString text;
    };
    const std::vector<Case> cases = {
        {"1 MiB of unclosed <script>", repeated(QStringLiteral("<script>"), mebibyte)},
        {"1 MiB of unclosed <style> and </scrip", repeated(QStringLiteral("<style a><script>x</scrip"), mebibyte)},
        {"1 MiB of tags that never close", repeated(QStringLiteral("<b "), mebibyte)},
        {"1 MiB of a page's words", repeated(QStringLiteral("<p>word word</p>\n"), mebibyte)},
        {"1 MiB of the password's start", repeated(password.left(password.size() - 1), mebibyte)},
        {"1 MiB of the cookie's start", repeated(cookie.left(cookie.size() - 1), mebibyte)},
        {"1 MiB of every encoding, nested", repeated(QStringLiteral("%25%32%35&amp;amp;\\\\u0025 dGVzdA== "), mebibyte)},
        {"1 MiB of base64", repeated(QStringLiteral("SzN5ICJxJidhXGIv0J/QsNGA0L7Qu9GMIPCfmIAgejw+"), mebibyte)},
        {"1 MiB of JSON escapes", repeated(QStringLiteral("\\u0041\\\" "), mebibyte)},
    };
    std::printf("%-42s %12s %12s\n", "answer", "excerpt ms", "searched ms");
    for (const Case& c : cases) {
        if (!measured(c.name))
            continue;
        const double plain = best([&] { (void)AnswerExcerpt::of(c.text, SecretMask()); });
        const double masked = best([&] { (void)AnswerExcerpt::of(c.text, secrets); });
        std::printf("%-42s %12.2f %12.2f\n", c.name, plain, masked);
    }
    // The search alone, of the most an excerpt looks at, built to make the most decodings.
    const QString nested = repeated(QStringLiteral("%25%32%35&amp;amp;\\\\u0025 dGVzdA== "), AnswerExcerpt::scannedCharacters);
    if (measured("64 Ki of every encoding, nested, searched"))
        std::printf("%-42s %12s %12.3f\n", "64 Ki of every encoding, nested, searched", "", best([&] { (void)secrets.heldIn(nested); }));
    const QString base64 = repeated(QStringLiteral("SzN5ICJxJidhXGIv0J/QsNGA0L7Qu9GMIPCfmIAgejw+"), AnswerExcerpt::scannedCharacters);
    if (measured("64 Ki of base64, searched"))
        std::printf("%-42s %12s %12.3f\n", "64 Ki of base64, searched", "", best([&] { (void)secrets.heldIn(base64); }));
    // A log line's part of an answer: 3 KiB searched whole.
    const QString logged = repeated(QStringLiteral("%41&amp;\\u0041 a+b "), 3 * 1024);
    if (measured("3 KiB of encodings, searched"))
        std::printf("%-42s %12s %12.3f\n", "3 KiB of encodings, searched", "", best([&] { (void)secrets.heldIn(logged); }));
    if (measured("making the mask of three secrets"))
        std::printf("%-42s %12s %12.3f\n", "making the mask of three secrets", "", best([&] {
                        (void)SecretMask({password, QStringLiteral("41|Wm9vYmFy"), cookie});
                    }));

    // A service whose session cookie holds 32 KiB: the mask of a request holds it, as stored and
    // decoded. Each answer takes what the GUI thread does with an error answer: its excerpt, searched,
    // and the part of it a log line holds, searched a little past its cut.
    QString bigCookie;
    QRandomGenerator random(7);
    const QString alphabet = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789%");
    while (bigCookie.size() < 32 * 1024)
        bigCookie += alphabet.at(random.bounded(static_cast<int>(alphabet.size())));
    const SecretMask withCookie({password, QStringLiteral("41|Wm9vYmFyQmF6UXV4UXV1eENvcmdlR3JhdWx0"), bigCookie,
                                 QString::fromUtf8(QByteArray::fromPercentEncoding(bigCookie.toUtf8()))});
    const std::vector<Case> cookieCases = {
        {"1 MiB of unclosed <script>", repeated(QStringLiteral("<script>"), mebibyte)},
        {"1 MiB of a page's words", repeated(QStringLiteral("<p>word word</p>\n"), mebibyte)},
        {"1 MiB of the cookie's start", repeated(bigCookie.left(bigCookie.size() / 2 - 1) + " ", mebibyte)},
        {"1 MiB of the cookie's runs of 255", repeated(bigCookie.left(255) + " " + bigCookie.mid(9000, 255) + " ", mebibyte)},
        {"1 MiB of every encoding, nested", repeated(QStringLiteral("%25%32%35&amp;amp;\\\\u0025 dGVzdA== "), mebibyte)},
        {"1 MiB of base64", repeated(QStringLiteral("SzN5ICJxJidhXGIv0J/QsNGA0L7Qu9GMIPCfmIAgejw+"), mebibyte)},
        {"1 MiB of cookie-like base64", repeated(bigCookie.left(4000).remove('%') + "\n", mebibyte)},
    };
    std::printf("\nWith a 32 KiB session cookie among the secrets (target: excerpt and log line together at most 20 ms)\n");
    std::printf("%-42s %12s %12s %12s\n", "answer", "excerpt ms", "log line ms", "together ms");
    double worst = 0;
    for (const Case& c : cookieCases) {
        if (!measured(c.name))
            continue;
        const double excerpt = best([&] { (void)AnswerExcerpt::of(c.text, withCookie); });
        const qsizetype logged = 3 * 1024 + 4 * withCookie.reach();
        const double line = best([&] { (void)withCookie.heldIn(QStringView(c.text).left(logged)); });
        worst = std::max(worst, excerpt + line);
        std::printf("%-42s %12.2f %12.2f %12.2f\n", c.name, excerpt, line, excerpt + line);
    }
    std::printf("%-42s %12s %12s %12.2f (%s)\n", "worst", "", "", worst, worst <= 20 ? "met" : "MISSED");
    if (measured("making the mask with the 32 KiB cookie"))
        std::printf("%-42s %12s %12s %12.3f\n", "making the mask with the 32 KiB cookie", "", "", best([&] {
                        (void)SecretMask({password, bigCookie});
                    }));

    // A service may set as many cookies as it likes, each a secret: the mask of a request holds
    // them all, each as stored and decoded. What one error answer costs the GUI thread should not
    // grow with their number (target: within 20 ms with 100 cookies).
    if (!measured("cookies of 4,000 characters"))
        return 0;
    std::printf("\nWith cookies of 4,000 characters among the secrets: the mask made (and readied for its\n"
                "first search), and a 1 MiB hostile answer searched (excerpt and log line, the worst of three)\n");
    std::printf("%-42s %12s %12s\n", "cookies", "making ms", "search ms");
    std::vector<QString> cookies;
    for (int n = 0; n < 100; ++n) {
        QString value;
        while (value.size() < 4000)
            value += alphabet.at(random.bounded(static_cast<int>(alphabet.size())));
        cookies.push_back(value);
    }
    const QString token = QStringLiteral("41|Wm9vYmFyQmF6UXV4UXV1eENvcmdlR3JhdWx0");
    for (const int count : {1, 10, 50, 100}) {
        const auto make = [&] {
            SecretMask mask({password, token});
            for (int n = 0; n < count; ++n) {
                mask.add(cookies[static_cast<size_t>(n)]);
                mask.add(QString::fromUtf8(QByteArray::fromPercentEncoding(cookies[static_cast<size_t>(n)].toUtf8())));
            }
            return mask;
        };
        const double making = best([&] { (void)make().heldIn(QStringLiteral("x")); });
        const SecretMask mask = make();
        (void)mask.heldIn(QStringLiteral("x"));
        QString halves; // each cookie's first half but one character, in turn
        for (int n = 0; halves.size() < mebibyte; n = (n + 1) % count)
            halves += cookies[static_cast<size_t>(n)].left(1999) + QLatin1Char(' ');
        const QString answers[] = {
            halves.left(mebibyte),
            repeated(QStringLiteral("%25%32%35&amp;amp;\\\\u0025 dGVzdA== "), mebibyte),
            repeated(QStringLiteral("<ul><li>"), mebibyte),
        };
        double searching = 0;
        for (const QString& answer : answers) {
            const qsizetype logged = 3 * 1024 + 4 * mask.reach();
            searching = std::max(searching, best([&] {
                                     (void)AnswerExcerpt::of(answer, mask);
                                     (void)mask.heldIn(QStringView(answer).left(logged));
                                 }));
        }
        std::printf("%-42d %12.2f %12.2f\n", count, making, searching);
    }
    return 0;
}
