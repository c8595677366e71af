#pragma once

#include <QHeaderView>

// The grid's row header, the record selector: a narrow column that marks the current record
// with ▶ and nothing else. Its width is that of the marker, found once, where a header would
// measure the text of a couple of hundred rows each time the rows or the current record change.
class RecordSelectorHeader : public QHeaderView
{
    Q_OBJECT

public:
    explicit RecordSelectorHeader(QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    bool event(QEvent* event) override;

private:
    int markerWidth() const;

    mutable int m_width = -1; // the marker's, until the font or style changes
};
