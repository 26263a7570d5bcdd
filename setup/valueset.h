#pragma once
// A value set: a grid of items, each showing a text or a colour, each enabled or not. A click, or
// Space on the item under the cursor, selects an enabled item and says so once, when the selection
// changes; a double click, or Enter on the item under the cursor, "enters" it. The arrow keys only
// move the cursor, so that passing over items changes nothing. The selected item is drawn with a
// frame, so that a colour item keeps its colour; while the set has the keyboard focus, the item
// under the cursor is drawn with a dotted frame inside.

#include <QColor>
#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

namespace qv::workplan {

class ValueSet : public QWidget {
    Q_OBJECT

public:
    ValueSet(int rows, int columns, QWidget* parent = nullptr);

    int rows() const { return m_rows; }
    int columns() const { return m_columns; }

    // row and column from 1, as the old control counts them.
    void setTextItem(int row, int column, const QString& text);
    void setColorItem(int row, int column, const QColor& color);
    void setItemEnabled(int row, int column, bool enabled);
    // Draws a border around each item, as the legend does.
    void setItemBorders(bool borders);

    QString itemText(int row, int column) const;
    // The colour of a colour item; nullopt for a text item.
    std::optional<QColor> itemColor(int row, int column) const;
    bool isItemEnabled(int row, int column) const;

    // Selects the item (enabled or not) without saying so; 0, 0 selects none.
    void selectItem(int row, int column);
    int selectedRow() const { return m_selectedRow; }
    int selectedColumn() const { return m_selectedColumn; }

    // The item the keys work on: the one last clicked or moved to, or, when that cannot be
    // chosen now, the selected item, else the first that can; 0, 0 when none can.
    std::pair<int, int> cursorItem() const;

    // The item's place in the widget.
    QRect itemRect(int row, int column) const;

signals:
    void itemSelected(int row, int column);
    void itemEntered(int row, int column);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    struct Item {
        QString text;
        std::optional<QColor> color;
        bool enabled = true;
    };
    Item& item(int row, int column);
    const Item& item(int row, int column) const;
    // The row and column under a point; 0, 0 outside the items.
    std::pair<int, int> itemAt(const QPoint& point) const;
    // Selects an enabled item, saying so when the selection changed.
    void choose(int row, int column);
    // An enabled item that shows a text or a colour: one the cursor may rest on.
    bool canChoose(int row, int column) const;
    void moveCursor(int row, int column);

    int m_rows;
    int m_columns;
    std::vector<Item> m_items;
    bool m_itemBorders = false;
    int m_selectedRow = 0;
    int m_selectedColumn = 0;
    int m_cursorRow = 0;
    int m_cursorColumn = 0;
};

} // namespace qv::workplan
