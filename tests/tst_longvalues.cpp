// Values too long for a line edit are edited in pieces of a line each: whatever the user does
// at the breaks between the pieces, what is written back is the value with exactly the user's
// change, its own line breaks and all.
#include "DBGrid.h"
#include "LongTextEditor.h"
#include "PeopleFile.h"
#include "PeopleWindow.h"

#include <QApplication>
#include <QClipboard>
#include <QTest>

namespace {

// A text of letters in turn, so that a character lost or doubled anywhere shows.
QString letters(int count, int from = 0)
{
    // Character i is letter number (from + i) % 26: from 0 gives a at 0, z at 25 and a again at
    // 26, while from 7 starts at h.
    QString text;
    for (int i = 0; i < count; ++i)
        text.append(QChar(u'a' + (from + i) % 26));
    return text;
}

// The text as an SQL expression, its line breaks as char(10).
QString sqlText(const QString& text)
{
    // A break closes one quoted part and opens the next: a, break, b becomes 'a' || char(10) ||
    // 'b'. Apostrophes are not doubled, so the text must hold none.
    return u'\'' + QString(text).replace(u'\n', QStringLiteral("' || char(10) || '")) + u'\'';
}

} // namespace

class LongValuesTest : public QObject
{
    Q_OBJECT

private slots:
    void theValueWrittenBackIsExact_data();
    void theValueWrittenBackIsExact();
};

void LongValuesTest::theValueWrittenBackIsExact_data()
{
    QTest::addColumn<QString>("value");
    // Keys pressed in the editor once it has the whole value, as QKeySequence texts.
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QString>("expected");
    const int piece = LongTextEditor::pieceLength;
    // Three full pieces and 500 characters more, so the editor breaks this line at piece, 2 *
    // piece and 3 * piece although the value has no break.
    const QString oneLine = letters(piece * 3 + 500);
    QTest::newRow("typed at the end")
        << oneLine << QStringList{QStringLiteral("Ctrl+End"), QStringLiteral("!")}
        << oneLine + u'!';
    QTest::newRow("untouched") << oneLine << QStringList{} << oneLine;
    // Down from the start lands at index piece, the start of the second piece; Backspace has to
    // take the character before it, at piece - 1, not just the break.
    QTest::newRow("Backspace after a break between pieces")
        << oneLine
        << QStringList{QStringLiteral("Ctrl+Home"), QStringLiteral("Down"),
                       QStringLiteral("Backspace")}
        << QString(oneLine).remove(piece - 1, 1);
    QTest::newRow("Delete before a break between pieces")
        << oneLine
        << QStringList{QStringLiteral("Ctrl+Home"), QStringLiteral("End"), QStringLiteral("Delete")}
        << QString(oneLine).remove(piece, 1);
    QTest::newRow("typed at a break between pieces")
        << oneLine
        << QStringList{QStringLiteral("Ctrl+Home"), QStringLiteral("Down"), QStringLiteral("!")}
        << QString(oneLine).insert(piece, u'!');
    // The selection runs from 1 to 2 * piece + 1, so 2 * piece characters go; the two breaks
    // inside it count for nothing.
    QTest::newRow("a selection over two breaks deleted")
        << oneLine
        << QStringList{QStringLiteral("Ctrl+Home"), QStringLiteral("Right"),
                       QStringLiteral("Shift+Down"), QStringLiteral("Shift+Down"),
                       QStringLiteral("Delete")}
        << QString(oneLine).remove(1, 2 * piece);
    QTest::newRow("all of it replaced")
        << oneLine << QStringList{QStringLiteral("Ctrl+A"), QStringLiteral("z")}
        << QStringLiteral("z");
    QTest::newRow("a line break pasted into a piece")
        << oneLine
        << QStringList{QStringLiteral("Ctrl+Home"), QStringLiteral("Down"), QStringLiteral("Right"),
                       QStringLiteral("Ctrl+V")}
        << QString(oneLine).insert(piece + 1, QStringLiteral("x\ny"));
    // The value's own first break is at index piece + 200, then come an empty line, 2500 letters
    // from h on and a last break.
    const QString lines = letters(piece + 200) + u'\n' + u'\n' + letters(2500, 7) + u'\n';
    QTest::newRow("its own line breaks, one at the end")
        << lines << QStringList{QStringLiteral("Ctrl+End"), QStringLiteral("!")} << lines + u'!';
    // Down and End lead to index piece + 200, where the break belongs to the value, so here Delete
    // removes the break itself.
    QTest::newRow("a line break of its own taken out")
        << lines
        << QStringList{QStringLiteral("Ctrl+Home"), QStringLiteral("Down"), QStringLiteral("End"),
                       QStringLiteral("Delete")}
        << QString(lines).remove(piece + 200, 1);
}

void LongValuesTest::theValueWrittenBackIsExact()
{
    QFETCH(QString, value);
    QFETCH(QStringList, keys);
    QFETCH(QString, expected);
    PeopleFile file;
    file.create(rowsOf({"Ann|30|Cook", "Bob|41|Baker"}));
    file.execute(QStringLiteral("UPDATE Table1 SET Jop = %1 WHERE Age = '41'").arg(sqlText(value)));
    PeopleWindow window;
    DBGrid& grid = window.grid();
    grid.setFocus();
    window.selectRow(1);
    grid.setCurrentIndex(grid.model()->index(1, 2));
    QTest::keyClick(&grid, Qt::Key_F2);
    auto* editor = qobject_cast<LongTextEditor*>(QApplication::focusWidget());
    QVERIFY(editor);
    // The value must be whole even before the editor has all its pieces; the keys wait for
    // isComplete(), since Ctrl+End needs the real end.
    QCOMPARE(editor->value(), value);
    QTRY_VERIFY_WITH_TIMEOUT(editor->isComplete(), PeopleWindow::busyLimitMs);
    QCOMPARE(editor->value(), value);
    QGuiApplication::clipboard()->setText(QStringLiteral("x\ny"));
    for (const QString& key : keys) {
        // A single character is typed as text; longer entries such as Ctrl+End name a key
        // combination.
        if (key.size() == 1)
            QTest::keyClicks(editor, key);
        else
            QTest::keySequence(editor, QKeySequence(key));
    }
    QTest::keyClick(editor, Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(!grid.findChild<LongTextEditor*>(), PeopleWindow::busyLimitMs);
    QTest::qWait(0);
    window.waitUntilIdle();
    VERIFY_NO_ERRORS(window);
    // SQLite compares the texts itself, || binding tighter than =, so the answer is a plain 1 and
    // line breaks in the value cannot disturb the result rows.
    QCOMPARE(
        file.query(
            QStringLiteral("SELECT Jop = %1 FROM Table1 WHERE Age = '41'").arg(sqlText(expected))),
        QStringList{QStringLiteral("1")});
    QCOMPARE(file.query(QStringLiteral("SELECT Name, Age, Jop FROM Table1 WHERE Age = '30'")),
             QStringList{QStringLiteral("Ann|30|Cook")});
}

QTEST_MAIN(LongValuesTest)
#include "tst_longvalues.moc"
