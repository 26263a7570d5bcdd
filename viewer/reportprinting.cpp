/*
 * Paints the log list report page by page on a printer or PDF writer. paintReport takes a font and
 * metrics from reportFace and works out rows per page and the page count before it draws; the
 * texts and the heading frame of each page come from layoutReportPage. Steps of the device go
 * through QV_REPORT_CHECK, which tells the caller's stepFailed and then lets the painting go on.
 * Once the pages are counted, progress ends with 0, also for an empty list.
 */
#include "viewer/reportprinting.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>

namespace qv {

namespace {

// The window font's size in tenths of a point.
int nominalPointSize(const QFont& font) {
    // A font sized in pixels has no point size (pointSizeF gives -1), so the resolved font is
    // asked then. 10.5 points become 105.
    const double points = font.pointSizeF() > 0 ? font.pointSizeF() : QFontInfo(font).pointSizeF();
    return static_cast<int>(std::lround(points * 10));
}

QString qtText(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

// A step that failed is told with the place of its check and the check itself.
#define QV_REPORT_CHECK(condition)                                                                 \
    stepChecked(static_cast<bool>(condition), __LINE__, #condition, callbacks)

namespace {

void stepChecked(bool holds, int line, const char* expression, const ReportCallbacks& callbacks) {
    if (holds || !callbacks.stepFailed)
        return;
    // errno is read first, before the formatting below can change it.
    const int lastError = errno;
    char text[512];
    // %p prints the error number as a pointer: with glibc, error 2 reads 0x2 and 0 reads (nil).
    std::snprintf(text, sizeof text, "Line %d\nFile %s\nLast Error %p\nExpression %s\n", line,
                  std::filesystem::path(__FILE__).filename().c_str(),
                  reinterpret_cast<void*>(static_cast<std::intptr_t>(lastError)), expression);
    callbacks.stepFailed(text);
}

} // namespace

std::optional<ReportFace> reportFace(const QFont& windowFont, const QPaintDevice& device) {
    const CharacterBox box = reportCharacterBox(nominalPointSize(windowFont), device.logicalDpiX(),
                                                device.logicalDpiY());
    QFont font = windowFont;
    // A device with unequal resolutions across and down needs a stretched font: a box 100 wide and
    // 200 high gives 50 per cent. The clamp keeps to the range QFont::setStretch takes.
    if (box.height > 0 && box.width > 0 && box.width != box.height)
        font.setStretch(std::clamp(box.width * 100 / box.height, 1, 4000));
    const auto width = [&font, &device](int pixelSize, std::string_view text) {
        font.setPixelSize(pixelSize);
        const QFontMetricsF metrics(font, &device);
        return static_cast<int>(
            std::ceil(metrics.horizontalAdvance(QString::fromUtf8(text.data(), std::ssize(text)))));
    };
    const std::optional<ReportScale> scale =
        fitReportScale(std::max(1, box.height), device.width(), width);
    if (!scale)
        return std::nullopt;
    // Measuring left font at the last size tried, so the chosen size has to be set again.
    font.setPixelSize(scale->pixelSize);
    const QFontMetrics metrics(font, &device);
    return ReportFace{font,
                      {device.width(), device.height(), scale->columnUnit,
                       std::max(1, metrics.height()), metrics.descent()}};
}

std::unique_ptr<QPrinter> queuePrinter(const QPrinterInfo& queue) {
    auto printer = std::make_unique<QPrinter>(queue, QPrinter::HighResolution);
    if (const QPageSize paper = queue.defaultPageSize(); paper.isValid())
        printer->setPageSize(paper);
    return printer;
}

ReportOutcome paintReport(QPagedPaintDevice& device, const ReportRequest& request,
                          const Clock& clock, const ReportCallbacks& callbacks) {
    // A failed check only reports: the next lines run all the same.
    QV_REPORT_CHECK(device.width() > 0 && device.height() > 0);
    const std::optional<ReportFace> face = reportFace(request.font, device);
    if (!face)
        return ReportOutcome::NoRoomForEntries;
    const QFont& font = face->font;
    const ReportMetrics& metrics = face->metrics;
    const int rows = reportRowsPerPage(metrics);
    // Such a page would never hold an entry, and the report would never end.
    if (rows <= 0)
        return ReportOutcome::NoRoomForEntries;
    const int pages = reportPageCount(request.entries.size(), rows);
    const auto ended = [&] {
        if (callbacks.progress)
            callbacks.progress(0);
    };
    if (pages == 0) {
        ended();
        return ReportOutcome::Painted;
    }

    QPainter painter;
    QV_REPORT_CHECK(painter.begin(&device));
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.setBrush(Qt::NoBrush);
    for (int index = 0; index < pages; ++index) {
        if (callbacks.progress)
            callbacks.progress(index + 1);
        // The time is taken anew for each page.
        const std::string now = reportTimeText(clock.now()).value_or(std::string());
        const ReportPage page = layoutReportPage(metrics, request.entries, rows, index, now);
        for (const ReportText& text : page.texts)
            painter.drawText(text.x, text.baseline, qtText(text.text));
        const ReportRect& frame = page.headingFrame;
        // drawRect's outline reaches left + width: with left 0 and right 100 the right edge is
        // drawn at 99, the lower edge on bottom itself.
        painter.drawRect(frame.left, frame.top, frame.right - frame.left - 1,
                         frame.bottom - frame.top);
        // Only between pages, or a blank sheet would follow the last one.
        if (index + 1 < pages)
            device.newPage();
    }
    ended();
    painter.end();
    return ReportOutcome::Painted;
}

} // namespace qv
