#pragma once

#include "app/PlaceholderPage.h"

// Stands in the main window for the media and call recording screens until they
// exist: it tells which recording runs, and nothing more.
class RecordingScreenPlaceholder : public PlaceholderPage {
    Q_OBJECT
public:
    enum class Kind { media, call };

    explicit RecordingScreenPlaceholder(Kind kind, QWidget* parent = nullptr);
    Kind kind() const { return m_kind; }

private:
    Kind m_kind;
};
