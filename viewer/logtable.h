#pragma once
// The viewer's client area: the shown list drawn as a table under the headings "Day", "Date",
// "Time", "Year", "Job" and "Action", its columns placed in ems of the window font, from the top
// line on. The top line moves only by scrolling and by what the window sets; it may stand past
// the end of a list that a filter shortened, until the next scroll brings it back.

#include <QWidget>

#include <span>

class QScrollBar;

namespace qv {

struct LogEntry;

class LogTable : public QWidget {
    Q_OBJECT

public:
    // What the scroll bar asks for.
    enum class Scroll { LineUp, LineDown, PageUp, PageDown };

    // scrollBar is the frame's vertical scroll bar; the table keeps it at the top line.
    explicit LogTable(QScrollBar& scrollBar, QWidget* parent = nullptr);

    // The list to draw; it must stay valid until the next call.
    void setEntries(std::span<const LogEntry> entries);

    // The window font's metrics: columns are counted in ems, rows in line heights, and the
    // baseline of a row stands the descender above its bottom.
    int columnUnit() const { return m_columnUnit; }
    int lineHeight() const { return m_lineHeight; }
    int descender() const { return m_descender; }
    // Whole rows of the client area, headings included.
    int rowsThatFit() const;

    int topLine() const { return m_topLine; }
    void setTopLine(int line);
    void scroll(Scroll command);
    // The slider was let go at position.
    void scrollTo(int position);

signals:
    // The window font changed: at start, by the context menu's "Font..." or by a dropped font.
    void fontChanged(const QFont& font);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void takeFontMetrics();
    void chooseFont();
    // The top line kept within 0 .. entries - 2, and the slider moved to it.
    void limitTopLine(int line);
    void syncScrollBar();

    QScrollBar& m_scrollBar;
    std::span<const LogEntry> m_entries;
    int m_columnUnit = 1;
    int m_lineHeight = 1;
    int m_descender = 0;
    int m_topLine = 0;
};

} // namespace qv
