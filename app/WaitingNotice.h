#pragma once

#include <QFrame>

class QLabel;
class QPushButton;
class QShortcut;
class QTimer;

// A notice over the window while the database keeps a command waiting: it says what the command
// waits for, and its Cancel button (or Escape) ends the wait.
class WaitingNotice : public QFrame
{
    Q_OBJECT

public:
    explicit WaitingNotice(QWidget* parent);

    // Says what a command waits for, with Cancel.
    void showText(const QString& text);
    // Says how a wait ended, without Cancel, for a few seconds; a new wait replaces it.
    void showMessage(const QString& text);
    QString text() const;
    // Whether it shows a message rather than a wait.
    bool showsMessage() const;
    // How long a message stays.
    static constexpr int messageMs = 5000;

signals:
    void cancelRequested();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void placeOverParent();
    void escapePressed();

    QLabel* m_label;
    QPushButton* m_cancel;
    QShortcut* m_escape;
    QTimer* m_messageTimer;
};
