#include "Form1.h"

#include "ErrorReporter.h"
#include "FormControls.h"
#include "MaintenanceCommands.h"
#include "ViewCommands.h"
#include "ui_Form1.h"

#include <QGuiApplication>

Form1::Form1(QWidget* parent)
    : QWidget(parent), m_ui(std::make_unique<Ui::Form1>()), m_data1(this)
{
    m_ui->setupUi(this);
    QWidget::setTabOrder(m_ui->Text5, m_ui->Text1);
    try {
        // Opening a large file may first build its index: show that the program is busy.
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        m_data1.open();
    } catch (const DataError& error) {
        m_startupFailure = error;
    }
    QGuiApplication::restoreOverrideCursor();
    m_ui->DBGrid1->setDataSource(&m_data1);
    connect(&m_data1.model(), &Recordset::failed, this,
            [this](const DataError& error) { ErrorReporter::report(this, error); });
    connectButtons();
}

Form1::~Form1() = default;

DBGrid& Form1::DBGrid1()
{
    return *m_ui->DBGrid1;
}

void Form1::reportStartupFailure()
{
    if (m_startupFailure)
        ErrorReporter::report(this, *m_startupFailure);
}

void Form1::connectButtons()
{
    connectCommand(m_ui->Command1, &MaintenanceCommands::addClick);
    connectCommand(m_ui->Command2, &MaintenanceCommands::editClick);
    connectCommand(m_ui->Command3, &MaintenanceCommands::editMoreClick);
    connectCommand(m_ui->Command4, &MaintenanceCommands::deleteClick);
    connectCommand(m_ui->Command5, &MaintenanceCommands::deleteAllClick);
    connectCommand(m_ui->Command6, &ViewCommands::sortByNameClick);
    connectCommand(m_ui->Command7, &ViewCommands::searchMoreClick);
    connectCommand(m_ui->Command8, &ViewCommands::searchClick);
    connectCommand(m_ui->Command9, &ViewCommands::showAllClick);
}

void Form1::connectCommand(QPushButton* button, Command command)
{
    connect(button, &QPushButton::clicked, this, [this, command] { runCommand(command); });
}

void Form1::runCommand(Command command)
{
    const FormControls form{*m_ui->Text1, *m_ui->Text2, *m_ui->Text3, *m_ui->Text4,
                            *m_ui->Text5, m_data1,     *m_ui->DBGrid1};
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    try {
        command(form);
    } catch (const DataError& error) {
        QGuiApplication::restoreOverrideCursor();
        ErrorReporter::report(this, error);
        return;
    }
    QGuiApplication::restoreOverrideCursor();
}
