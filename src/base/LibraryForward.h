#pragma once

// Stand-ins for the functions of a library opened on demand: each one resolves the real
// function once (thread-safe static), through a `resolve(const char* name)` visible where
// the macro is used, and calls it; without the library it returns `failure`, chosen to be
// what the library itself returns when it fails.
#define SK_FORWARD(ret, failure, name, params, args)                                                               \
    ret name params                                                                                                 \
    {                                                                                                               \
        static const auto real = reinterpret_cast<ret(*) params>(resolve(#name));                                   \
        if (!real)                                                                                                  \
            return failure;                                                                                         \
        return real args;                                                                                           \
    }
#define SK_FORWARD_VOID(name, params, args)                                                                        \
    void name params                                                                                                \
    {                                                                                                               \
        static const auto real = reinterpret_cast<void(*) params>(resolve(#name));                                  \
        if (real)                                                                                                   \
            real args;                                                                                              \
    }
