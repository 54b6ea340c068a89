#pragma once

#include <QString>

// One paragraph of the real-time text test screen: the settled text (the final results
// joined) and the latest partial result after it.
class DisplayModel {
public:
    bool isFinal = false;
    QString fixContent;
    QString unFinalContent;

    QString wholeText() const { return fixContent + unFinalContent; }
};
