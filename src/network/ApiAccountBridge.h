#pragma once

#include <functional>
#include <string>

// What the API client needs of the signed-in user: the access token that goes into every
// request body, and the sign-out that the server's sign-out codes trigger. Both come from
// UserAccountManager unless a test installs its own.
class ApiAccountBridge {
public:
    static void setTokenProvider(std::function<std::string()> provider);
    static void setLogoutHandler(std::function<void()> handler);

    // The signed-in user's access token, "" when nobody is signed in.
    static std::string currentToken();
    // Runs `action` (on the main thread) once currentToken() is known: at launch the
    // signed-in user's tokens come from the secret store, which may be slow, locked or
    // gone. When the store gives no definite answer, `unavailable` runs instead and the
    // user stays signed in. At once when a test's token provider is installed.
    static void whenTokenReady(std::function<void()> action, std::function<void()> unavailable);
    // Signs the current user out; the client calls it on the main thread.
    static void logout();
};
