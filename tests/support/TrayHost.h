#pragma once

#include "support/TestSupport.h"

#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QSystemTrayIcon>

#include <chrono>
#include <optional>

namespace test {

// A small tray host (trayer) at the top right of the test screen, for the length of one test.
// Programs started while it runs find a system tray, so they do not fall back to opening the
// settings window.
class TrayHost {
public:
    TrayHost()
    {
        using namespace std::chrono_literals;
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start("/usr/bin/trayer", {"--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24"});
        m_process.waitForStarted(5000);
        waitUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 3s);
    }
    ~TrayHost()
    {
        using namespace std::chrono_literals;
        m_process.terminate();
        if (!m_process.waitForFinished(3000)) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
        // Until the selection is free again, Qt would still see a tray.
        waitUntil([] { return !QSystemTrayIcon::isSystemTrayAvailable(); }, 3s);
    }
    TrayHost(const TrayHost&) = delete;
    TrayHost& operator=(const TrayHost&) = delete;

    bool running() const { return m_process.state() == QProcess::Running; }

    // The host's panel window, which holds the icons it embeds; empty while there is none.
    static QString panel()
    {
        using namespace std::chrono_literals;
        const auto found = run("/usr/bin/xdotool", {"search", "--name", "^panel$"}, 5s);
        return found.exitCode == 0 ? QString::fromUtf8(found.output).split('\n', Qt::SkipEmptyParts).value(0) : QString();
    }

    // The program's icon's window in the panel, in root coordinates (it carries the program's
    // name); none while the program has no icon there.
    static std::optional<QRect> programIcon()
    {
        using namespace std::chrono_literals;
        const QString host = panel();
        if (host.isEmpty())
            return std::nullopt;
        const auto tree = run("/usr/bin/xwininfo", {"-id", host, "-tree"}, 5s);
        // '     0x1a00005 "Kestrova": ("kestrova" "Kestrova")  22x22+1+1  +1897+1'
        static const QRegularExpression child(R"("Kestrova":.*\s(\d+)x(\d+)[+-]-?\d+[+-]-?\d+\s+\+(-?\d+)\+(-?\d+))");
        for (const QString& line : QString::fromUtf8(tree.output).split('\n'))
            if (const auto match = child.match(line); match.hasMatch())
                return QRect(match.captured(3).toInt(), match.captured(4).toInt(), match.captured(1).toInt(),
                             match.captured(2).toInt());
        return std::nullopt;
    }

private:
    QProcess m_process;
};

} // namespace test
