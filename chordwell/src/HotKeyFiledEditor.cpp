#include <Chordwell/HotKeyFiledEditor.h>

#include <Chordwell/KeyCombo.h>

#include "HotKeysController.h"
#include "QtKeyMapping.h"

#include <QKeyEvent>

#include <cstdio>

namespace Chordwell {

namespace {

bool isTab(const QKeyEvent* event)
{
    return event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab;
}

bool isModifierAlone(int key)
{
    switch (key) {
    case Qt::Key_Control:
    case Qt::Key_Shift:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
        return true;
    default:
        return false;
    }
}

// A press with Command, Control or Option is a shortcut; anything else is typing.
bool isKeyEquivalent(const QKeyEvent* event)
{
    return (event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier | Qt::AltModifier)) != 0;
}

// A recorded combination holds Command (the Ctrl key) and may add Option, Control and
// Shift: the sets the text form writes and reads back. Without Command the press is
// typing or belongs to the desktop; any other flag (the keypad's) would be lost in the
// text form, so that what is shown is not what is grabbed. Such presses are swallowed.
bool isRecordable(uint64_t flags)
{
    constexpr uint64_t combination =
        ModifierFlags::command | ModifierFlags::option | ModifierFlags::control | ModifierFlags::shift;
    return (flags & ModifierFlags::command) != 0 && (flags & ~combination) == 0;
}

// The function keys' text form starts with a private-use mark (U+F860, U+F861) that no
// font on this desktop draws; the field keeps "⌘ F5", which reads back the same.
QString shownText(QString text)
{
    text.remove(QChar(0xF860));
    text.remove(QChar(0xF861));
    return text;
}

} // namespace

HotKeyFiledEditor::HotKeyFiledEditor(QWidget* parent)
    : QLineEdit(parent)
{
    setAttribute(Qt::WA_InputMethodEnabled, false);
    setContextMenuPolicy(Qt::NoContextMenu);
    connect(this, &QLineEdit::selectionChanged, this, &HotKeyFiledEditor::selectEverything);
    connect(this, &QLineEdit::cursorPositionChanged, this, &HotKeyFiledEditor::selectEverything);
}

HotKeyFiledEditor::~HotKeyFiledEditor()
{
    setRecording(false);
}

bool HotKeyFiledEditor::event(QEvent* event)
{
    // Take every shortcut while focused, also ones the application or our own hot keys
    // use, so that it reaches keyPressEvent and can be recorded.
    if (event->type() == QEvent::ShortcutOverride) {
        auto* keyEvent = static_cast<QKeyEvent*>(event);
        if (!isTab(keyEvent)) {
            event->accept();
            return true;
        }
    }
    return QLineEdit::event(event);
}

bool HotKeyFiledEditor::performKeyEquivalent(QKeyEvent* event)
{
    struct Trace {
        const HotKeyFiledEditor* editor;
        ~Trace()
        {
            std::printf("\"performKeyEquivalent\" \"%s\"\n", editor->keyText().toUtf8().constData());
            std::fflush(stdout);
        }
    } trace{this};

    if (!hasFocus() || isTab(event))
        return false;
    const int qtKey = event->key();
    if (isModifierAlone(qtKey))
        return true; // a modifier on its own is half a combination: wait for the key
    const uint64_t flags = ModifierFlags::fromQt(event->modifiers()).rawValue & ModifierFlags::deviceIndependentMask;
    const bool exactlyCommand = flags == ModifierFlags::command;
    const bool exactlyNumericPad = flags == ModifierFlags::numericPad;

    if ((qtKey == Qt::Key_Backspace || qtKey == Qt::Key_Delete) && !exactlyCommand && !exactlyNumericPad) {
        setKeyText(QString());
    } else {
        const auto key = QtKeyMapping::keyForQtKey(qtKey);
        if (key) {
            if (!isRecordable(flags))
                return true;
            setKeyText(shownText(KeyCombo(*key, ModifierFlags(flags)).description()));
        }
    }
    emit textEdited(text());
    endEditing();
    return true;
}

void HotKeyFiledEditor::setKeyText(const QString& keyText)
{
    m_keyText = keyText;
    const auto combo = KeyCombo::fromText(keyText);
    setText(combo ? combo->nativeText() : keyText);
}

void HotKeyFiledEditor::keyPressEvent(QKeyEvent* event)
{
    if (isTab(event)) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    if (isKeyEquivalent(event)) {
        performKeyEquivalent(event);
        return;
    }
    if (isModifierAlone(event->key()))
        return;
    performKeyEquivalent(event);
    if (hasFocus()) {
        emit textEdited(text());
        endEditing();
    }
}

void HotKeyFiledEditor::focusInEvent(QFocusEvent* event)
{
    QLineEdit::focusInEvent(event);
    setRecording(true);
    selectEverything();
}

void HotKeyFiledEditor::focusOutEvent(QFocusEvent* event)
{
    setRecording(false);
    QLineEdit::focusOutEvent(event);
}

void HotKeyFiledEditor::mouseReleaseEvent(QMouseEvent* event)
{
    QLineEdit::mouseReleaseEvent(event);
    selectEverything();
}

void HotKeyFiledEditor::endEditing()
{
    clearFocus();
}

void HotKeyFiledEditor::selectEverything()
{
    if (!hasFocus())
        return;
    if (selectionStart() == 0 && selectedText().size() == text().size())
        return;
    const QSignalBlocker blocker(this);
    selectAll();
}

void HotKeyFiledEditor::setRecording(bool recording)
{
    if (recording == m_recording)
        return;
    m_recording = recording;
    if (recording)
        HotKeysController::suspend();
    else
        HotKeysController::resume();
}

} // namespace Chordwell
