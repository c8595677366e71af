#include "DataError.h"

DataError::DataError(int number, QString description)
    : m_number(number), m_description(std::move(description))
{
}

DataError DataError::withCode(const QString& sqlState, QString description)
{
    // Read as a number in base 36, the five characters fit an int and stay apart.
    bool isNumber = false;
    const int number = sqlState.toInt(&isNumber, 36);
    DataError error(isNumber && number > 0 ? number : 1, std::move(description));
    error.m_code = sqlState;
    return error;
}

DataError DataError::explained(QString explanation) const
{
    DataError error = *this;
    error.m_explanation = std::move(explanation);
    return error;
}

DataError DataError::withDescription(QString description) const
{
    DataError error = *this;
    error.m_description = std::move(description);
    return error;
}

DataError DataError::withChange(Change change) const
{
    DataError error = *this;
    error.m_change = change;
    return error;
}

DataError DataError::passing() const
{
    DataError error = *this;
    error.m_passes = true;
    return error;
}

QString DataError::message() const
{
    // Number 0 marks the program's own findings, which have no engine number to show.
    if (m_number == 0)
        return m_description;
    if (!m_code.isEmpty())
        return QStringLiteral("Error %1: %2").arg(m_code, m_description);
    return QStringLiteral("Error %1: %2").arg(m_number).arg(m_description);
}
