#pragma once

#include <QString>

#include <chrono>

// What a sanitized build (make test ASAN=1, TSAN=1) asks of the tests; both are plain in the
// ordinary build. The values come from CMakeLists.txt.
namespace test {

// A limit on how long the program's own work may take, such as the GUI thread's longest stretch of
// work, as the ordinary build holds it. The sanitized program does the same work a few times more
// slowly, and there the limit grows by as much. Limits that stand for a bound of the program's own
// (a time-out it keeps, a delay a fake server makes) keep their value: wrap only what measures
// the speed of our code.
template <typename Rep, typename Period>
constexpr std::chrono::duration<Rep, Period> timeLimit(std::chrono::duration<Rep, Period> limit)
{
    return limit * KESTROVA_SANITIZER_SLOWDOWN;
}

// LD_PRELOAD for a library of the tests' own. In a sanitized build the sanitizer's runtime comes
// first: the dynamic loader must find it ahead of every other library, or ASan stops the program.
inline QString preload(const QString& library)
{
    const QString runtime = QStringLiteral(KESTROVA_SANITIZER_RUNTIME);
    return runtime.isEmpty() ? library : runtime + ' ' + library;
}

} // namespace test
