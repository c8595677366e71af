#include "ErrorReporter.h"

#include "DataError.h"

#include <QMessageBox>

namespace {

ErrorReporter::Interceptor& interceptor()
{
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
    QMessageBox box(QMessageBox::Critical, QStringLiteral("People"), error.message(),
                    QMessageBox::Ok, parent);
    box.exec();
}

void ErrorReporter::setInterceptor(Interceptor newInterceptor)
{
    interceptor() = std::move(newInterceptor);
}
