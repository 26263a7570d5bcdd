#pragma once
// Painting the report (viewer/report.h) on a printer or a PDF writer. It may run on any thread:
// it touches no widget and tells how it goes through its callbacks only.

#include "platform/clock.h"
#include "viewer/logview.h"
#include "viewer/report.h"

#include <QFont>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QPagedPaintDevice;
class QPaintDevice;
class QPrinter;
class QPrinterInfo;

namespace qv {

struct ReportRequest {
    QFont font;                    // the window's font; its point size is kept on paper
    std::vector<LogEntry> entries; // the shown list, in its order
};

struct ReportCallbacks {
    // A page begins (its number, from 1), or the report has ended (0).
    std::function<void(int page)> progress;
    // A step of the device failed; text tells which ("Line ...\nFile ...\nLast Error ...\n
    // Expression ...\n"). Returning goes on with the next step; ending the program is the
    // caller's choice.
    std::function<void(const std::string& text)> stepFailed;
};

enum class ReportOutcome {
    Painted,          // every page, or none for an empty list
    NoRoomForEntries, // the page holds no entry row, or not even the smallest font fits its
                      // width: nothing was painted
};

// The font the report is painted in on device and the report's metrics with it: the window font
// at its point size for the device's resolution (see reportCharacterBox), made smaller where
// the widest row would not fit the page's width otherwise (see fitReportScale). nullopt when
// not even the smallest font fits.
struct ReportFace {
    QFont font;
    ReportMetrics metrics;
};
std::optional<ReportFace> reportFace(const QFont& windowFont, const QPaintDevice& device);

// A printer for a print queue, on the queue's default paper (a QPrinter alone takes its own
// default, whatever the queue's driver says).
std::unique_ptr<QPrinter> queuePrinter(const QPrinterInfo& queue);

// Paints every page on device, which must not have been begun; the document's name is the
// caller's to set (kReportDocumentName).
ReportOutcome paintReport(QPagedPaintDevice& device, const ReportRequest& request,
                          const Clock& clock, const ReportCallbacks& callbacks);

} // namespace qv
