/*
 * The constructor fills every field; the description is also the what() text.
 */
#include "network/HttpClientError.h"

HttpClientError::HttpClientError(Kind kind, std::string description, int networkErrorCode, int statusCode)
    : kind(kind)
    , networkErrorCode(networkErrorCode)
    , statusCode(statusCode)
    , localizedDescription(std::move(description))
{
}
