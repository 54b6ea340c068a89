#pragma once

#include "app/guide/GuideSheet.h"

// A sheet of the welcome flow that tells the user what went wrong with the earbuds and
// what to do; it only closes.
class WelcomeNoticeSheet : public GuideSheet {
    Q_OBJECT
public:
    enum class Kind { budUnsupported, sppConnectFail };

    explicit WelcomeNoticeSheet(Kind kind, QWidget* parent = nullptr);
    Kind kind() const { return m_kind; }

private:
    Kind m_kind;
};
