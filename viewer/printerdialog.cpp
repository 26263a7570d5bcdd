/*
 * Shows the print queues in a fixed-size dialog laid out from a table, and hands out a printer for
 * the chosen one. Printers are made on first need and kept per queue, so settings changed through
 * "Job properties..." are still there when Print is pressed. Print stores the choice and closes
 * the dialog; the caller then fetches the printer with takeChosenPrinter(). The queues and
 * services are held by reference and must outlive the dialog.
 */
#include "viewer/printerdialog.h"

#include "platform/ui/dialogunits.h"
#include "platform/ui/windowposition.h"
#include "viewer/jobproperties.h"
#include "viewer/reportprinting.h"

#include <QLabel>
#include <QListWidget>
#include <QPrinter>
#include <QPrinterInfo>
#include <QPushButton>

#include <array>

namespace qv {

namespace {

// The dialog template, in dialog units.
constexpr ui::DialogRect kDialogRect{19, 12, 257, 127};

using ControlTemplate = ui::ControlTemplate<PrinterDialog::ControlId>;

// The constructor creates the controls in this order, which is also Qt's default Tab order.
constexpr std::array kControls{
    ControlTemplate{PrinterDialog::SelectLabel, "Select printer", {12, 112, 65, 8}},
    ControlTemplate{PrinterDialog::QueueList, "", {10, 35, 232, 73}},
    ControlTemplate{PrinterDialog::PrintButton, "Print", {10, 10, 38, 13}},
    ControlTemplate{PrinterDialog::CancelButton, "Cancel", {59, 10, 38, 13}},
    ControlTemplate{PrinterDialog::JobPropertiesButton, "Job properties...", {101, 10, 86, 13}},
    ControlTemplate{PrinterDialog::HelpButton, "Help", {205, 10, 38, 13}},
};

} // namespace

// The lambdas capture nothing, and they look queues up by name when called, so the result can be
// copied and kept freely.
PrintServices systemPrintServices() {
    PrintServices services;
    services.queues = [] {
        std::vector<PrintQueue> queues;
        for (const QPrinterInfo& info : QPrinterInfo::availablePrinters()) {
            const QString description = info.description();
            queues.push_back(
                {info.printerName(), description.isEmpty() ? info.printerName() : description});
        }
        return queues;
    };
    services.printerFor = [](const PrintQueue& queue) {
        return queuePrinter(QPrinterInfo::printerInfo(queue.name));
    };
    services.jobProperties = [](QPrinter& printer, QWidget* parent) {
        // The service is given only the printer, so the queue is found again through the printer's
        // name.
        const QPrinterInfo queue = QPrinterInfo::printerInfo(printer.printerName());
        // Named as Printing Options lists it.
        const QString name =
            queue.description().isEmpty() ? queue.printerName() : queue.description();
        JobPropertiesDialog dialog(printer, queueOffer(queue), name, parent);
        dialog.exec();
    };
    return services;
}

PrinterDialog::PrinterDialog(const std::vector<PrintQueue>& queues, const PrintServices& services,
                             QWidget* parent)
    : QDialog(parent), m_queues(queues), m_services(services), m_printers(queues.size()) {
    setObjectName(QStringLiteral("200"));
    setWindowTitle(QStringLiteral("Printing Options"));
    const ui::DialogUnits units(font());
    for (const ControlTemplate& entry : kControls) {
        QWidget* widget = nullptr;
        const QString text = QString::fromLatin1(entry.text);
        switch (entry.id) {
        case SelectLabel:
            widget = new QLabel(text, this);
            break;
        case QueueList:
            m_list = new QListWidget(this);
            m_list->setSelectionMode(QAbstractItemView::SingleSelection);
            for (const PrintQueue& queue : m_queues)
                m_list->addItem(queue.description);
            widget = m_list;
            break;
        case PrintButton:
        case CancelButton:
        case JobPropertiesButton:
        case HelpButton: {
            auto* button = new QPushButton(text, this);
            // Without this, a push button in a QDialog becomes the default when it gets the focus,
            // and Enter would no longer mean Print.
            button->setAutoDefault(false);
            button->setDefault(entry.id == PrintButton);
            widget = button;
            break;
        }
        }
        // control() finds a widget by this number, so it must be set before the connections below.
        widget->setObjectName(QString::number(entry.id));
        units.place(*widget, entry.rect, kDialogRect.cy);
    }
    setFixedSize(units.toPixels(kDialogRect.cx, kDialogRect.cy));
    ui::placeAtTemplate(*this, kDialogRect, parent != nullptr ? parent->screen() : nullptr);

    connect(qobject_cast<QPushButton*>(control(PrintButton)), &QPushButton::clicked, this, [this] {
        // Stored before the dialog closes, for takeChosenPrinter(). With no queues it stays -1,
        // although the result is still PrintButton.
        m_chosen = chosenQueue();
        done(PrintButton);
    });
    // Cancel ends with its own id, 2, whereas Escape gives QDialog::Rejected, 0. Callers should
    // therefore test for PrintButton.
    connect(qobject_cast<QPushButton*>(control(CancelButton)), &QPushButton::clicked, this,
            [this] { done(CancelButton); });
    connect(qobject_cast<QPushButton*>(control(JobPropertiesButton)), &QPushButton::clicked, this,
            [this] {
                const int queue = chosenQueue();
                if (queue >= 0 && m_services.jobProperties)
                    m_services.jobProperties(printerOf(queue), this);
            });
    connect(qobject_cast<QPushButton*>(control(HelpButton)), &QPushButton::clicked, this,
            &PrinterDialog::helpRequested);
}

// Defined here because the header only declares QPrinter, and destroying the unique_ptrs needs the
// complete type.
PrinterDialog::~PrinterDialog() = default;

QWidget* PrinterDialog::control(ControlId id) const {
    return findChild<QWidget*>(QString::number(id), Qt::FindDirectChildrenOnly);
}

int PrinterDialog::chosenQueue() const {
    if (m_queues.empty())
        return -1;
    const int row = m_list->currentRow();
    // The current row can be unselected, so both are checked; the row test comes first because
    // item(-1) is null.
    const bool selected = row >= 0 && m_list->item(row)->isSelected();
    return selected ? row : 0;
}

// The index must be that of an existing queue, and printerFor must return a printer, since the
// result is dereferenced.
QPrinter& PrinterDialog::printerOf(int queue) {
    std::unique_ptr<QPrinter>& printer = m_printers[static_cast<std::size_t>(queue)];
    if (!printer)
        printer = m_services.printerFor(m_queues[static_cast<std::size_t>(queue)]);
    return *printer;
}

std::unique_ptr<QPrinter> PrinterDialog::takeChosenPrinter() {
    if (m_chosen < 0)
        return nullptr;
    // Makes the printer if Job properties was never opened for this queue. The move then empties
    // the slot, so a second call would return a new printer without the settings made here.
    printerOf(m_chosen);
    return std::move(m_printers[static_cast<std::size_t>(m_chosen)]);
}

} // namespace qv
