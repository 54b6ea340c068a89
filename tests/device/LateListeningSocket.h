#pragma once

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// A sound server's socket as a starting server makes it: bound at its place at once, and
// listening only a moment later (pipewire-pulse binds, then sets itself up, then listens).
// Meanwhile a connection there is refused, though the socket is there. Once it listens it
// stands in front of a real server: every connection is passed on to the server's own
// socket, the file descriptors sent with the data included; but not where each lands
// among the bytes, so that a client speaks through it without memory shared with the
// server (enable-shm = no in its client.conf).
//
// stop() ends it as a server ends: its connections close and its socket goes.
class LateListeningSocket {
public:
    using Clock = std::chrono::steady_clock;

    // `place`: where the socket is made; `server`: the real server's socket.
    LateListeningSocket(std::string place, std::string server)
        : m_place(std::move(place))
        , m_server(std::move(server))
    {
    }
    ~LateListeningSocket() { stop(); }
    LateListeningSocket(const LateListeningSocket&) = delete;
    LateListeningSocket& operator=(const LateListeningSocket&) = delete;

    // Makes the socket at its place now (the folders it needs too), and listens `delay`
    // later; false when the socket could not be made.
    bool start(std::chrono::milliseconds delay)
    {
        stop();
        std::error_code error;
        std::filesystem::create_directories(std::filesystem::path(m_place).parent_path(), error);
        std::filesystem::remove(m_place, error);
        m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address = addressOf(m_place);
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            closeFd(m_listener);
            return false;
        }
        m_stop = ::eventfd(0, EFD_CLOEXEC);
        m_listenAt = Clock::now() + delay;
        m_listening = false;
        m_thread = std::thread([this] { run(); });
        return true;
    }

    // Closes every connection and the socket, and removes it from its place.
    void stop()
    {
        if (m_thread.joinable()) {
            const uint64_t one = 1;
            [[maybe_unused]] const auto written = ::write(m_stop, &one, sizeof one);
            m_thread.join();
        }
        closeFd(m_stop);
        if (m_listener >= 0) {
            closeFd(m_listener);
            std::error_code error;
            std::filesystem::remove(m_place, error);
        }
    }

    bool listening() const { return m_listening; }
    // When it began to listen (once it has).
    Clock::time_point listeningSince() const { return m_listenAt; }
    const std::string& place() const { return m_place; }

private:
    static sockaddr_un addressOf(const std::string& path)
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        return address;
    }

    static void closeFd(int& fd)
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }

    // Passes what one side sent on to the other, with the descriptors it carried; false
    // once either side has closed.
    static bool relay(int from, int to)
    {
        char data[65536];
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 32)];
        iovec part{data, sizeof data};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t length = ::recvmsg(from, &message, MSG_CMSG_CLOEXEC);
        if (length <= 0)
            return false;
        std::vector<int> fds;
        for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
            if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS) {
                const size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
                const auto* first = reinterpret_cast<const int*>(CMSG_DATA(header));
                fds.insert(fds.end(), first, first + count);
            }
        }
        alignas(cmsghdr) char outControl[CMSG_SPACE(sizeof(int) * 32)];
        ssize_t sent = 0;
        bool ok = true;
        while (ok && sent < length) {
            iovec rest{data + sent, size_t(length - sent)};
            msghdr out{};
            out.msg_iov = &rest;
            out.msg_iovlen = 1;
            if (sent == 0 && !fds.empty()) {
                out.msg_control = outControl;
                out.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
                cmsghdr* header = CMSG_FIRSTHDR(&out);
                header->cmsg_level = SOL_SOCKET;
                header->cmsg_type = SCM_RIGHTS;
                header->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
                std::memcpy(CMSG_DATA(header), fds.data(), sizeof(int) * fds.size());
            }
            const ssize_t written = ::sendmsg(to, &out, MSG_NOSIGNAL);
            if (written <= 0)
                ok = false;
            else
                sent += written;
        }
        for (const int fd : fds)
            ::close(fd);
        return ok;
    }

    void run()
    {
        pthread_setname_np(pthread_self(), "late-listener");
        // Each connection's two ends: the client's and the server's.
        std::map<int, int> peers;
        const auto drop = [&peers](int fd) {
            const int other = peers[fd];
            peers.erase(fd);
            peers.erase(other);
            ::close(fd);
            ::close(other);
        };
        for (;;) {
            std::vector<pollfd> watched{{m_stop, POLLIN, 0}};
            int timeout = -1;
            if (!m_listening) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_listenAt - Clock::now());
                if (left.count() <= 0) {
                    ::listen(m_listener, 64);
                    m_listening = true;
                } else {
                    timeout = int(left.count()) + 1;
                }
            }
            if (m_listening)
                watched.push_back({m_listener, POLLIN, 0});
            for (const auto& [fd, other] : peers)
                watched.push_back({fd, POLLIN, 0});
            if (::poll(watched.data(), watched.size(), timeout) < 0)
                continue;
            if ((watched[0].revents & POLLIN) != 0)
                break;
            for (size_t index = 1; index < watched.size(); ++index) {
                const pollfd& entry = watched[index];
                if (entry.revents == 0)
                    continue;
                if (entry.fd == m_listener) {
                    const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
                    if (client < 0)
                        continue;
                    const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                    sockaddr_un address = addressOf(m_server);
                    if (server < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                        // No server behind: the connection ends at once.
                        ::close(client);
                        if (server >= 0)
                            ::close(server);
                        continue;
                    }
                    peers[client] = server;
                    peers[server] = client;
                } else if (peers.count(entry.fd) != 0 && !relay(entry.fd, peers[entry.fd])) {
                    drop(entry.fd);
                }
            }
        }
        while (!peers.empty())
            drop(peers.begin()->first);
    }

    std::string m_place;
    std::string m_server;
    int m_listener = -1;
    int m_stop = -1;
    Clock::time_point m_listenAt;
    std::atomic<bool> m_listening{false};
    std::thread m_thread;
};
