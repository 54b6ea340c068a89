#pragma once

#include <QString>

#include <optional>

// The background styles of SimpleBackImageButton. The raw value is the case name; the
// pictures are "bt_" + raw value + "_default", "_tap" and "_dis".
enum class SimpleBackImageType {
    ant_error,
    ant_main,
    ant_sec,
    ant_thr,
    ant_trans,
    ant_main_empty,
    round_error,
    round_main,
    round_sec,
    round_thr,
    round_trans,
    alert_close,
};

QString rawValue(SimpleBackImageType type);
std::optional<SimpleBackImageType> simpleBackImageType(const QString& rawValue);
