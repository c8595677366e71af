/*
 * Builds the dialog that shows how a CSV file was understood before its rows are added. The
 * constructor turns the parsed preview into one summary sentence, through two helpers that word
 * the separator and the column matching, and into a read-only table of the first rows. The dialog
 * reads no file and adds no rows itself: its outcome is only accepted or rejected, which the
 * caller acts on.
 */
#include "ImportPreview.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// Any separator other than a semicolon or a tab is described as commas.
QString separatorName(char separator)
{
    switch (separator) {
    case ';':
        return ImportPreview::tr("semicolons");
    case '\t':
        return ImportPreview::tr("tabs");
    default:
        return ImportPreview::tr("commas");
    }
}

// Describes each table column in turn by where its values come from. Sources count from 0 and the
// text from 1, so sources of 1, 0, -1 read as "from column 2", "from column 1" and "left empty".
QString matching(const CsvImport::Preview& preview)
{
    QStringList said;
    for (qsizetype column = 0; column < CsvImport::columns().size(); ++column) {
        // A sources list shorter than the table's columns gives -1 for the rest, so they too are
        // said to be left empty.
        const int source = preview.sources.value(column, -1);
        said << (source < 0
                     ? ImportPreview::tr("%1 left empty").arg(CsvImport::columns().at(column))
                     : ImportPreview::tr("%1 from column %2")
                           .arg(CsvImport::columns().at(column))
                           .arg(source + 1));
    }
    return said.join(QStringLiteral(", "));
}

} // namespace

ImportPreview::ImportPreview(const QString& fileName, const CsvImport::Preview& preview,
                             QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("importPreview"));
    setWindowTitle(tr("Import %1").arg(fileName));
    auto* layout = new QVBoxLayout(this);
    // All three texts go into one arg call, so a percent sign and digit within one of them is not
    // taken for a placeholder.
    auto* summary = new QLabel(
        tr("Fields separated by %1; %2.\n%3.")
            .arg(separatorName(preview.separator),
                 preview.hasHeader ? tr("the first line names the columns")
                                   : tr("no header line, so the columns are Name, Age, Jop"),
                 matching(preview)),
        this);
    summary->setObjectName(QStringLiteral("matching"));
    summary->setWordWrap(true);
    layout->addWidget(summary);
    auto* rows = new QTableWidget(int(preview.rows.size()), int(CsvImport::columns().size()), this);
    rows->setObjectName(QStringLiteral("firstRows"));
    rows->setHorizontalHeaderLabels(CsvImport::columns());
    rows->setEditTriggers(QAbstractItemView::NoEditTriggers);
    for (int row = 0; row < preview.rows.size(); ++row) {
        for (int column = 0; column < preview.rows.at(row).size(); ++column) {
            const QVariant& value = preview.rows.at(row).at(column);
            // An invalid value is a missing one and shows as a greyed "(none)", which tells it
            // apart from an empty text, shown as a blank cell.
            auto* item = new QTableWidgetItem(value.isValid() ? value.toString() : tr("(none)"));
            if (!value.isValid())
                item->setForeground(palette().color(QPalette::PlaceholderText));
            rows->setItem(row, column, item);
        }
    }
    rows->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(rows);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    // The accept role is what makes this button emit accepted, as Cancel emits rejected.
    QPushButton* import = buttons->addButton(tr("Import"), QDialogButtonBox::AcceptRole);
    import->setObjectName(QStringLiteral("import"));
    import->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    resize(480, 300);
}
