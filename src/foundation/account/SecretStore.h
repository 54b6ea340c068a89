#pragma once

#include <functional>
#include <string>

// Where the signed-in user's tokens live between runs. The application uses the
// desktop's secret service; tests may hand the account manager another store.
class SecretStore {
public:
    // NotFound is the store's definite answer that it holds no such item. Unavailable is
    // every other failure: no service, an error, a refusal, or no answer in time (a
    // keyring still waiting for its unlock prompt); the item may well be there.
    enum class Result { Ok, NotFound, Unavailable };

    virtual ~SecretStore() = default;
    virtual Result write(const std::string& key, const std::string& secret) = 0;
    virtual Result read(const std::string& key, std::string& secret) = 0;
    virtual Result remove(const std::string& key) = 0;
    // Reads without waiting for the answer: `done` gets it later, on the calling thread's
    // event loop (or at once where the store answers at once, as this default does).
    virtual void readLater(const std::string& key, std::function<void(Result, const std::string&)> done)
    {
        std::string secret;
        const Result result = read(key, secret);
        done(result, secret);
    }
};
