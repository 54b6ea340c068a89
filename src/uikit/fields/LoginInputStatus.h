#pragma once

#include <QString>

// What the login screen and the field tell each other about a login input field.
struct LoginInputStatus {
    enum class Kind { ErrorAndSelected, Selected, DisSelected };

    Kind kind = Kind::DisSelected;
    // The error text (shown by the screen, not the field); empty for the other kinds.
    QString errorStr;

    static LoginInputStatus errorAndSelected(const QString& errorStr) { return {Kind::ErrorAndSelected, errorStr}; }
    static LoginInputStatus selected() { return {Kind::Selected, {}}; }
    static LoginInputStatus disSelected() { return {Kind::DisSelected, {}}; }

    bool operator==(const LoginInputStatus&) const = default;
};
