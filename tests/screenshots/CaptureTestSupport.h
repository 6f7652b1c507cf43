#pragma once

// Shared by the capture tests: capture methods that are undone at the end of a scope.

#include "screenshots/ScreenCaptureWindow.h"

#include <QRect>

#include <ostream>

// Rectangles in failure messages as x,y wxh rather than bytes.
inline void PrintTo(const QRect& rect, std::ostream* out)
{
    *out << rect.x() << "," << rect.y() << " " << rect.width() << "x" << rect.height();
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
