/*
 * Hands an error to the interceptor when one is set, and otherwise shows a message box that holds
 * report() until the user answers.
 */
#include "ErrorReporter.h"

#include "DataError.h"

#include <QMessageBox>

namespace {

ErrorReporter::Interceptor& interceptor()
{
    // Made at first use, so it is ready whenever it is called, and empty until one is set.
    static ErrorReporter::Interceptor instance;
    return instance;
}

} // namespace

void ErrorReporter::report(QWidget* parent, const DataError& error)
{
    if (interceptor()) {
        interceptor()(error);
        return;
    }
    // Plain words first, where there are any; the engine's number and text underneath.
    const bool explained = !error.explanation().isEmpty();
    QMessageBox box(QMessageBox::Critical, QStringLiteral("People"),
                    explained ? error.explanation() : error.message(), QMessageBox::Ok, parent);
    if (explained)
        box.setInformativeText(error.message());
    box.exec();
}

void ErrorReporter::setInterceptor(Interceptor newInterceptor)
{
    // Setting an empty function brings the dialog back.
    interceptor() = std::move(newInterceptor);
}
