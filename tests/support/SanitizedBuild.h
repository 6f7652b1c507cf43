#pragma once

#include <QString>

// What a sanitized build (make test ASAN=1, TSAN=1) asks of the tests; plain in the ordinary build.
// The values come from CMakeLists.txt.
namespace test {

// LD_PRELOAD for a library of the tests' own. In a sanitized build the sanitizer's runtime comes
// first: the dynamic loader must find it ahead of every other library, or ASan stops the program.
inline QString preload(const QString& library)
{
    const QString runtime = QStringLiteral(KESTROVA_SANITIZER_RUNTIME);
    return runtime.isEmpty() ? library : runtime + ' ' + library;
}

} // namespace test
