#pragma once

#include "base/rx/Single.h"
#include "network/EndpointCore.h"
#include "network/ModelFactory.h"

#include <memory>
#include <optional>
#include <string>

// The value of a request whose answer carries nothing the caller reads.
struct ApiVoid {};

// One call of the business API, delivering a T on success. Copies share one call: its
// request time, key and session are made once on first use, so every subscription of
// its sequences sends the same "t" and encrypts under the same key. Nothing is sent
// until a sequence is subscribed; each subscription sends one request, answers arrive
// on the main thread, and disposing a subscription cancels its request and delivers
// nothing.
template <class T>
class Endpoint {
public:
    Endpoint(QByteArray method, std::string path, std::string mockPath, std::optional<nlohmann::json> parameters,
             HTTPHeaders customHeaders = {}, ParameterEncoding encoding = ParameterEncoding::urlDefault)
        : m_core(std::make_shared<EndpointCore>(std::move(method), std::move(path), std::move(mockPath),
                                                std::move(parameters), std::move(customHeaders), encoding))
    {
    }

    // An endpoint for a complete URL; no query is added to it.
    static Endpoint withURL(QByteArray method, const std::string& url, std::optional<nlohmann::json> parameters,
                            HTTPHeaders customHeaders = {})
    {
        return Endpoint(std::make_shared<EndpointCore>(std::move(method), url, std::move(parameters),
                                                       std::move(customHeaders)));
    }

    Endpoint& mock(bool on)
    {
        m_core->fromMock = on;
        return *this;
    }

    // Sends without waiting for the signed-in user's stored token (EndpointCore::waitsForToken).
    Endpoint& withoutWaitingForToken()
    {
        m_core->waitsForToken = false;
        return *this;
    }

    static QUrl baseURL() { return EndpointCore::baseURL(); }
    static bool isTestEnvironment() { return EndpointCore::isTestEnvironment(); }
    std::string dateStr() const { return m_core->dateStr(); }
    std::vector<uint8_t> key() const { return m_core->key(); }
    QNetworkAccessManager* manager() const { return EndpointCore::manager(); }
    QUrl requestURL() const { return m_core->requestURL(); }
    PreparedRequest request() const { return m_core->request(); }
    const std::shared_ptr<EndpointCore>& core() const { return m_core; }

    // The envelope's "result" as T.
    base::rx::Single<T> modelRequest() const { return modelRequestAs<T>(); }
    // The whole envelope as T.
    base::rx::Single<T> fullRequest() const { return fullRequestAs<T>(); }

    template <class M>
    base::rx::Single<M> modelRequestAs() const
    {
        auto core = m_core;
        return base::rx::Single<M>::create([core](base::rx::SingleObserver<M> observer) {
            return core->send([observer](const DecryptedAnswer& answer) {
                if (answer.failure)
                    return observer.failure(base::rx::makeError(*answer.failure));
                deliver(observer, decodedResponse<M>(answer.bytes, answer.urlText));
            });
        });
    }

    template <class M>
    base::rx::Single<M> fullRequestAs() const
    {
        auto core = m_core;
        return base::rx::Single<M>::create([core](base::rx::SingleObserver<M> observer) {
            return core->send([observer](const DecryptedAnswer& answer) {
                if (answer.failure)
                    return observer.failure(base::rx::makeError(*answer.failure));
                deliver(observer, decodeReseponseFull<M>(answer.bytes, answer.value, answer.urlText));
            });
        });
    }

    // Success when the server answered "000000"; nothing of the answer is read.
    base::rx::Single<ApiVoid> voidRequest() const
    {
        auto core = m_core;
        return base::rx::Single<ApiVoid>::create([core](base::rx::SingleObserver<ApiVoid> observer) {
            return core->send([observer](const DecryptedAnswer& answer) {
                if (answer.failure)
                    return observer.failure(base::rx::makeError(*answer.failure));
                if (base::rx::Error failure = responsehandling::voidRequest(answer))
                    observer.failure(failure);
                else
                    observer.success(ApiVoid{});
            });
        });
    }

private:
    explicit Endpoint(std::shared_ptr<EndpointCore> core)
        : m_core(std::move(core))
    {
    }

    template <class M>
    static void deliver(const base::rx::SingleObserver<M>& observer, ResponseDecodeResult<M> result)
    {
        if (result.isModel())
            observer.success(*result.model);
        else
            observer.failure(result.failure);
    }

    std::shared_ptr<EndpointCore> m_core;
};
