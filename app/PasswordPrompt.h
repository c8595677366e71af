#pragma once

#include <QString>

#include <optional>

class QWidget;

// Asks the user for a database server's password, in a dialog with a masked field, when the
// server wants one that none of libpq's own means (~/.pgpass, PGPASSWORD, ...) supplied. The
// password is handed back and kept by no one here: the connection keeps it in memory for the run.
class PasswordPrompt
{
public:
    // The password typed in answer to the question, which names the user and the server and
    // says when the last password was refused; nothing when the user cancelled.
    static std::optional<QString> ask(QWidget* parent, const QString& question);
};
