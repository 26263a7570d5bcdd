/*
 * Draws a grid of text or colour items and turns mouse and key input into two signals, one for a
 * new selection and one for entering an item. The items lie row by row in one vector and are
 * addressed from 1, so row 0 can stand for "no item". Cursor and selection are separate positions:
 * the input handlers find an item with itemAt() or cursorItem(), then pass it to moveCursor() and
 * choose(), which apply different tests. Painting reads the same state and the same itemRect() as
 * the hit test, so a click lands on the item seen under it.
 */
#include "setup/valueset.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace qv::workplan {

// The number of items is fixed here. Both counts must be above 0, since itemRect() divides by
// them.
ValueSet::ValueSet(int rows, int columns, QWidget* parent)
    : QWidget(parent), m_rows(rows), m_columns(columns),
      m_items(static_cast<std::size_t>(rows * columns)) {
    // A plain QWidget takes no keyboard focus; with this policy both Tab and a click give it, and
    // keyPressEvent() gets its keys.
    setFocusPolicy(Qt::StrongFocus);
}

// With 7 columns, row 2, column 3 is index (2 - 1) * 7 + 3 - 1 = 9. The range is not checked, so
// 0, 0 must be kept out by the caller.
ValueSet::Item& ValueSet::item(int row, int column) {
    return m_items[static_cast<std::size_t>((row - 1) * m_columns + column - 1)];
}

const ValueSet::Item& ValueSet::item(int row, int column) const {
    return m_items[static_cast<std::size_t>((row - 1) * m_columns + column - 1)];
}

void ValueSet::setTextItem(int row, int column, const QString& text) {
    Item& entry = item(row, column);
    entry.text = text;
    // paintEvent() prefers a colour to a text, so a colour left here would hide the new text.
    entry.color.reset();
    update(itemRect(row, column));
}

void ValueSet::setColorItem(int row, int column, const QColor& color) {
    Item& entry = item(row, column);
    entry.text.clear();
    entry.color = color;
    update(itemRect(row, column));
}

void ValueSet::setItemEnabled(int row, int column, bool enabled) {
    item(row, column).enabled = enabled;
    update(itemRect(row, column));
}

void ValueSet::setItemBorders(bool borders) {
    m_itemBorders = borders;
    update();
}

QString ValueSet::itemText(int row, int column) const {
    return item(row, column).text;
}

std::optional<QColor> ValueSet::itemColor(int row, int column) const {
    return item(row, column).color;
}

bool ValueSet::isItemEnabled(int row, int column) const {
    return item(row, column).enabled;
}

// Sends no signal, so a slot may call it without starting another round. The whole widget is
// repainted because the old frame has to go as well.
void ValueSet::selectItem(int row, int column) {
    m_selectedRow = row;
    m_selectedColumn = column;
    update();
}

QRect ValueSet::itemRect(int row, int column) const {
    // Edges are spread over the whole widget, so that the items fill it whatever its size.
    const QRect area = rect().adjusted(1, 1, -1, -1);
    // Multiplying before dividing keeps rounding from adding up: 100 pixels from 1 on in 3 columns
    // give the edges 1, 34, 67 and 101. One item's right edge is the next one's left, so no gap
    // opens between them.
    const int left = area.left() + (column - 1) * area.width() / m_columns;
    const int right = area.left() + column * area.width() / m_columns;
    const int top = area.top() + (row - 1) * area.height() / m_rows;
    const int bottom = area.top() + row * area.height() / m_rows;
    return {left, top, right - left, bottom - top};
}

// The outermost pixels of the widget belong to no item and give 0, 0.
std::pair<int, int> ValueSet::itemAt(const QPoint& point) const {
    for (int row = 1; row <= m_rows; ++row) {
        for (int column = 1; column <= m_columns; ++column) {
            if (itemRect(row, column).contains(point))
                return {row, column};
        }
    }
    return {0, 0};
}

bool ValueSet::canChoose(int row, int column) const {
    // Must come before item(), which does not check its range; this is also what lets callers pass
    // 0, 0.
    if (row < 1 || row > m_rows || column < 1 || column > m_columns)
        return false;
    const Item& entry = item(row, column);
    return entry.enabled && (!entry.text.isEmpty() || entry.color);
}

// The fallback is worked out at each call and not stored, so a cursor item that is disabled for a
// while gets the cursor back once it is enabled again.
std::pair<int, int> ValueSet::cursorItem() const {
    if (canChoose(m_cursorRow, m_cursorColumn))
        return {m_cursorRow, m_cursorColumn};
    if (canChoose(m_selectedRow, m_selectedColumn))
        return {m_selectedRow, m_selectedColumn};
    for (int row = 1; row <= m_rows; ++row) {
        for (int column = 1; column <= m_columns; ++column) {
            if (canChoose(row, column))
                return {row, column};
        }
    }
    return {0, 0};
}

void ValueSet::moveCursor(int row, int column) {
    if (!canChoose(row, column))
        return;
    m_cursorRow = row;
    m_cursorColumn = column;
    update();
}

// Unlike canChoose(), this accepts an enabled item without text or colour, which a click can
// therefore select while the cursor stays where it was.
void ValueSet::choose(int row, int column) {
    if (row == 0 || !item(row, column).enabled)
        return;
    if (row == m_selectedRow && column == m_selectedColumn)
        return;
    // The selection is stored before the signal goes out, so a slot that asks for selectedRow()
    // gets the new one.
    selectItem(row, column);
    emit itemSelected(row, column);
}

void ValueSet::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().base());
    painter.setPen(palette().color(QPalette::Dark));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
    for (int row = 1; row <= m_rows; ++row) {
        for (int column = 1; column <= m_columns; ++column) {
            const Item& entry = item(row, column);
            const QRect box = itemRect(row, column);
            if (entry.color) {
                painter.fillRect(box.adjusted(2, 2, -2, -2), *entry.color);
            } else {
                // The colour group is chosen per item, since a disabled item has to look grey
                // inside a widget that is itself enabled.
                painter.setPen(palette().color(
                    entry.enabled ? QPalette::Active : QPalette::Disabled, QPalette::Text));
                painter.drawText(box, Qt::AlignCenter, entry.text);
            }
            if (m_itemBorders) {
                painter.setPen(palette().color(QPalette::Dark));
                painter.drawRect(box.adjusted(1, 1, -2, -2));
            }
        }
    }
    // An item without text or colour (the grid's parking place) shows no selection.
    const bool selectionShows =
        m_selectedRow != 0 && (!item(m_selectedRow, m_selectedColumn).text.isEmpty() ||
                               item(m_selectedRow, m_selectedColumn).color);
    // Drawn after the loop, so that no neighbouring item paints over the frame.
    if (selectionShows) {
        QPen pen(palette().color(QPalette::Highlight));
        pen.setWidth(2);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(itemRect(m_selectedRow, m_selectedColumn).adjusted(1, 1, -1, -1));
    }
    // Inside the selection frame, so that both show on one item; in the text colour, which
    // stands out on red and green as on the base.
    const auto [cursorRow, cursorColumn] = cursorItem();
    if (hasFocus() && cursorRow != 0) {
        painter.setPen(QPen(palette().color(QPalette::Text), 1, Qt::DotLine));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(itemRect(cursorRow, cursorColumn).adjusted(3, 3, -4, -4));
    }
}

void ValueSet::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    const auto [row, column] = itemAt(event->position().toPoint());
    // The cursor moves first, so a slot of itemSelected already finds it on the clicked item.
    // Outside the items both calls get 0, 0 and do nothing.
    moveCursor(row, column);
    choose(row, column);
}

void ValueSet::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return QWidget::mouseDoubleClickEvent(event);
    const auto [row, column] = itemAt(event->position().toPoint());
    // The press before it has selected the item, when it can be selected.
    choose(row, column);
    if (row != 0 && row == m_selectedRow && column == m_selectedColumn)
        emit itemEntered(row, column);
}

void ValueSet::keyPressEvent(QKeyEvent* event) {
    const auto [cursorRow, cursorColumn] = cursorItem();
    switch (event->key()) {
    case Qt::Key_Space:
        if (cursorRow == 0)
            return QWidget::keyPressEvent(event);
        // Fixes the cursor on an item that cursorItem() may only have fallen back to.
        moveCursor(cursorRow, cursorColumn);
        choose(cursorRow, cursorColumn);
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (cursorRow == 0)
            return QWidget::keyPressEvent(event);
        moveCursor(cursorRow, cursorColumn);
        // Entering by key does not select, so a slot must use the row and column it is given, not
        // the selected ones.
        emit itemEntered(cursorRow, cursorColumn);
        return;
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down: {
        // To the nearest item that way that can be chosen; the keys stop at the edges.
        const int rowStep = event->key() == Qt::Key_Up ? -1 : event->key() == Qt::Key_Down ? 1 : 0;
        const int columnStep = event->key() == Qt::Key_Left    ? -1
                               : event->key() == Qt::Key_Right ? 1
                                                               : 0;
        if (cursorRow == 0)
            return;
        // Just one of the two steps is not 0, so the walk is a straight line that ends at an edge.
        // With columns 2 and 3 disabled, Right goes from column 1 to 4.
        for (int row = cursorRow + rowStep, column = cursorColumn + columnStep;
             row >= 1 && row <= m_rows && column >= 1 && column <= m_columns;
             row += rowStep, column += columnStep) {
            if (canChoose(row, column)) {
                moveCursor(row, column);
                return;
            }
        }
        // The key counts as handled even when nothing moved, so it does not go on to the parent
        // widget.
        return;
    }
    default:
        QWidget::keyPressEvent(event);
    }
}

} // namespace qv::workplan
