#pragma once

#include "base/rx/Observer.h"

#include <nlohmann/json.hpp>

#include <exception>
#include <optional>
#include <string>

// The failure of a business API call that reached the server or whose answer could not
// be read: the server's "error_code" and "desc", or "666" with a text of the client's own.
struct NetworkError : std::exception {
    std::optional<std::string> message;
    std::string errorCode;
    // The whole decrypted envelope; only full-envelope requests fill it.
    std::optional<nlohmann::json> json;

    NetworkError() = default;
    NetworkError(std::optional<std::string> message, std::string errorCode,
                 std::optional<nlohmann::json> json = std::nullopt);

    std::string displayMessage() const;
    const char* what() const noexcept override;
};

// The text screens show for any error: a NetworkError's message ("" without one), else
// the error's own description.
std::string errorMessage(const base::rx::Error& error);

// The error itself when it is a NetworkError.
std::optional<NetworkError> networkError(const base::rx::Error& error);
