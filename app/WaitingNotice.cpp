#include "WaitingNotice.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>

WaitingNotice::WaitingNotice(QWidget* parent)
    : QFrame(parent), m_label(new QLabel(this)), m_cancel(new QPushButton(tr("Cancel"), this)),
      m_escape(new QShortcut(QKeySequence(Qt::Key_Escape), parent)),
      m_messageTimer(new QTimer(this))
{
    m_messageTimer->setSingleShot(true);
    m_messageTimer->setInterval(messageMs);
    connect(m_messageTimer, &QTimer::timeout, this, &QWidget::hide);
    setObjectName(QStringLiteral("WaitingNotice"));
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    setAccessibleName(tr("Waiting"));
    m_label->setObjectName(QStringLiteral("WaitingText"));
    m_label->setWordWrap(true);
    m_cancel->setObjectName(QStringLiteral("WaitingCancel"));
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(m_label, 1);
    layout->addWidget(m_cancel);
    connect(m_cancel, &QPushButton::clicked, this, &WaitingNotice::cancelRequested);
    // Escape anywhere in the window ends the wait while the notice is up.
    m_escape->setContext(Qt::WindowShortcut);
    m_escape->setEnabled(false);
    connect(m_escape, &QShortcut::activated, this, &WaitingNotice::escapePressed);
    hide();
}

void WaitingNotice::showText(const QString& text)
{
    m_messageTimer->stop();
    m_cancel->show();
    m_label->setText(text);
    placeOverParent();
    show();
    raise();
}

void WaitingNotice::showMessage(const QString& text)
{
    // Nothing is left to cancel: Escape goes back to the window.
    m_cancel->hide();
    m_escape->setEnabled(false);
    m_label->setText(text);
    m_messageTimer->start();
    placeOverParent();
    show();
    raise();
}

void WaitingNotice::escapePressed()
{
    // Escape in a cell's editor ends the edit, as it does everywhere else; the wait goes on.
    QWidget* focus = QApplication::focusWidget();
    for (QWidget* up = focus ? focus->parentWidget() : nullptr; up; up = up->parentWidget()) {
        if (qobject_cast<QAbstractItemView*>(up)) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QCoreApplication::sendEvent(focus, &press);
            return;
        }
    }
    emit cancelRequested();
}

void WaitingNotice::showEvent(QShowEvent* event)
{
    QFrame::showEvent(event);
    m_escape->setEnabled(!m_messageTimer->isActive());
}

void WaitingNotice::hideEvent(QHideEvent* event)
{
    QFrame::hideEvent(event);
    m_escape->setEnabled(false);
}

bool WaitingNotice::showsMessage() const
{
    return isVisible() && m_messageTimer->isActive();
}

QString WaitingNotice::text() const
{
    return m_label->text();
}

void WaitingNotice::placeOverParent()
{
    // Across the bottom of the window, over the grid, where it hides none of the fields the
    // user may go on typing into.
    const QWidget* window = parentWidget();
    const int margin = 8;
    const int width = window->width() - 2 * margin;
    resize(width, heightForWidth(width) > 0 ? heightForWidth(width) : sizeHint().height());
    move(margin, window->height() - height() - margin);
}
