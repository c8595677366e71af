/*
 * Runs a modal password dialog and returns only once it is answered; an empty password still
 * counts as an answer, unlike a cancel, which gives nullopt.
 */
#include "PasswordPrompt.h"

#include <QGuiApplication>
#include <QInputDialog>
#include <QLineEdit>

std::optional<QString> PasswordPrompt::ask(QWidget* parent, const QString& question)
{
    QInputDialog dialog(parent);
    dialog.setWindowTitle(QGuiApplication::applicationDisplayName());
    dialog.setLabelText(question);
    dialog.setTextEchoMode(QLineEdit::Password);
    dialog.setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.textValue();
}
