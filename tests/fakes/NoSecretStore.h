/*
 * Stands in for SecretStore where no secret service exists: nothing is stored, and every callback
 * is called synchronously, inside the call, before that call returns.
 */
#pragma once

#include "foundation/account/SecretStore.h"

#include <functional>
#include <string>

// A desktop without a secret service: nothing is kept, nothing is found, and every
// answer comes at once.
class NoSecretStore : public SecretStore {
public:
    // A caller gets its answer at once, not after returning: writes and deletions of found items
    // report Unavailable, reads and removals NotFound, lookups absent, service ownership false.
    void writeLater(const std::string&, const std::string&, std::function<void(Result)> done) override
    {
        done(Result::Unavailable);
    }
    void defaultCollectionLater(std::function<void(Collection)> done) override { done(Collection::none); }

protected:
    void serviceOwnedLater(std::function<void(bool)> done) override { done(false); }
    void readItemLater(const std::string&, std::function<void(Result, const std::string&)> done) override
    {
        done(Result::NotFound, {});
    }
    void removeItemLater(const std::string&, std::function<void(Result)> done) override { done(Result::NotFound); }
    void findItemLater(const std::string&, std::function<void(Presence)> done) override { done(Presence::absent); }
    void deleteFoundLater(const std::string&, std::function<void(Result)> done) override { done(Result::Unavailable); }
};
