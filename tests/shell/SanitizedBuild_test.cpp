// The sanitized build as `make test ASAN=1` makes and runs it: the folder is configured with the
// sanitizer whatever else is given, libraries the tests preload leave the program running, and the
// first report of either sanitizer ends the program that made it.
#include "support/SanitizedBuild.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QMap>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// `make configure` with `arguments`, the packages left alone. The suite may itself run under make,
// whose variables would reach this one through the environment.
test::ProcessResult makeConfigure(const QStringList& arguments)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"MAKEFLAGS", "MFLAGS", "MAKELEVEL", "MAKEOVERRIDES", "CMAKE_FLAGS", "BUILD_DIR", "ASAN", "TSAN"})
        env.remove(name);
    return test::run("/usr/bin/make", QStringList{"-C", KESTROVA_SOURCE_DIR, "--no-print-directory", "-o", "deps", "configure"} + arguments,
                     120s, env);
}

// The cached value of each option, as "NAME:TYPE=VALUE" lines give them.
QMap<QString, QString> cachedOptions(const QString& folder)
{
    QMap<QString, QString> options;
    QFile cache(folder + "/CMakeCache.txt");
    if (!cache.open(QIODevice::ReadOnly))
        return options;
    for (const QByteArray& line : cache.readAll().split('\n')) {
        const qsizetype colon = line.indexOf(':');
        const qsizetype equals = line.indexOf('=');
        if (colon > 0 && equals > colon && !line.startsWith('#') && !line.startsWith("//"))
            options.insert(QString::fromUtf8(line.left(colon)), QString::fromUtf8(line.mid(equals + 1)));
    }
    return options;
}

} // namespace

// Options on make's command line came in place of the sanitizer's, and a folder that had been
// configured once was never configured again: the build went on without the sanitizer. One folder
// through a run of commands, each checked in the cache it leaves.
TEST(SanitizedBuild, MakeConfiguresTheFolderWithTheOptionsOfEachCommand)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString build = "BUILD_DIR=" + folder.path();
    struct Step {
        const char* what;
        QStringList arguments;
        bool configures;
        const char* asan;
        const char* bench;
    };
    // Without the tests' folder each configuration takes a few seconds less.
    const QString noTests = "-DKESTROVA_TESTS=OFF";
    const Step steps[] = {
        {"sanitized, with options of its own", {build, "ASAN=1", "CMAKE_FLAGS=" + noTests + " -DKESTROVA_BENCH=OFF"}, true, "ON", "OFF"},
        {"the same again", {build, "ASAN=1", "CMAKE_FLAGS=" + noTests + " -DKESTROVA_BENCH=OFF"}, false, "ON", "OFF"},
        {"sanitized, an option left out", {build, "ASAN=1", "CMAKE_FLAGS=" + noTests}, true, "ON", "ON"},
        {"ordinary", {build, "CMAKE_FLAGS=" + noTests}, true, "OFF", "ON"},
        {"sanitized again", {build, "ASAN=1", "CMAKE_FLAGS=" + noTests}, true, "ON", "ON"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const test::ProcessResult result = makeConfigure(step.arguments);
        ASSERT_TRUE(result.finished);
        ASSERT_EQ(result.exitCode, 0) << result.output.toStdString();
        EXPECT_EQ(result.output.contains("-- Configuring done"), step.configures) << result.output.toStdString();
        const QMap<QString, QString> options = cachedOptions(folder.path());
        EXPECT_EQ(options.value("ASAN").toStdString(), step.asan);
        EXPECT_EQ(options.value("TSAN").toStdString(), "OFF");
        EXPECT_EQ(options.value("KESTROVA_BENCH").toStdString(), step.bench);
    }
}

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

// UBSan printed its report and let the program go on, so that undefined behaviour failed no test.
// Each sanitizer now ends the program at its first report, whatever UBSAN_OPTIONS says; a program
// without a fault runs to its end. An ordinary build has no sanitizer (make test ASAN=1 builds one).
#if defined(__SANITIZE_ADDRESS__)
TEST(SanitizedBuild, TheFirstReportEndsTheProgram)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ASAN_OPTIONS", "detect_leaks=0");
    env.remove("UBSAN_OPTIONS");
    struct Fault {
        const char* name;
        const char* report; // empty: none
    };
    for (const Fault fault : {Fault{"overflow", "runtime error: signed integer overflow"},
                              Fault{"freed", "ERROR: AddressSanitizer: heap-use-after-free"}, Fault{"none", ""}}) {
        SCOPED_TRACE(fault.name);
        const test::ProcessResult result = test::run(KESTROVA_SANITIZER_PROBE, {fault.name}, 30s, env);
        ASSERT_TRUE(result.finished);
        const bool faulty = *fault.report != '\0';
        EXPECT_EQ(result.exitCode != 0, faulty) << result.output.toStdString();
        EXPECT_EQ(result.output.contains("went on"), !faulty) << result.output.toStdString();
        if (faulty)
            EXPECT_TRUE(result.output.contains(fault.report)) << result.output.toStdString();
        else
            EXPECT_EQ(result.output.trimmed(), "went on");
    }
}
#endif
