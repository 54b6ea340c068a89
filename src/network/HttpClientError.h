#pragma once

#include <exception>
#include <string>

// The HTTP client's own failure: the request could not be built or sent, the answer was
// rejected by the response validation, or the request was cancelled. These are passed
// to the caller as they are; nobody is signed out for them.
struct HttpClientError : std::exception {
    enum class Kind {
        parameterEncoding,
        transport,
        responseValidation,
        cancelled,
    };

    Kind kind = Kind::transport;
    // QNetworkReply::NetworkError for transport failures, else 0.
    int networkErrorCode = 0;
    // The HTTP status of a rejected answer, else 0.
    int statusCode = 0;
    std::string localizedDescription;

    HttpClientError() = default;
    HttpClientError(Kind kind, std::string description, int networkErrorCode = 0, int statusCode = 0);

    const char* what() const noexcept override { return localizedDescription.c_str(); }
};
