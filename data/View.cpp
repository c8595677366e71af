#include "View.h"

View::View(QString statement, QVariantList parameters)
    : m_statement(std::move(statement)), m_parameters(std::move(parameters))
{
}
