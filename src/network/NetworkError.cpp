/*
 * Builds NetworkError values and turns any carried error back into text by rethrowing it and
 * matching the most specific type first.
 */
#include "network/NetworkError.h"

#include "network/HttpClientError.h"

NetworkError::NetworkError(std::optional<std::string> message, std::string errorCode,
                           std::optional<nlohmann::json> json)
    : message(std::move(message))
    , errorCode(std::move(errorCode))
    , json(std::move(json))
{
}

std::string NetworkError::displayMessage() const
{
    return message.value_or("未知错误");
}

const char* NetworkError::what() const noexcept
{
    // Without a message, the error code is the what() text.
    return message ? message->c_str() : errorCode.c_str();
}

std::string errorMessage(const base::rx::Error& error)
{
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (const NetworkError& e) {
        return e.message.value_or("");
    } catch (const HttpClientError& e) {
        return e.localizedDescription;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return {};
}

std::optional<NetworkError> networkError(const base::rx::Error& error)
{
    return base::rx::errorAs<NetworkError>(error);
}
