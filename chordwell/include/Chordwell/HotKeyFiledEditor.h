#pragma once

#include <Chordwell/Export.h>

#include <QLineEdit>

class QKeyEvent;

namespace Chordwell {

// A field that records the combination the user presses. Command (the Ctrl key), with any
// of Option (Alt), Control (Super) and Shift, plus one key is taken, kept in its text form
// ("⌘ N", "⌥⌘ R"; keyText(), what callers store and parse), shown with the desktop's key
// names ("Ctrl+N", "Ctrl+Alt+R"), and the field gives up the focus. Presses without Command, or
// or with the keypad flag, are swallowed; Backspace or Delete alone empties it;
// Tab moves on. While it has the focus the process's hot keys are let go, so that a combination
// already in use reaches the field.
class CHORDWELL_EXPORT HotKeyFiledEditor : public QLineEdit {
    Q_OBJECT
public:
    explicit HotKeyFiledEditor(QWidget* parent = nullptr);
    ~HotKeyFiledEditor() override;

    // Handles one press as a key equivalent; true when it was taken.
    bool performKeyEquivalent(QKeyEvent* event);

    // The recorded combination in its text form; empty when none. Set it with setKeyText(),
    // not setText(): the shown text is made from it.
    QString keyText() const { return m_keyText; }
    void setKeyText(const QString& keyText);

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void endEditing();
    void selectEverything();
    void setRecording(bool recording);

    bool m_recording = false;
    QString m_keyText;
};

} // namespace Chordwell
