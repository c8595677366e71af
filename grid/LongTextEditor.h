#pragma once

#include <QPlainTextEdit>
#include <QTimer>

// The cell editor of a value too long for a line edit, which lays its whole text out again at
// every change: a million characters would keep the window from its events for many frames. Here
// the value is held in lines of pieceLength characters, laid out only where they are shown, and
// given to the editor a few thousand characters at a time, between the window's events, so that
// the editor opens at once and the window never waits for it. The breaks between the pieces are
// not part of the value; line breaks the value has, or that the user pastes, are. A key pressed
// before all of it is in brings in the rest first.
class LongTextEditor : public QPlainTextEdit
{
    Q_OBJECT

public:
    static constexpr int pieceLength = 1000;
    // How many pieces are given at once: a few milliseconds' work; the first screenful of them
    // as the editor opens.
    static constexpr int piecesAtATime = 32;
    static constexpr int piecesAtFirst = 8;

    explicit LongTextEditor(QWidget* parent = nullptr);

    // The whole value, also while the end of it is still being given to the editor.
    QString value() const;
    // Starts anew with the value; the user's changes count from here.
    void setValue(const QString& value);
    // Whether the whole value is in the editor.
    bool isComplete() const { return m_rest.isEmpty(); }
    // Whether the user changed the value.
    bool isModified() const { return document()->isModified(); }
    void setModified(bool modified) { document()->setModified(modified); }
    // Once the whole value is in, unless the user has changed it by then (or whatever was
    // typed, overTyping): the whole of it selected, or the caret after its last character.
    void selectAllWhenComplete(bool overTyping = false);
    void caretAtEndWhenComplete();

signals:
    // Return or Enter: the edit is done.
    void finished();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void insertFromMimeData(const QMimeData* source) override;

private:
    enum class Opening { None, SelectAll, CaretAtEnd };
    void giveMore();
    void finishGiving();
    void appendPieces(int pieces);
    void applyOpening();
    bool atAPieceBreak(bool before) const;
    void insertValueText(const QString& text);

    QString m_rest; // what is still to be given to the editor
    qsizetype m_restAt = 0;
    int m_piecesGiven = 0;
    bool m_nextStartsALine = false;
    Opening m_opening = Opening::None;
    bool m_openingOverTyping = false;
    QTimer m_feeder;
};
