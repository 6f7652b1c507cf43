#pragma once
// The rule of every test that judges the program's timing by the paced microphone: a recording
// whose source did not do what it was asked (support/PacedSourceReader.h) tells nothing about the
// program, and is made again, a bounded number of times.
#include "support/PacedSourceReader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

namespace test {

// Each attempt of a 120 s recording takes up to about three minutes on a loaded machine: the
// CTest entries of those tests allow for all of them (tests/shell/tests.cmake).
constexpr int pacedSourceAttempts = 3;

// Makes a recording with `measure`, which sets `source` to its reader's verdict, until one's source
// ran true, and judges the program by that one with `judge`; `attempts` recordings at most. When
// no source ran true within them the program could not be judged, and the test is skipped with the
// figures of each attempt, never passed: a pass there could hide a sound the program mistimed. A
// fatal failure in `measure` ends the test as it is.
inline void judgeOnATrueSource(const std::function<void(PacedSourceVerdict& source)>& measure,
                               const std::function<void()>& judge, int attempts = pacedSourceAttempts)
{
    std::string untrue;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        std::printf("attempt %d of %d\n", attempt, attempts);
        std::fflush(stdout);
        PacedSourceVerdict source;
        source.failure = QStringLiteral("the attempt made no verdict");
        measure(source);
        if (testing::Test::HasFatalFailure())
            return;
        std::printf("%s\n", source.figures().c_str());
        std::fflush(stdout);
        if (source.ranTrue()) {
            judge();
            return;
        }
        untrue += "\n  attempt " + std::to_string(attempt) + ": " + source.figures();
    }
    GTEST_SKIP() << "the paced source ran true in none of " << attempts
                 << " attempts, so the program could not be judged:" << untrue;
}

} // namespace test
