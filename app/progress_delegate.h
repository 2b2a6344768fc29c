#pragma once

#include <QStyledItemDelegate>

// Paints the progress cell of the task lists: the status icon on the left, the percent
// right-aligned, and behind the text a thin bar of the percent (TTaskListModel::kPercentRole;
// no bar while the size is not known). The colours are the palette's (highlight on the base, or
// the highlighted text on a selected row), so light and dark palettes both show it.
class TProgressDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    // Side of the status image, in logical pixels.
    static constexpr int kIconSide = 14;

    explicit TProgressDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    // Wide enough for the icon and "100%" (or the cell's own text when wider) in the option's
    // font and style, with a little room for the rounding of scaled screens; tall enough for
    // the icon and a line of text. An invalid index gives the width every percent up to 100
    // needs.
    [[nodiscard]] QSize sizeHint(const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const override;
    // The width of the progress column of `view` (its font and style) that never cuts the
    // icon or "100%".
    [[nodiscard]] int MinimumWidth(const QWidget* view) const;
};
