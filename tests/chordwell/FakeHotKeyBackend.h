#pragma once

#include <Chordwell/HotKeyBackend.h>

#include <map>
#include <memory>
#include <set>
#include <vector>

// A desktop that grabs whatever it is asked to, unless a combination is marked as held
// by another program; it records every grab and release.
class FakeHotKeyBackend : public Chordwell::HotKeyBackend {
public:
    struct Log {
        std::vector<std::pair<uint32_t, Chordwell::KeyCombo>> grabs;
        std::vector<uint32_t> ungrabs;
        std::map<uint32_t, Chordwell::KeyCombo> held;
        std::vector<Chordwell::KeyCombo> takenElsewhere;
    };

    explicit FakeHotKeyBackend(std::shared_ptr<Log> log)
        : m_log(std::move(log))
    {
    }

    bool grab(uint32_t id, const Chordwell::KeyCombo& keyCombo) override
    {
        m_log->grabs.emplace_back(id, keyCombo);
        for (const auto& taken : m_log->takenElsewhere) {
            if (taken == keyCombo)
                return false;
        }
        m_log->held[id] = keyCombo;
        return true;
    }

    void ungrab(uint32_t id) override
    {
        m_log->ungrabs.push_back(id);
        m_log->held.erase(id);
    }

    // Installs a fresh fake for the process and returns its log.
    static std::shared_ptr<Log> install()
    {
        auto log = std::make_shared<Log>();
        Chordwell::HotKeyBackend::install(std::make_unique<FakeHotKeyBackend>(log));
        return log;
    }

private:
    std::shared_ptr<Log> m_log;
};
