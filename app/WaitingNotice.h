#pragma once

#include <QFrame>

class QLabel;
class QPushButton;
class QShortcut;

// A notice over the window while the database keeps a command waiting: it says what the command
// waits for, and its Cancel button (or Escape) ends the wait.
class WaitingNotice : public QFrame
{
    Q_OBJECT

public:
    explicit WaitingNotice(QWidget* parent);

    void showText(const QString& text);
    QString text() const;

signals:
    void cancelRequested();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void placeOverParent();

    QLabel* m_label;
    QPushButton* m_cancel;
    QShortcut* m_escape;
};
