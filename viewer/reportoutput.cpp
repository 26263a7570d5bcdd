/*
 * Sends the shown entries to a PDF file or a print queue and turns the result into an exit code,
 * with one message on err when there is something to tell. The paper name is resolved first, then
 * a QPrinter is set up for the file or the queue, and paintReport does the painting. Requests that
 * cannot be met return before painting starts. Failures during painting come back through a
 * callback that fills a local string, which is examined once paintReport has returned.
 */
#include "viewer/reportoutput.h"

#include "platform/ui/presentationfont.h"
#include "viewer/reportprinting.h"

#include <QFile>
#include <QPageSize>
#include <QPrinter>
#include <QPrinterInfo>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

namespace qv {

namespace {

// The values writeLogListReport returns.
constexpr int kWritten = 0;
constexpr int kNotWritten = 1;

// Returns the failure code so that a caller can report and leave in a single return statement.
int notWritten(std::FILE* err, const std::string& message) {
    std::fprintf(err, "qv_view: %s\n", message.c_str());
    return kNotWritten;
}

// A queue that lists no sizes at all is left to take what it is given.
bool offersPaper(const QPrinterInfo& queue, const QPageSize& paper) {
    const QList<QPageSize> offered = queue.supportedPageSizes();
    return offered.isEmpty() || std::ranges::any_of(offered, [&](const QPageSize& size) {
               return size.id() == paper.id();
           });
}

} // namespace

int writeLogListReport(std::span<const LogEntry> shown, const LogListReport& report,
                       const QFont& font, const Clock& clock, std::FILE* err) {
    const bool toFile = report.kind == LogListReport::Kind::Pdf;
    // Comes before every other check, so with an empty list a wrong paper or queue name goes
    // unmentioned and the PDF file is not touched. It counts as success.
    if (shown.empty()) {
        std::fprintf(err, "qv_view: nothing to report: no entry is shown, so %s\n",
                     toFile ? (report.pdfFile + " was not written").c_str()
                            : "nothing was printed");
        return kWritten;
    }

    // Stays empty when no paper was asked for, and the printer then keeps its own page size.
    std::optional<QPageSize> paper;
    if (!report.paper.empty()) {
        const std::optional<ReportPaper> named = reportPaperNamed(report.paper);
        if (!named)
            return notWritten(err, "there is no paper named " + report.paper);
        // The size is given in points. Qt assigns its standard id to a size it recognizes, and
        // that id is what offersPaper compares.
        paper = QPageSize(QSize(named->width, named->height),
                          QString::fromUtf8(named->name.data(), std::ssize(named->name)));
    }

    std::unique_ptr<QPrinter> printer;
    std::string destination;
    if (toFile) {
        destination = report.pdfFile;
        const QString file = QString::fromStdString(report.pdfFile);
        // Asked first, so that the reason reaches the user rather than a failed painter.
        QFile probe(file);
        if (!probe.open(QIODevice::WriteOnly))
            return notWritten(err, "cannot write " + report.pdfFile + ": " +
                                       probe.errorString().toStdString());
        // Closed before the printer opens the same path for itself.
        probe.close();
        printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
        printer->setOutputFormat(QPrinter::PdfFormat);
        printer->setOutputFileName(file);
    } else {
        const QList<QPrinterInfo> queues = QPrinterInfo::availablePrinters();
        if (queues.isEmpty())
            return notWritten(err, "there are no print queues");
        // Without a queue name the first one Qt lists is taken. The pointer refers into queues, so
        // it is used only inside this block, and destination keeps a copy of the name.
        const QPrinterInfo* queue = &queues.front();
        if (!report.queue.empty()) {
            queue = nullptr;
            for (const QPrinterInfo& candidate : queues) {
                // Queue names must match exactly, case included, unlike paper names.
                if (candidate.printerName().toStdString() == report.queue)
                    queue = &candidate;
            }
            if (queue == nullptr)
                return notWritten(err, "there is no print queue named " + report.queue +
                                           " (lpstat -e lists them)");
        }
        destination = "the print queue " + queue->printerName().toStdString();
        printer = queuePrinter(*queue);
        if (paper && !offersPaper(*queue, *paper))
            return notWritten(err, "the print queue " + queue->printerName().toStdString() +
                                       " has no " + report.paper + " paper (lpoptions -p " +
                                       queue->printerName().toStdString() + " -l lists its sizes)");
    }
    // Set before painting begins, so that it holds from the first page.
    if (paper)
        printer->setPageSize(*paper);
    printer->setDocName(QString::fromLatin1(kReportDocumentName));

    // The callback writes here by reference, so this string must outlive the paintReport call.
    // Later failures do not replace the first text kept.
    std::string failure;
    ReportCallbacks callbacks;
    callbacks.stepFailed = [&failure](const std::string& text) {
        if (failure.empty())
            failure = text.substr(text.rfind("Expression ") + 11);
    };
    // The request holds its own copy of the entries, since shown is only a view of the caller's.
    const ReportRequest request{font, std::vector<LogEntry>(shown.begin(), shown.end())};
    // This is the one outcome looked at here; other failures are recognized by the text left in
    // failure.
    if (paintReport(*printer, request, clock, callbacks) == ReportOutcome::NoRoomForEntries)
        return notWritten(err, "with the font " + ui::presentationText(font).toStdString() +
                                   " a page of this paper has no room for an entry; nothing "
                                   "was written");
    if (!failure.empty()) {
        // Line ends at the end of the text would break the message before its closing parenthesis.
        while (!failure.empty() && failure.back() == '\n')
            failure.pop_back();
        return notWritten(err, "cannot write the report to " + destination + " (" + failure + ")");
    }
    return kWritten;
}

} // namespace qv
