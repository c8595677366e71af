#include "LongTextEditor.h"

#include <QKeyEvent>
#include <QMimeData>
#include <QTextBlock>
#include <QTextCursor>

namespace {

// A line's state when the next one only continues it: the break after it is not in the value.
// A line the value or the user ended keeps Qt's default state. The state goes with the end of a
// line, as Qt keeps it: lines joined by a deletion keep the state of the last of them.
constexpr int continuesOnTheNextLine = 1;

} // namespace

LongTextEditor::LongTextEditor(QWidget* parent) : QPlainTextEdit(parent)
{
    setLineWrapMode(QPlainTextEdit::NoWrap);
    // An undo would bring the lines back without knowing which breaks are the value's own.
    setUndoRedoEnabled(false);
    setTabChangesFocus(true);
    m_feeder.setInterval(0);
    connect(&m_feeder, &QTimer::timeout, this, &LongTextEditor::giveMore);
}

QString LongTextEditor::value() const
{
    QString whole;
    whole.reserve(document()->characterCount() + m_rest.size() - m_restAt);
    for (QTextBlock block = document()->firstBlock(); block.isValid(); block = block.next()) {
        whole.append(block.text());
        if (block.next().isValid() && block.userState() != continuesOnTheNextLine)
            whole.append(u'\n');
    }
    if (!isComplete()) {
        if (m_nextStartsALine)
            whole.append(u'\n');
        whole.append(QStringView(m_rest).mid(m_restAt));
    }
    return whole;
}

void LongTextEditor::setValue(const QString& value)
{
    m_feeder.stop();
    clear();
    m_rest = value;
    m_restAt = 0;
    m_piecesGiven = 0;
    m_nextStartsALine = false;
    // The first screenful at once, the rest between the window's events.
    appendPieces(piecesAtFirst);
    if (!isComplete())
        m_feeder.start();
    moveCursor(QTextCursor::Start);
    setModified(false);
    m_opening = Opening::None;
    m_openingOverTyping = false;
}

void LongTextEditor::giveMore()
{
    const bool modified = isModified();
    appendPieces(piecesAtATime);
    setModified(modified);
    if (!isComplete())
        return;
    m_feeder.stop();
    applyOpening();
}

void LongTextEditor::appendPieces(int pieces)
{
    // Appended at the end, past whatever the user does meanwhile, and without moving the caret.
    QTextCursor end(document());
    end.movePosition(QTextCursor::End);
    end.beginEditBlock();
    for (int i = 0; i < pieces; ++i) {
        // Done, unless the value ends with a line break and the empty line after it is to come.
        if (m_restAt >= m_rest.size() && !m_nextStartsALine)
            break;
        const qsizetype lineEnd = m_rest.indexOf(u'\n', m_restAt);
        const qsizetype lineLeft = (lineEnd < 0 ? m_rest.size() : lineEnd) - m_restAt;
        const qsizetype length = std::min<qsizetype>(pieceLength, lineLeft);
        if (m_piecesGiven > 0) {
            end.block().setUserState(m_nextStartsALine ? -1 : continuesOnTheNextLine);
            end.insertBlock();
            end.block().setUserState(-1);
        }
        ++m_piecesGiven;
        end.insertText(m_rest.mid(m_restAt, length));
        m_restAt += length;
        m_nextStartsALine = m_restAt < m_rest.size() && m_rest.at(m_restAt) == u'\n';
        if (m_nextStartsALine)
            ++m_restAt;
    }
    end.endEditBlock();
    if (m_restAt >= m_rest.size() && !m_nextStartsALine) {
        m_rest.clear();
        m_restAt = 0;
    }
}

void LongTextEditor::selectAllWhenComplete(bool overTyping)
{
    m_opening = Opening::SelectAll;
    m_openingOverTyping = overTyping;
    if (isComplete())
        applyOpening();
}

void LongTextEditor::caretAtEndWhenComplete()
{
    m_opening = Opening::CaretAtEnd;
    if (isComplete())
        applyOpening();
}

void LongTextEditor::applyOpening()
{
    const Opening opening = std::exchange(m_opening, Opening::None);
    // The user who has begun to type meanwhile keeps the caret where it is.
    if (isModified() && !std::exchange(m_openingOverTyping, false))
        return;
    if (opening == Opening::SelectAll)
        selectAll();
    else if (opening == Opening::CaretAtEnd)
        moveCursor(QTextCursor::End);
}

void LongTextEditor::finishGiving()
{
    // What the user does next acts on the whole value, as it would in any editor: select all of
    // it, replace it, paste at its end.
    while (!isComplete())
        giveMore();
}

void LongTextEditor::insertFromMimeData(const QMimeData* source)
{
    finishGiving();
    if (source->hasText())
        insertValueText(source->text());
}

void LongTextEditor::insertValueText(const QString& text)
{
    // The line breaks of the text are the value's own, and the break that ended the line it goes
    // into now ends the text's last line.
    QTextCursor cursor = textCursor();
    cursor.beginEditBlock();
    cursor.removeSelectedText();
    const int endOfTheLine = cursor.block().userState();
    const QStringList lines = text.split(u'\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i > 0) {
            cursor.block().setUserState(-1);
            cursor.insertBlock();
        }
        cursor.insertText(lines.at(i));
    }
    cursor.block().setUserState(endOfTheLine);
    cursor.endEditBlock();
    setTextCursor(cursor);
}

bool LongTextEditor::atAPieceBreak(bool before) const
{
    const QTextCursor cursor = textCursor();
    if (cursor.hasSelection())
        return false;
    const QTextBlock block = cursor.block();
    if (before)
        return cursor.atBlockStart() && block.previous().isValid() &&
               block.previous().userState() == continuesOnTheNextLine;
    return cursor.atBlockEnd() && block.next().isValid() &&
           block.userState() == continuesOnTheNextLine;
}

void LongTextEditor::keyPressEvent(QKeyEvent* event)
{
    finishGiving();
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        !(event->modifiers() & ~Qt::KeypadModifier)) {
        event->accept();
        emit finished();
        return;
    }
    // A break between pieces is no character of the value: Backspace and Delete take the
    // character beyond it.
    const bool backspace =
        event->key() == Qt::Key_Backspace && event->modifiers() == Qt::NoModifier;
    const bool del = event->key() == Qt::Key_Delete && event->modifiers() == Qt::NoModifier;
    if ((backspace && atAPieceBreak(true)) || (del && atAPieceBreak(false))) {
        QTextCursor cursor = textCursor();
        cursor.movePosition(backspace ? QTextCursor::PreviousCharacter
                                      : QTextCursor::NextCharacter);
        if (backspace)
            cursor.deletePreviousChar();
        else
            cursor.deleteChar();
        setTextCursor(cursor);
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}
