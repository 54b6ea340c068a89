/*
 * Turns a stream of partial and final transcript texts into a first-in, first-out queue of
 * translation tasks and runs them one at a time. translate() filters and queues a text, and when
 * nothing is in flight it makes the front task current and calls doTranslation(). The answer or
 * error handler reports to the callback and then calls startNextTask(), which pops that front task
 * and starts the next. While m_curTask is set it is a copy of the queue's front, and m_prevSrcText
 * holds the last queued text so repeated partials can be dropped.
 */
#include "speech/translation/KitRealTimeTranslator.h"

#include "foundation/log/LogHelper.h"
#include "network/APIRequest.h"

#include <QRegularExpression>
#include <QString>

// The constructor is private, so make_shared cannot reach it; the object must live in a shared_ptr
// for weak_from_this() in doTranslation().
std::shared_ptr<KitRealTimeTranslator> KitRealTimeTranslator::create()
{
    return std::shared_ptr<KitRealTimeTranslator>(new KitRealTimeTranslator());
}

KitRealTimeTranslator::~KitRealTimeTranslator()
{
    // Disposing the in-flight request here means its answer is not delivered to a destroyed
    // translator.
    m_inFlight.dispose();
}

std::optional<std::string> KitRealTimeTranslator::completedClause(const std::string& text)
{
    static const QRegularExpression punctuation(QStringLiteral("\\p{P}"),
                                                QRegularExpression::CaseInsensitiveOption
                                                    | QRegularExpression::UseUnicodePropertiesOption);
    const QString whole = QString::fromStdString(text);
    // Every match is scanned and only the start of the last is kept: "Hello, how are" has its last
    // mark at index 5 and gives "Hello", and "Hello, world." gives "Hello, world".
    qsizetype lastStart = -1;
    auto matches = punctuation.globalMatch(whole);
    while (matches.hasNext())
        lastStart = matches.next().capturedStart();
    if (lastStart < 0)
        return std::nullopt;
    return whole.left(lastStart).toStdString();
}

void KitRealTimeTranslator::translate(const std::string& text, bool isFinal, LanguageCode from, LanguageCode to,
                                      const std::string& recordId, const std::string& sentenceId)
{
    std::string queued = text;
    if (!isFinal) {
        const auto clause = completedClause(text);
        // A partial is dropped when it has no mark, or when its clause equals the last queued
        // text, which may also have been a final one.
        if (!clause || (m_prevSrcText && *m_prevSrcText == *clause))
            return;
        queued = *clause;
    }
    if (queued.empty())
        return;
    m_taskQueue.push_back({queued, isFinal, from, to, std::string(), recordId, sentenceId});
    m_prevSrcText = queued;
    // Starting only when idle keeps a single request in flight; a call made from inside the
    // callback just queues, because m_curTask is still set then.
    if (!m_curTask) {
        m_curTask = m_taskQueue.front();
        doTranslation();
    }
}

void KitRealTimeTranslator::doTranslation()
{
    if (!m_curTask)
        return;
    // The task is copied into both handlers so they do not depend on the queue, which may change
    // before the answer arrives.
    const tanslateTask task = *m_curTask;
    std::weak_ptr<KitRealTimeTranslator> weakSelf = weak_from_this();
    m_inFlight = requestLiteralTranslation({task.rawText}, task.srcLang.rawValue(), task.tgtLang.rawValue())
                     .subscribe(
                         [weakSelf, task](const nlohmann::json& reply) {
                             const auto list = reply.is_object() ? reply.value("translate_text_list", nlohmann::json::array())
                                                                 : nlohmann::json::array();
                             ::kitLog({"res", list.dump()}, true, __FILE__, "doTranslation()", __LINE__);
                             std::string translation;
                             if (list.is_array() && !list.empty() && list.front().is_string())
                                 translation = list.front().get<std::string>();
                             const auto self = weakSelf.lock();
                             if (!self)
                                 return;
                             tanslateTask answered = task;
                             answered.transText = translation;
                             if (self->m_callback)
                                 self->m_callback(translation, task.isFinal, answered);
                             // The callback runs before the pop, so during it the queue's front is
                             // still this task.
                             self->startNextTask();
                         },
                         [weakSelf, task](base::rx::Error) {
                             const auto self = weakSelf.lock();
                             if (!self)
                                 return;
                             if (self->m_callback)
                                 self->m_callback(std::string(), task.isFinal, task);
                             self->startNextTask();
                         });
}

void KitRealTimeTranslator::startNextTask()
{
    if (!m_taskQueue.empty())
        m_taskQueue.pop_front();
    m_curTask.reset();
    if (!m_taskQueue.empty()) {
        m_curTask = m_taskQueue.front();
        doTranslation();
    }
}
