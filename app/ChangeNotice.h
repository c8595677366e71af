#pragma once

#include <QFrame>

class QLabel;
class QPushButton;
class QTimer;

// A notice across the bottom of the window, where the waiting notice sits, that says in words
// what the last command changed, with a button that undoes it; after an undo, what was undone,
// with a button that does it again. It goes at the next command, or after a while.
class ChangeNotice : public QFrame
{
    Q_OBJECT

public:
    explicit ChangeNotice(QWidget* parent);

    // Says what was changed, with Undo; or what was undone, with Redo.
    enum class Offer { Undo, Redo };
    void showChange(const QString& text, Offer offer = Offer::Undo);
    QString text() const;
    // How long it stays.
    static constexpr int shownMs = 10000;

signals:
    void undoRequested();
    void redoRequested();

private:
    void placeOverParent();

    QLabel* m_label;
    QPushButton* m_undo;
    Offer m_offer = Offer::Undo;
    QTimer* m_timer;
};
