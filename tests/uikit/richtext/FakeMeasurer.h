#pragma once

#include "uikit/richtext/MK_TextMeasurer.h"

#include <QHash>
#include <QThread>

#include <atomic>
#include <functional>
#include <mutex>
#include <set>

// Every character (grapheme) is 10 wide and 20 high unless the table says otherwise.
// It counts its calls and remembers the threads it ran on.
class FakeMeasurer : public MK_TextMeasurer {
public:
    QSizeF measure(const AttributedString& character) const override
    {
        ++calls;
        {
            std::lock_guard lock(mutex);
            threads.insert(QThread::currentThread());
        }
        if (onMeasure)
            onMeasure();
        return sizes.value(character.string(), QSizeF(10, 20));
    }

    QHash<QString, QSizeF> sizes;
    std::function<void()> onMeasure;
    mutable std::atomic<int> calls{0};
    mutable std::mutex mutex;
    mutable std::set<QThread*> threads;
};
