// The sanitized build as `make test ASAN=1` makes and runs it: libraries the tests preload leave
// the program running.
#include "support/SanitizedBuild.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

// A library preloaded into the program ahead of the sanitizer's runtime stopped it at once ("ASan
// runtime does not come first in initial library list"). Started without a display, the program
// gets as far as saying it needs one, with the library at work in it: the exit probe notes its
// loading and the end of main().
TEST(SanitizedBuild, TheProgramRunsWithEachLibraryTheTestsPreload)
{
    for (const char* library : {KESTROVA_NO_LOCKS, KESTROVA_PULSE_EXIT_PROBE}) {
        SCOPED_TRACE(library);
        QTemporaryDir probe;
        const QString notes = probe.filePath("notes");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("DISPLAY");
        env.remove("QT_QPA_PLATFORM");
        env.insert("LD_PRELOAD", test::preload(library));
        env.insert("KESTROVA_PULSE_PROBE", notes);
        const test::ProcessResult result = test::run(test::kestrovaBinary(), {}, 30s, env);
        ASSERT_TRUE(result.finished);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_TRUE(result.output.startsWith("kestrova: needs an X11 session")) << result.output.toStdString();
        if (QString(library) == KESTROVA_PULSE_EXIT_PROBE) {
            QFile file(notes);
            EXPECT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_EQ(file.readAll(), "loaded\nexit\n");
        }
    }
}
