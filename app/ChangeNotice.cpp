/*
 * Built once and hidden, then reused: showChange() sets the words and the button, restarts the
 * timer and lays the notice over its parent. The timer, the button or a caller's hide() ends it.
 * The offer kept from the latest showChange() decides which signal a click sends.
 */
#include "ChangeNotice.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

ChangeNotice::ChangeNotice(QWidget* parent)
    : QFrame(parent), m_label(new QLabel(this)), m_undo(new QPushButton(tr("Undo"), this)),
      m_timer(new QTimer(this))
{
    setObjectName(QStringLiteral("ChangeNotice"));
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    setAccessibleName(tr("Changed"));
    m_label->setObjectName(QStringLiteral("ChangeText"));
    m_label->setWordWrap(true);
    m_undo->setObjectName(QStringLiteral("ChangeUndo"));
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(m_label, 1);
    layout->addWidget(m_undo);
    m_timer->setSingleShot(true);
    m_timer->setInterval(shownMs);
    connect(m_timer, &QTimer::timeout, this, &QWidget::hide);
    // The button acts once: the notice goes with it.
    connect(m_undo, &QPushButton::clicked, this, [this] {
        // Hidden before the signal goes out, so that a receiver showing a new change at once is
        // not hidden again.
        hide();
        if (m_offer == Offer::Undo)
            emit undoRequested();
        else
            emit redoRequested();
    });
    hide();
}

void ChangeNotice::showChange(const QString& text, Offer offer)
{
    m_offer = offer;
    m_undo->setText(offer == Offer::Undo ? tr("Undo") : tr("Redo"));
    m_label->setText(text);
    // Starting a running timer restarts it: a second change gets its full time.
    m_timer->start();
    placeOverParent();
    show();
    raise();
}

QString ChangeNotice::text() const
{
    return m_label->text();
}

void ChangeNotice::placeOverParent()
{
    // Across the bottom of the window, over the grid, where it hides none of the fields.
    const QWidget* window = parentWidget();
    const int margin = 8;
    const int width = window->width() - 2 * margin;
    resize(width, heightForWidth(width) > 0 ? heightForWidth(width) : sizeHint().height());
    // In a 400 by 300 window a notice 40 high is 384 wide and lands at (8, 252).
    move(margin, window->height() - height() - margin);
}
