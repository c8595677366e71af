#pragma once

#include <functional>

class DataError;
class QWidget;

// The one place where failures reach the user: a dialog with the error number and text. The
// program keeps running afterwards. Tests install an interceptor, so that no dialog waits for them.
class ErrorReporter
{
public:
    using Interceptor = std::function<void(const DataError&)>;

    static void report(QWidget* parent, const DataError& error);
    // While an interceptor is set, errors go to it instead of a dialog.
    static void setInterceptor(Interceptor interceptor);
};
