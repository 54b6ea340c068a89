#pragma once

#include "speech/translation/tanslateTask.h"

#include "base/rx/Disposable.h"

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// Sends the live transcript to the business API's literal translation one request at a
// time, first in, first out. Partial texts are cut after their last completed clause and
// sent only when that part changed; final texts are always sent. Every answer, also an
// empty or failed one, goes to the callback with the task it answers.
//
// Main thread only: the owners queue from their result handlers and the answers arrive
// on the main thread. Made with create(), since answers hold the translator weakly.
class KitRealTimeTranslator : public std::enable_shared_from_this<KitRealTimeTranslator> {
public:
    using Callback = std::function<void(const std::string& translation, bool isFinal, const tanslateTask& task)>;

    static std::shared_ptr<KitRealTimeTranslator> create();

    void setCallback(Callback callback) { m_callback = std::move(callback); }

    // Queues the text for the sentence, or drops it (a partial without a completed
    // clause, or with the same one as the last queued text; an empty text).
    void translate(const std::string& text, bool isFinal, LanguageCode from, LanguageCode to,
                   const std::string& recordId, const std::string& sentenceId);
    void doTranslation();
    void startNextTask();

    const std::deque<tanslateTask>& taskQueue() const { return m_taskQueue; }
    const std::optional<tanslateTask>& curTask() const { return m_curTask; }
    const std::optional<std::string>& prevSrcText() const { return m_prevSrcText; }

    // The part of a partial text before its last punctuation mark; none when it has none.
    static std::optional<std::string> completedClause(const std::string& text);

private:
    KitRealTimeTranslator() = default;

public:
    ~KitRealTimeTranslator();

private:

    std::deque<tanslateTask> m_taskQueue;
    std::optional<tanslateTask> m_curTask;
    Callback m_callback;
    std::optional<std::string> m_prevSrcText;
    // The one request in flight; disposing it drops its answer.
    base::rx::Disposable m_inFlight;
};
