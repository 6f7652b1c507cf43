#pragma once

// Shared by the capture tests: capture methods that are undone at the end of a scope.

#include "screenshots/ScreenCaptureWindow.h"

#include <QRect>
#include <QSize>

#include <ostream>

// Rectangles and sizes in failure messages as x,y wxh rather than bytes.
inline void PrintTo(const QRect& rect, std::ostream* out)
{
    *out << rect.x() << "," << rect.y() << " " << rect.width() << "x" << rect.height();
}
inline void PrintTo(const QSize& size, std::ostream* out)
{
    *out << size.width() << "x" << size.height();
}

namespace capturetest {

struct InjectedMethods {
    explicit InjectedMethods(const ScreenCaptureWindow::CaptureMethods& methods)
    {
        ScreenCaptureWindow::setCaptureMethodsForTesting(methods);
    }
    ~InjectedMethods() { ScreenCaptureWindow::setCaptureMethodsForTesting(std::nullopt); }
};

} // namespace capturetest
