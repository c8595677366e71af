#pragma once

#include <QHeaderView>

// The grid's row header, the record selector: a narrow column that marks the current record
// with ▶ and nothing else. It is as wide as a section that shows the marker, measured alone,
// where a header would measure a couple of hundred rows each time the rows or the current record
// change.
class RecordSelectorHeader : public QHeaderView
{
    Q_OBJECT

public:
    explicit RecordSelectorHeader(QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};
