#pragma once

#include <QColor>

// The three looks of a toast; only the box colour differs.
enum class ToastDisplayStyle {
    normal,
    success,
    error,
};

QColor toastBoxColor(ToastDisplayStyle style);
