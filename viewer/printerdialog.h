#pragma once
// The dialog "Printing Options": every print queue by its description, Print, Cancel, the chosen
// queue's "Job properties..." and Help (which its owner answers). Where the queues come from and
// how their properties are shown are services, so that tests choose them.

#include <QDialog>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class QListWidget;
class QPrinter;

namespace qv {

struct PrintQueue {
    QString name;        // the spooler's
    QString description; // what the dialog lists
};

struct PrintServices {
    // The queues in the spooler's order.
    std::function<std::vector<PrintQueue>()> queues;
    // A printer for a queue, unchanged by any dialog yet.
    std::function<std::unique_ptr<QPrinter>(const PrintQueue& queue)> printerFor;
    // The queue's own properties dialog over printer, whose settings it changes.
    std::function<void(QPrinter& printer, QWidget* parent)> jobProperties;
};

// The spooler's queues (CUPS, through Qt), their printers on each queue's default paper, and the
// queue's own job properties (viewer/jobproperties.h).
PrintServices systemPrintServices();

class PrinterDialog : public QDialog {
    Q_OBJECT

public:
    enum ControlId {
        SelectLabel = 2001,
        QueueList = 2002,
        PrintButton = 401,
        CancelButton = 2,
        JobPropertiesButton = 2005,
        HelpButton = 310,
    };

    PrinterDialog(const std::vector<PrintQueue>& queues, const PrintServices& services,
                  QWidget* parent = nullptr);
    ~PrinterDialog() override;

    QWidget* control(ControlId id) const;
    // After Print: the chosen queue's printer, with the properties set for it in this dialog.
    std::unique_ptr<QPrinter> takeChosenPrinter();

signals:
    // Help was pressed; the dialog stays open.
    void helpRequested();

private:
    // The selected queue, or the first when none is selected.
    int chosenQueue() const;
    QPrinter& printerOf(int queue);

    const std::vector<PrintQueue>& m_queues;
    const PrintServices& m_services;
    QListWidget* m_list = nullptr;
    std::vector<std::unique_ptr<QPrinter>> m_printers; // per queue, made when first needed
    int m_chosen = -1;
};

} // namespace qv
