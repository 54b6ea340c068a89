#pragma once

#include <QFlags>
#include <QObject>
#include <QString>
#include <QTextCharFormat>
#include <QTextDocument>
#include <QTextDocumentFragment>

namespace Chordwell {

// The characters of a hot-key field's editor with their formats, kept in a document of its
// own, and every change reported as an editor's layout expects it: what changed (the
// characters, their formats or both), the range it covers in the new text and by how many
// characters the text grew. Changes made between beginEditing() and endEditing() are
// reported once, at the end. Nothing in the library makes one yet.
class HotKeyTextStorage : public QObject {
    Q_OBJECT
public:
    enum EditAction { editedAttributes = 1, editedCharacters = 2 };
    Q_DECLARE_FLAGS(EditActions, EditAction)

    // A run of characters, in UTF-16 units.
    struct Range {
        int location = 0;
        int length = 0;
        friend bool operator==(const Range&, const Range&) = default;
    };

    explicit HotKeyTextStorage(QObject* parent = nullptr);
    HotKeyTextStorage(const QString& string, const QTextCharFormat& attributes, QObject* parent = nullptr);
    explicit HotKeyTextStorage(const QTextDocumentFragment& attributedString, QObject* parent = nullptr);

    // The characters, with "\n" between paragraphs.
    QString string() const;
    int length() const { return int(string().size()); }
    // The format of the character at location, and the run around it that shares it
    // (not necessarily the longest such run). Outside the text: the default format and an
    // empty run.
    QTextCharFormat attributes(int location, Range* effectiveRange = nullptr) const;
    // Gives the characters of the range exactly this format (not merged with their own).
    void setAttributes(const QTextCharFormat& attributes, Range range);
    // The new characters take the format of the first character they replace; inserted
    // ones that of the character before them, or after them at the start.
    void replaceCharacters(Range range, const QString& string);

    void beginEditing();
    void endEditing();
    // Notes a change; reported at once outside beginEditing() and endEditing().
    void edited(EditActions actions, Range range, int changeInLength);

signals:
    // One per finished edit: every change since the last report.
    void processedEditing(Chordwell::HotKeyTextStorage::EditActions actions, int location, int length,
                          int changeInLength);

private:
    void processEditing();

    QTextDocument m_storage;
    int m_editingDepth = 0;
    EditActions m_pendingActions;
    Range m_pendingRange;
    int m_pendingChange = 0;
};

} // namespace Chordwell

Q_DECLARE_OPERATORS_FOR_FLAGS(Chordwell::HotKeyTextStorage::EditActions)
