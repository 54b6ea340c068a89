/*
 * Errors are exception pointers, so an exception of any type can travel through onError; an
 * Observer is three callbacks, any of which may be empty.
 */
#pragma once

#include <exception>
#include <functional>
#include <optional>

namespace base::rx {

// Errors travel as exception pointers; errorAs<E>() looks inside one.
using Error = std::exception_ptr;

template <class E>
std::optional<E> errorAs(const Error& error)
{
    if (!error)
        return std::nullopt;
    // Rethrowing is the only way to test the type: a copy of E is returned, while a null pointer
    // or any other type gives nullopt.
    try {
        std::rethrow_exception(error);
    } catch (const E& e) {
        return e;
    } catch (...) {
    }
    return std::nullopt;
}

template <class E>
Error makeError(E e)
{
    return std::make_exception_ptr(std::move(e));
}

template <class T>
struct Observer {
    std::function<void(const T&)> onNext;
    std::function<void(Error)> onError;
    std::function<void()> onCompleted;
};

} // namespace base::rx
